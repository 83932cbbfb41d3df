// The virtual antenna's end of the line: a pseudo-terminal in raw mode whose
// other end the host opens like a serial device, optionally linked as
// COM<n> into a ports folder.
#pragma once

#include <cstdint>
#include <string>

namespace pellor {

class PseudoTerminal {
public:
    PseudoTerminal() = default;
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // False with Error() set.
    bool Open();
    // Links folder/COM<n> to the host's end. An entry already there is
    // replaced only when it is a dangling link.
    bool Link(const std::string& folder, int32_t portNumber);
    // Closes the line: the host sees a hang-up.
    void HangUp();

    int Master() const { return MasterFd; }
    // Bytes the host has not read yet.
    int UnreadByHost() const;
    const std::string& Path() const { return HostPath; }
    const std::string& LinkPath() const { return LinkedAs; }
    const std::string& Error() const { return Reason; }

private:
    void Unlink();

    int MasterFd = -1;
    // Held so the master never sees the host's close as a hang-up, which
    // would make poll() report it without end between two host sessions.
    int HostSideFd = -1;
    std::string HostPath;
    std::string LinkedAs;
    std::string Reason;
};

}  // namespace pellor
