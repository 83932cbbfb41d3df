/*
 * Chooses the folders to watch through PortsFolderOnly and PortsFolder, reading the environment at
 * each call.
 */
#include "port_watcher.h"

#include "port_names.h"

namespace pellor {

PortWatcher::Folders PortWatcher::FoldersInUse(const SystemPaths& system) {
    Folders folders;
    if (!PortsFolderOnly()) folders.Devices = system.Dev;
    folders.PortsFolder = PortsFolder().value_or("");
    return folders;
}

}  // namespace pellor
