// Built where there is no libudev (Windows, or Linux without it): udev has
// nothing to add to the identity.
#include "port_identity_readers.h"

namespace pellor {

bool UdevDatabasePresent(const SystemPaths&) { return false; }

bool ReadUdevIdentity(PortIdentity&) { return false; }

}  // namespace pellor
