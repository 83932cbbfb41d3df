// What the main window decides, once for both toolkits: the buttons at
// start, which commands run (none while the port is being opened or
// closed), the question before quitting mid-update, the port list kept
// current after a hot-plug, and what is remembered between runs. It holds
// the window's update session. The Qt and the Win32 window only draw, and
// forward their controls' commands here.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "file_chooser.h"
#include "port_probe_cache.h"
#include "settings_store.h"
#include "update_session.h"
#include "window_memory.h"
#include "window_services.h"
#include "window_view.h"

namespace pellor {

class WindowBehaviour : private FileChooser {
public:
    // Everything given must outlive the behaviour; the host must come
    // before it and go after it.
    WindowBehaviour(
        WindowServices& services, WindowView& view, SessionHost& host, SettingsStore& store,
        PortProber probe = [](const std::string& path) { return ProbePort(path); });
    WindowBehaviour(const WindowBehaviour&) = delete;
    WindowBehaviour& operator=(const WindowBehaviour&) = delete;

    // Once the window's controls exist: fills the port list, chooses the
    // remembered product and port, and sets the buttons of a closed port.
    void Start();

    // A button, or the About entry of a menu. Dropped while the port is
    // being opened or closed: it would run inside that wait, on a port
    // half-way between states.
    void OnCommand(ControlId item);
    // The close box, Alt+F4 or Escape: whether the window may end now. Not
    // while a port call waits, and during an update only when the
    // technician says so.
    bool MayClose();
    // Ports may have come or gone: entries come and go in their sorted
    // places, the chosen one stays chosen while it is there, and the open
    // port is neither probed nor removed.
    void OnPortsChanged();

    UpdateSession& Session() { return Updates; }
    bool PortBusy() const { return Updates.PortBusy(); }

private:
    struct PortEntry {
        std::string Name;         // "COM3"
        std::string IdentityKey;  // empty when nothing is known of it
    };

    std::optional<std::string> ChooseFile(const std::string& qtFilter) override;
    void OnOpenComm();
    void OnCloseComm();
    void OnExit();
    bool MayQuit();
    void RefreshPorts();
    std::vector<std::string> FindPorts();
    // The remembered port's row when it is listed, else the first row.
    int PreferredPortRow() const;
    void ChooseRememberedProduct();

    WindowServices& Services;
    WindowView& View;
    WindowMemory Memory;
    PortProbeCache PortProbes;
    std::vector<PortEntry> Listed;  // the port list's rows
    std::string OpenPortName;       // the entry Open Comm last opened
    UpdateSession Updates;          // last: its handlers reach everything above
};

}  // namespace pellor
