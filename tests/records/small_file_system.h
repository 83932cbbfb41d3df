// A small file system of its own (a 512 KiB tmpfs), which only root may
// mount: for journals on a full disk or a read-only one.
#pragma once

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace pellor::test {

class SmallFileSystem {
public:
    explicit SmallFileSystem(const std::string& folder) : Folder(folder) {
        ::mkdir(folder.c_str(), 0700);
        Mounted = ::geteuid() == 0 && ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=512k") == 0;
    }
    ~SmallFileSystem() {
        if (Mounted) ::umount2(Folder.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool Mounted = false;
    bool SetReadOnly(bool readOnly) {
        return ::mount("tmpfs", Folder.c_str(), "tmpfs", MS_REMOUNT | (readOnly ? MS_RDONLY : 0),
                       "size=512k") == 0;
    }
    // Fills what is left with a file of that name; returns its path.
    std::string Fill(const std::string& name = "filler") const {
        const std::string path = Folder + "/" + name;
        std::ofstream out(path, std::ios::binary);
        const std::string block(4096, 'f');
        while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
        }
        return path;
    }

private:
    std::string Folder;
};

}  // namespace pellor::test
