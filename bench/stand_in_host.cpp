/*
 * Drives an update session without a window. Calls from outside reach the session through
 * Host.Call, and the session calls back into this object for its log, file choice and product.
 * OpenPort needs Host.Call to finish before it returns, since the result comes back through a
 * captured reference.
 */
#include "stand_in_host.h"

#include <cstdio>

namespace pellor::bench {
namespace {

constexpr int ProductRow = 1;  // K25 MainBoard, 115200 baud

}  // namespace

StandInHost::StandInHost() : Session(*this, Host, *this) {}

// Shuts the session down while the members its callbacks use still exist.
StandInHost::~StandInHost() { Shutdown(); }

bool StandInHost::OpenPort(int32_t portNumber) {
    bool opened = false;
    Host.Call([&] { opened = Session.OpenComm("COM" + std::to_string(portNumber)); });
    return opened;
}

void StandInHost::ConnectAntenna() {
    Host.Call([this] { Session.ConnectAntenna(); });
}

void StandInHost::StartDownload(const std::string& path) {
    Host.Call([&] {
        // Set first, because ChooseFile answers with this path.
        ChosenFile = path;
        Session.OpenFirmwareFile();
        Session.StartDownloading();
    });
}

void StandInHost::Shutdown() {
    Host.Call([this] { Session.Shutdown(); });
}

void StandInHost::LogLine(const std::string& text, ColorRef colour) {
    ++Lines;
    if (colour == LogRed) ++RedLines;
    for (size_t i = 0; i < Watched.size(); ++i) {
        if (text == Watched[i]) NoteWatched(i);
    }
}

void StandInHost::ShowPortError(const std::string& message, std::function<void()> dismissed) {
    std::fprintf(stderr, "port error: %s\n", message.c_str());
    // There is no box to wait for, so the error counts as dismissed at once.
    dismissed();
}

int StandInHost::ProductIndex() const { return ProductRow; }

}  // namespace pellor::bench
