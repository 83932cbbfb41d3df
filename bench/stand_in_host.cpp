#include "stand_in_host.h"

#include <QTimerEvent>
#include <cstdio>

#include "comm_events.h"

namespace pellor::bench {
namespace {

constexpr int ProductRow = 1;  // K25 MainBoard
constexpr uint32_t BaudRate = 115200;

int TimerIndex(TimerId id) { return id == TimerId::Retry ? 0 : 1; }

}  // namespace

StandInHost::StandInHost()
    : Owner([this](const ReplyHandoff& handoff) { Controller.OnPortReply(handoff); },
            [](const std::string& message, std::function<void()> dismissed) {
                std::fprintf(stderr, "port error: %s\n", message.c_str());
                dismissed();
            }),
      Controller(*this, Port, Image) {
    Controller.Initialize();
}

StandInHost::~StandInHost() {
    Owner.Detach();
    ClosePort();
    Image.Close();
}

bool StandInHost::OpenPort(int32_t portNumber) {
    if (!Port.Open(&Owner, portNumber, BaudRate, 'N', 8, 0, EvRxChar | EvCts, 1024, 0, 0, 0, 0, 0))
        return false;
    if (!Port.BeginMonitor()) {
        Port.Close();
        return false;
    }
    Controller.PortOpened();
    return true;
}

void StandInHost::ConnectAntenna() { Controller.OnConnectAntenna(); }

void StandInHost::StartDownload(const std::string& path) {
    if (!Image.Open(path)) return;
    Image.SetImageName(path.substr(path.find_last_of('/') + 1));
    Controller.OnStartDownloading();
}

void StandInHost::ClosePort() {
    StopTimer(TimerId::Retry);
    StopTimer(TimerId::Upgrade);
    Controller.SetPortReady(false);
    Port.Close();
}

void StandInHost::LogLine(const std::string& text, ColorRef colour) {
    ++Lines;
    if (colour == LogRed) ++RedLines;
    for (size_t i = 0; i < Watched.size(); ++i) {
        if (text == Watched[i]) NoteWatched(i);
    }
}

void StandInHost::StartTimer(TimerId id, std::chrono::milliseconds period) {
    Timers[TimerIndex(id)].start(static_cast<int>(period.count()), Qt::PreciseTimer, this);
}

void StandInHost::StopTimer(TimerId id) { Timers[TimerIndex(id)].stop(); }

int StandInHost::ProductIndex() const { return ProductRow; }

void StandInHost::timerEvent(QTimerEvent* event) {
    if (event->timerId() == Timers[0].timerId())
        Controller.OnTimer(TimerId::Retry);
    else if (event->timerId() == Timers[1].timerId())
        Controller.OnTimer(TimerId::Upgrade);
    else
        QObject::timerEvent(event);
}

}  // namespace pellor::bench
