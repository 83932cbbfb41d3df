/*
 * Drives a download session from a test's thread by passing each action to Host.Call, whose
 * lambdas write results into the caller's locals and so must finish before Call returns. The
 * session reports back through LogLine, ShowBox and ShowPortError, and the test reads what they
 * stored; Mutex guards both sides.
 */
#include "session_rig.h"

#include <algorithm>

namespace pellor::test {

SessionRig::SessionRig(int productIndex) : Product(productIndex), Session(*this, Host, *this) {}

// Runs while Session and Host still exist, and also after a test has closed the port itself.
SessionRig::~SessionRig() { ClosePort(); }

bool SessionRig::OpenPort(int32_t portNumber) {
    bool opened = false;
    Host.Call([&] { opened = Session.OpenComm("COM" + std::to_string(portNumber)); });
    return opened;
}

void SessionRig::ConnectAntenna() {
    Host.Call([this] { Session.ConnectAntenna(); });
}

void SessionRig::GetFirmwareVersion() {
    Host.Call([this] { Session.GetFirmwareVersion(); });
}

void SessionRig::StartDownload(const std::string& path) {
    Host.Call([&] {
        // Set before the session is asked to open a file, within the same call.
        ChosenFile = path;
        Session.OpenFirmwareFile();
        Session.StartDownloading();
    });
}

void SessionRig::ClosePort() {
    Host.Call([this] { Session.Shutdown(); });
}

bool SessionRig::PortOpen() {
    bool open = false;
    Host.Call([&] { open = Session.PortOpen(); });
    return open;
}

bool SessionRig::Logged(const std::string& line) const {
    std::lock_guard lock(Mutex);
    return std::find(Lines.begin(), Lines.end(), line) != Lines.end();
}

std::string SessionRig::LastLine() const {
    std::lock_guard lock(Mutex);
    return Lines.empty() ? std::string() : Lines.back();
}

std::vector<std::string> SessionRig::PortErrors() const {
    std::lock_guard lock(Mutex);
    // Copied while the lock is held.
    return Errors;
}

void SessionRig::LogLine(const std::string& text, ColorRef) {
    std::lock_guard lock(Mutex);
    Lines.push_back(text);
}

void SessionRig::ShowBox(const std::string& text, const std::string& caption, BoxKind) {
    std::lock_guard lock(Mutex);
    // Boxes share the log's list, so LastLine can return one.
    Lines.push_back("[" + caption + "] " + text);
}

void SessionRig::ShowPortError(const std::string& message, std::function<void()> dismissed) {
    {
        std::lock_guard lock(Mutex);
        Errors.push_back(message);
    }
    // Called after the lock is released, because the callback may lead back to LogLine, which
    // takes Mutex too.
    dismissed();
}

}  // namespace pellor::test
