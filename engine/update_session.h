// One unit's update, whatever front end drives it: the serial port with its
// owner on the host's thread, the firmware image, the update controller and
// the file commands, and the Open Comm and Close Comm steps around them. The
// front end shows what the session says through WindowServices (its log made
// from the session's events), asks files through FileChooser, and calls the
// session's actions on the host's thread. Observers get the same events as
// facts.
#pragma once

#include <string>

#include "file_chooser.h"
#include "firmware_file_commands.h"
#include "firmware_image.h"
#include "reply_assembler.h"
#include "serial_port.h"
#include "session_host.h"
#include "session_port_owner.h"
#include "update_controller.h"
#include "update_events.h"
#include "update_log.h"
#include "window_services.h"

namespace pellor {

class UpdateSession {
public:
    // The host must outlive the session. The window shares the program's one
    // reply assembler; other front ends give each session its own.
    UpdateSession(WindowServices& window, SessionHost& host, FileChooser& chooser,
                  ReplyAssembler& assembler = ReplyAssembler::Program());
    // Shuts down as Shutdown does.
    ~UpdateSession();
    UpdateSession(const UpdateSession&) = delete;
    UpdateSession& operator=(const UpdateSession&) = delete;

    // Open Comm on the port of that name ("COM3") at the product's speed;
    // an empty name means no port is chosen. True once the port is open and
    // monitored.
    bool OpenComm(const std::string& portName);
    void CloseComm();
    void ConnectAntenna() { Controller.OnConnectAntenna(); }
    void GetFirmwareVersion() { Controller.OnGetFirmwareVersion(); }
    void OpenFirmwareFile() { FileCommands.OnOpenFirmwareFile(); }
    void CloseFirmwareFile() { FileCommands.OnCloseFirmwareFile(); }
    void StartDownloading() { Controller.OnStartDownloading(); }
    void SetDownloadGate(UpdateController::DownloadGate gate) { Controller.SetDownloadGate(std::move(gate)); }
    void StopDownloading() { Controller.OnStopDownloading(); }
    void HaltDownloading() { Controller.OnHaltDownloading(); }
    // Exit: the file and the port closed and the timers stopped, so nothing
    // more is sent or logged; the session still usable.
    void Exit();
    // The end: no handler runs after this, the port is closed and the
    // timers stopped. Safe to call twice.
    void Shutdown();

    // While the port is being opened or closed; a command that arrives then
    // would run inside that wait on a port half-way between states.
    bool PortBusy() const { return PortCallDepth > 0; }
    bool PortOpen() const { return Port.IsOpen(); }
    // A download or the upgrade animation runs: ending now could leave the
    // unit without working firmware.
    bool UpdateInProgress() const { return Controller.UpdateInProgress(); }

    // The digest the image sent must have (see UpdateController::ExpectDigest).
    void ExpectImageDigest(std::optional<Sha256::Digest> digest) { Controller.ExpectDigest(digest); }

    // How the port starts its monitor thread; a test makes it fail.
    void SetMonitorStarter(SerialPort::MonitorStarter starter) { Port.SetMonitorStarter(std::move(starter)); }

    // Host thread. Observers are told after the log, in the order added.
    void AddObserver(UpdateObserver& observer) { Events.Add(observer); }
    void RemoveObserver(UpdateObserver& observer) { Events.Remove(observer); }

    const UpdateController& Updater() const { return Controller; }
    const FirmwareImage& Firmware() const { return Image; }

private:
    void ClosePort();

    void Publish(const UpdateEvent& event) const { Events.Publish(event); }

    WindowServices& Window;
    SessionHost& Host;
    UpdateObservers Events;
    UpdateLog Log;
    FirmwareImage Image;
    SessionPortOwner PortOwner;
    SerialPort Port;  // after its owner, so it is gone first
    UpdateController Controller;
    FirmwareFileCommands FileCommands;
    int PortCallDepth = 0;
};

}  // namespace pellor
