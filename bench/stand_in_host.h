// The benchmark's host without widgets: the window's serial port, port
// owner, update controller and firmware image on the same Qt event loop,
// with window services that count the log lines instead of keeping them.
// Beside the real window it shows what the log costs and what the rest does.
#pragma once

#include <QBasicTimer>
#include <QObject>
#include <array>

#include "bench_host.h"
#include "firmware_image.h"
#include "serial_port.h"
#include "update_controller.h"
#include "window_port_owner.h"
#include "window_services.h"

namespace pellor::bench {

class StandInHost : public QObject, public BenchHost, public WindowServices {
public:
    StandInHost();
    ~StandInHost() override;

    bool OpenPort(int32_t portNumber) override;
    void ConnectAntenna() override;
    void StartDownload(const std::string& path) override;
    void ClosePort() override;
    int LineCount() const override { return Lines; }
    int RedLineCount() const override { return RedLines; }

    void LogLine(const std::string& text, ColorRef colour) override;
    void EnableControl(ControlId, bool) override {}
    void ShowBox(const std::string&, const std::string&, BoxKind) override {}
    void SetProgressRange(uint32_t maximum) override { ProgressMaximum = maximum & 0xFFFF; }
    void SetProgressPos(int position) override { ProgressPosition = position; }
    void StartTimer(TimerId id, std::chrono::milliseconds period) override;
    void StopTimer(TimerId id) override;
    int ProductIndex() const override;

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    WindowPortOwner Owner;
    SerialPort Port;  // after its owner, so it is gone first
    FirmwareImage Image;
    UpdateController Controller;
    std::array<QBasicTimer, 2> Timers;  // RetryTimer, UpgradeTimer
    int Lines = 0;
    int RedLines = 0;
    uint32_t ProgressMaximum = 0;
    int ProgressPosition = 0;
};

}  // namespace pellor::bench
