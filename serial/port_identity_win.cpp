// Windows has no sysfs: the friendly name (DescribePort) is what it tells.
#include "port_identity_readers.h"

namespace pellor {

void ReadSysfsIdentity(PortIdentity&, const SystemPaths&) {}

}  // namespace pellor
