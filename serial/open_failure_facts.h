// What can be found out about a port that would not open: whether its
// device is still there, whose group it is in, which program holds it, and
// whether ModemManager may be probing it. The texts that explain these to
// people are made above this layer; pellor-flash and the window share both.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "system_paths.h"

namespace pellor {

struct PortHolder {
    int Pid = 0;
    std::string Program;  // the process's name, as ps shows it
};

struct OpenFailureFacts {
    int Error = 0;       // errno of the failed open
    std::string Path;    // what the port resolved to; empty when it resolved to nothing
    std::string Device;  // the device node behind Path, links followed
    bool DeviceExists = false;

    // Permissions, for EACCES and EPERM.
    std::string Owner;          // the node's owner
    std::string Group;          // the node's group
    bool GroupMayUse = false;   // the group may read and write it
    bool UserInGroup = false;   // the user's account lists the group
    bool LoginInGroup = false;  // and this login has it already

    // Programs holding the device open, for EBUSY, as far as /proc shows them.
    std::vector<PortHolder> Holders;

    bool IsAcmDevice = false;  // a USB modem or CDC device (ttyACM)
    bool ModemManagerRunning = false;
    std::string VendorId;  // the USB vendor id, when known
};

// Looks only where the error points; the machine is read, never changed.
OpenFailureFacts FindOpenFailureFacts(const std::string& path, int error, const SystemPaths& system = {});
// For port number n; a number that resolves to no path is a device gone.
OpenFailureFacts FindOpenFailureFacts(int32_t portNumber, int error, const SystemPaths& system = {});

// Processes, other than this one, that hold the device at path open.
std::vector<PortHolder> FindPortHolders(const std::string& path, const SystemPaths& system = {});
// Whether a process of that name runs.
bool ProgramRunning(const std::string& program, const SystemPaths& system = {});

}  // namespace pellor
