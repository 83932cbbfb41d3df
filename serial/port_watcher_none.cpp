// Where the system has no way to watch folders that this code knows, the
// watcher never starts: its users look again on a timer instead.
#include <cerrno>

#include "port_watcher.h"

namespace pellor {

struct PortWatcher::State {};

PortWatcher::PortWatcher(Changed, Folders, std::chrono::milliseconds) : Watch(std::make_unique<State>()) {}

PortWatcher::~PortWatcher() = default;

bool PortWatcher::Start() { return false; }

void PortWatcher::Stop() {}

int PortWatcher::LastError() const { return ENOSYS; }

}  // namespace pellor
