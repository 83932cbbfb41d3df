// The benchmark's host without widgets: an update session on a headless
// host, with window services that count the log lines instead of keeping
// them. Beside the real window it shows what the window itself costs. It
// needs no Qt, so a test can run it too.
#pragma once

#include <atomic>

#include "bench_host.h"
#include "file_chooser.h"
#include "headless_host.h"
#include "update_session.h"
#include "window_services.h"

namespace pellor::bench {

class StandInHost : public BenchHost, private WindowServices, private FileChooser {
public:
    StandInHost();
    ~StandInHost() override;

    bool OpenPort(int32_t portNumber) override;
    void ConnectAntenna() override;
    void StartDownload(const std::string& path) override;
    void Shutdown() override;
    int LineCount() const override { return Lines; }
    int RedLineCount() const override { return RedLines; }

private:
    void LogLine(const std::string& text, ColorRef colour) override;
    void EnableControl(ControlId, bool) override {}
    void ShowBox(const std::string&, const std::string&, BoxKind) override {}
    void SetProgressRange(uint32_t) override {}
    void SetProgressPos(int) override {}
    void ShowPortError(const std::string& message, std::function<void()> dismissed) override;
    int ProductIndex() const override;
    std::optional<std::string> ChooseFile(const std::string&) override { return ChosenFile; }

    HeadlessHost Host;
    UpdateSession Session;  // after its host, so it is gone first
    std::string ChosenFile;
    std::atomic<int> Lines{0};
    std::atomic<int> RedLines{0};
};

}  // namespace pellor::bench
