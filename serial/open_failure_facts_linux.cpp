// Open-failure facts from the file system and /proc. A process of another
// user hides its descriptors from us; it is then simply not found.
#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>

#include "open_failure_facts.h"
#include "port_identity.h"
#include "port_names.h"

namespace pellor {
namespace {

bool IsProcessFolder(const char* name) {
    // The check for an empty name is needed because all_of is true of an empty range.
    return *name != '\0' && std::all_of(name, name + std::char_traits<char>::length(name),
                                        [](char c) { return c >= '0' && c <= '9'; });
}

// Calls visit with each process id and its /proc folder, this process excepted.
void ForEachProcess(const SystemPaths& system, const std::function<bool(int, const std::string&)>& visit) {
    DIR* processes = opendir(system.Proc.c_str());
    if (processes == nullptr) return;
    const int self = static_cast<int>(getpid());
    while (const dirent* entry = readdir(processes)) {
        if (!IsProcessFolder(entry->d_name)) continue;
        const int pid = std::atoi(entry->d_name);
        if (pid == self) continue;
        // A visitor returns false to end the walk early; the break still reaches closedir.
        if (!visit(pid, system.Proc + "/" + entry->d_name)) break;
    }
    closedir(processes);
}

// The name stays empty when the process ended after its folder was listed, as the file then fails
// to open.
std::string ProgramName(const std::string& processFolder) {
    std::ifstream file(processFolder + "/comm");
    std::string name;
    std::getline(file, name);
    return name;
}

bool SameDevice(const struct stat& a, const struct stat& b) {
    // Character devices are compared by the device number they stand for, so two nodes made for
    // one port count as the same. Other files are the same when file system and inode agree.
    if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode)) return a.st_rdev == b.st_rdev;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Each entry under fd is a link to an open file. stat follows it, so the comparison is with the
// file itself and works whatever path the holder opened it by.
bool HoldsDevice(const std::string& processFolder, const struct stat& device) {
    const std::string folder = processFolder + "/fd";
    DIR* descriptors = opendir(folder.c_str());
    if (descriptors == nullptr) return false;  // another user's process, or gone meanwhile
    bool holds = false;
    while (const dirent* entry = readdir(descriptors)) {
        if (entry->d_name[0] == '.') continue;
        struct stat target;
        // A descriptor closed since it was listed makes stat fail and is passed over.
        if (stat((folder + "/" + entry->d_name).c_str(), &target) == 0 && SameDevice(target, device)) {
            holds = true;
            break;
        }
    }
    closedir(descriptors);
    return holds;
}

// The reentrant forms: pellor-flash looks into several ports at once.
std::optional<std::string> UserName(uid_t uid, gid_t* primaryGroup = nullptr) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // An unknown uid is not an error to getpwuid_r: it returns 0 and leaves found null, so both
    // are tested.
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return std::nullopt;
    if (primaryGroup != nullptr) *primaryGroup = entry.pw_gid;
    // The entry's strings point into buffer, so the name is copied out before buffer goes.
    return std::string(entry.pw_name);
}

std::string GroupName(gid_t gid) {
    group entry{};
    group* found = nullptr;
    std::vector<char> buffer(65536);  // a group's member list can be long
    // A group without a name is shown by its number.
    if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return std::to_string(gid);
    return entry.gr_name;
}

