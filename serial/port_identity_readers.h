// The two ways the port identity is read, picked by ReadPortIdentity. The
// udev reader is only built where libudev is found.
#pragma once

#include "port_identity.h"

namespace pellor {

// Whether udev keeps a database of devices here (not in most containers).
bool UdevDatabasePresent(const SystemPaths& system);
// Fills what udev knows of identity.Device; false when it knows nothing.
bool ReadUdevIdentity(PortIdentity& identity);
// Fills the fields still empty from sysfs and the by-id folder.
void ReadSysfsIdentity(PortIdentity& identity, const SystemPaths& system);

}  // namespace pellor
