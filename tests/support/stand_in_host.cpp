/*
 * Runs a session without a window: each public action is handed to Host as a call, and the session
 * reports back through LogLine, ShowBox and ShowPortError. Kept lines and port errors lie behind
 * Mutex, so a test can read them while the session works.
 */
#include "stand_in_host.h"

#include <algorithm>
#include <cstdio>

namespace pellor::test {

StandInHost::StandInHost(int productIndex, Lines lines)
    : Product(productIndex), KeepLines(lines == Lines::Kept), Session(*this, Host, *this) {}

// Shuts the session down while all members still exist.
StandInHost::~StandInHost() { ClosePort(); }

bool StandInHost::OpenPort(int32_t portNumber) {
    bool opened = false;
    // The lambda writes to a local variable, which relies on Call returning only after it has run.
    Host.Call([&] { opened = Session.OpenComm("COM" + std::to_string(portNumber)); });
    return opened;
}

void StandInHost::ConnectAntenna() {
    Host.Call([this] { Session.ConnectAntenna(); });
}

void StandInHost::GetFirmwareVersion() {
    Host.Call([this] { Session.GetFirmwareVersion(); });
}

void StandInHost::StartDownload(const std::string& path) {
    Host.Call([&] {
        // Set before the file is opened, in the same call as the two steps that follow.
        ChosenFile = path;
        Session.OpenFirmwareFile();
        Session.StartDownloading();
    });
}

void StandInHost::ClosePort() {
    Host.Call([this] { Session.Shutdown(); });
}

bool StandInHost::PortOpen() {
    bool open = false;
    Host.Call([&] { open = Session.PortOpen(); });
    return open;
}

bool StandInHost::Logged(const std::string& line) const {
    std::lock_guard lock(Mutex);
    return std::find(Kept.begin(), Kept.end(), line) != Kept.end();
}

std::string StandInHost::LastLine() const {
    std::lock_guard lock(Mutex);
    return Kept.empty() ? std::string() : Kept.back();
}

std::vector<std::string> StandInHost::PortErrors() const {
    std::lock_guard lock(Mutex);
    return Errors;
}

void StandInHost::LogLine(const std::string& text, ColorRef colour) {
    ++LinesLogged;
    if (colour == LogRed) ++RedLinesLogged;
    // Without KeepLines the counters and Seen still work, but Logged finds nothing.
    if (KeepLines) Keep(text);
    if (Seen) Seen(text, colour);
}

void StandInHost::ShowBox(const std::string& text, const std::string& caption, BoxKind) {
    if (KeepLines) Keep("[" + caption + "] " + text);
}

void StandInHost::ShowPortError(const std::string& message, std::function<void()> dismissed) {
    if (!KeepLines) std::fprintf(stderr, "port error: %s\n", message.c_str());
    {
        std::lock_guard lock(Mutex);
        Errors.push_back(message);
    }
    // Called with the lock released, so code it reaches can take Mutex again.
    dismissed();
}

void StandInHost::Keep(std::string line) {
    std::lock_guard lock(Mutex);
    Kept.push_back(std::move(line));
}

}  // namespace pellor::test