// Whether the account of this process's user lists the group, whatever this
// login was given when it began.
bool AccountInGroup(gid_t gid) {
    gid_t primary = 0;
    const std::optional<std::string> name = UserName(geteuid(), &primary);
    if (!name) return false;
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // When the array is too small, getgrouplist returns -1 and puts the needed size in count. With
    // 70 groups the first call fails, count goes from 64 to 70, and the second call has room.
    if (getgrouplist(name->c_str(), primary, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        if (getgrouplist(name->c_str(), primary, groups.data(), &count) < 0) return false;
    }
    // Cuts the list to the groups written. The unused entries are zero, and would otherwise make
    // group 0 look like one of the user's.
    groups.resize(static_cast<size_t>(count));
    return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

bool LoginHasGroup(gid_t gid) {
    // Asked separately because getgroups may leave the effective group out of its list.
    if (getegid() == gid) return true;
    // A size of zero only asks how many groups there are; nothing is written.
    const int count = getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int got = getgroups(count, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

void FindPermissions(OpenFailureFacts& facts, const struct stat& device) {
    facts.Owner = UserName(device.st_uid).value_or(std::to_string(device.st_uid));
    facts.Group = GroupName(device.st_gid);
    // Joining root's group is no remedy anyone should be told to take.
    facts.GroupMayUse = device.st_gid != 0 && (device.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    // The account database and this process's own credentials can differ: a user added to the
    // group after logging in has UserInGroup true and LoginInGroup false until a new login.
    facts.UserInGroup = AccountInGroup(device.st_gid);
    facts.LoginInGroup = LoginHasGroup(device.st_gid);
}

}  // namespace

// Fills the common facts first, then only those the error calls for. The stat result is valid only
// past the DeviceExists check, so the permissions are read after it.
OpenFailureFacts FindOpenFailureFacts(const std::string& path, int error, const SystemPaths& system) {
    OpenFailureFacts facts;
    facts.Error = error;
    facts.Path = path;
    facts.Device = path;
    struct stat device;
    facts.DeviceExists = !path.empty() && stat(path.c_str(), &device) == 0;
    if (!facts.DeviceExists) {
        // A dangling link names the device that went away.
        char target[PATH_MAX];
        // readlink adds no terminating null, so the text is built from the length returned. It
        // fails on anything but a link, and Device then stays the path as given.
        const ssize_t length = path.empty() ? -1 : readlink(path.c_str(), target, sizeof target - 1);
        if (length > 0) facts.Device.assign(target, static_cast<size_t>(length));
        return facts;
    }
    char resolved[PATH_MAX];
    // Resolved before the name is taken below, so that a by-id link to ttyACM0 is also recognised
    // as an ACM device.
    if (realpath(path.c_str(), resolved) != nullptr) facts.Device = resolved;

    if (error == EACCES || error == EPERM) FindPermissions(facts, device);
    if (error == EBUSY) facts.Holders = FindPortHolders(path, system);
    // Without a slash rfind gives npos, and adding 1 wraps to 0, which keeps the whole text.
    const std::string name = facts.Device.substr(facts.Device.rfind('/') + 1);
    facts.IsAcmDevice = name.starts_with("ttyACM");
    if (facts.IsAcmDevice) {
        facts.ModemManagerRunning = ProgramRunning("ModemManager", system);
        facts.VendorId = ReadPortIdentity(path, system).VendorId;
    }
    return facts;
}

OpenFailureFacts FindOpenFailureFacts(int32_t portNumber, int error, const SystemPaths& system) {
    const std::optional<std::string> path = ResolvePortPath(portNumber);
    if (path) return FindOpenFailureFacts(*path, error, system);
    // The empty path makes the other form return early with DeviceExists false. Device then gets
    // the port's name, such as COM7, so there is still something to show.
    OpenFailureFacts facts = FindOpenFailureFacts(std::string(), error, system);
    facts.Device = "COM" + std::to_string(portNumber);
    return facts;
}

std::vector<PortHolder> FindPortHolders(const std::string& path, const SystemPaths& system) {
    std::vector<PortHolder> holders;
    struct stat device;
    if (stat(path.c_str(), &device) != 0) return holders;
    ForEachProcess(system, [&](int pid, const std::string& folder) {
        // The visitor goes on after a match, since several processes can hold one device.
        if (HoldsDevice(folder, device)) holders.push_back({pid, ProgramName(folder)});
        return true;
    });
    // readdir promises no order; sorting by process id gives a steady list.
    std::sort(holders.begin(), holders.end(),
              [](const PortHolder& a, const PortHolder& b) { return a.Pid < b.Pid; });
    return holders;
}

// The match is exact, and Linux cuts the name in comm to 15 characters, so a longer program name
// is not found.
bool ProgramRunning(const std::string& program, const SystemPaths& system) {
    bool running = false;
    ForEachProcess(system, [&](int, const std::string& folder) {
        // Overwritten for each process, but the walk stops at the first match, so a true value is
        // not lost.
        running = ProgramName(folder) == program;
        return !running;
    });
    return running;
}

}  // namespace pellor
