// An update session on the headless host, as a program without a window runs
// it, with window services that keep the log lines and port errors for the
// test to read. Every session action runs on the host's thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "file_chooser.h"
#include "headless_host.h"
#include "update_session.h"
#include "window_services.h"

namespace pellor::test {

class SessionRig : private WindowServices, private FileChooser {
public:
    explicit SessionRig(int productIndex = 0);
    ~SessionRig() override;

    bool OpenPort(int32_t portNumber);
    void ConnectAntenna();
    void GetFirmwareVersion();
    // Open Firmware File with path, then Start Downloading.
    void StartDownload(const std::string& path);
    void ClosePort();
    bool PortOpen();

    bool Logged(const std::string& line) const;
    std::string LastLine() const;
    std::vector<std::string> PortErrors() const;

private:
    void LogLine(const std::string& text, ColorRef colour) override;
    void EnableControl(ControlId, bool) override {}
    void ShowBox(const std::string& text, const std::string& caption, BoxKind kind) override;
    void SetProgressRange(uint32_t) override {}
    void SetProgressPos(int) override {}
    void ShowPortError(const std::string& message, std::function<void()> dismissed) override;
    int ProductIndex() const override { return Product; }
    std::optional<std::string> ChooseFile(const std::string&) override { return ChosenFile; }

    const int Product;
    std::optional<std::string> ChosenFile;
    mutable std::mutex Mutex;
    std::vector<std::string> Lines;
    std::vector<std::string> Errors;
    HeadlessHost Host;
    UpdateSession Session;  // last: gone before the host and what it reports to
};

}  // namespace pellor::test
