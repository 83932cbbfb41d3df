// Windows tells little of why a port would not open: the error alone, in the
// errno terms the words for it are chosen by. Holders and groups are not seen.
#include <windows.h>

#include <cerrno>

#include "open_failure_facts.h"
#include "port_names.h"

namespace pellor {
namespace {

int ErrnoOf(int error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            return EBUSY;  // a COM port refuses a second opener this way
        default:
            return EIO;
    }
}

}  // namespace

OpenFailureFacts FindOpenFailureFacts(const std::string& path, int error, const SystemPaths&) {
    OpenFailureFacts facts;
    facts.Error = ErrnoOf(error);
    facts.Path = path;
    facts.Device = path;
    facts.DeviceExists = facts.Error != ENOENT;
    return facts;
}

OpenFailureFacts FindOpenFailureFacts(int32_t portNumber, int error, const SystemPaths& system) {
    const std::optional<std::string> path = ResolvePortPath(portNumber);
    return FindOpenFailureFacts(path.value_or(std::string()), error, system);
}

std::vector<PortHolder> FindPortHolders(const std::string&, const SystemPaths&) { return {}; }

bool ProgramRunning(const std::string&, const SystemPaths&) { return false; }

}  // namespace pellor
