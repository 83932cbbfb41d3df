// An update session on the headless host, as a program without a window runs
// it, with window services that stand in for the window: they count the log
// lines, keep them and the port errors for the test to read, and answer the
// file chooser with the file given. Every session action runs on the host's
// thread and returns once it has run. No Qt: it builds for Windows too, and
// the benchmark measures the window against it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "file_chooser.h"
#include "headless_host.h"
#include "update_session.h"
#include "window_services.h"

namespace pellor::test {

class StandInHost : private WindowServices, private FileChooser {
public:
    // Kept: the lines, with each box as "[caption] text", are there to read.
    // Counted: only counted, as keeping allocates and the benchmark counts
    // allocations; port errors, which nobody reads then, go to standard error.
    enum class Lines { Kept, Counted };

    explicit StandInHost(int productIndex = 0, Lines lines = Lines::Kept);
    // Closes the port.
    ~StandInHost() override;

    bool OpenPort(int32_t portNumber);
    void ConnectAntenna();
    void GetFirmwareVersion();
    // Open Firmware File with path, then Start Downloading.
    void StartDownload(const std::string& path);
    // Ends the session and closes its port; it may open again.
    void ClosePort();
    bool PortOpen();

    // Called on the host's thread for each log line, once it is counted. Set
    // before the port opens.
    void OnLine(std::function<void(const std::string& text, ColorRef colour)> seen) {
        Seen = std::move(seen);
    }
    int LineCount() const { return LinesLogged; }
    int RedLineCount() const { return RedLinesLogged; }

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

    void Keep(std::string line);

    const int Product;
    const bool KeepLines;
    std::optional<std::string> ChosenFile;
    std::function<void(const std::string&, ColorRef)> Seen;
    std::atomic<int> LinesLogged{0};
    std::atomic<int> RedLinesLogged{0};
    mutable std::mutex Mutex;
    std::vector<std::string> Kept;
    std::vector<std::string> Errors;
    HeadlessHost Host;
    UpdateSession Session;  // last: gone before the host and what it reports to
};

}  // namespace pellor::test
