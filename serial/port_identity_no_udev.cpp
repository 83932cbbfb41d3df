// Built where libudev is missing: sysfs alone tells the identity.
#include "port_identity_readers.h"

namespace pellor {

bool UdevDatabasePresent(const SystemPaths&) { return false; }

bool ReadUdevIdentity(PortIdentity&) { return false; }

}  // namespace pellor
