// The firmware file on a Windows C runtime descriptor. The path is UTF-8 and
// goes through UTF-16, so folders with any characters open; the file is read
// in binary mode (text mode would stop at the first 0x1A and turn CR LF into
// LF) with 64-bit lengths and offsets.
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <limits>

#include "firmware_image.h"
#include "utf8.h"

namespace pellor {

bool FirmwareImage::Open(const std::string& path) {
    Close();
    const std::optional<std::wstring> widePath = win32::WideFromUtf8(path);
    if (!widePath) return Fail("_wsopen_s", EINVAL);
    // Others may read the file while it is held, but nobody may change it
    // under a download.
    int descriptor = -1;
    const errno_t error =
        _wsopen_s(&descriptor, widePath->c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT, _SH_DENYWR, 0);
    if (error != 0) return Fail("_wsopen_s", error);
    struct _stat64 status {};
    if (_fstat64(descriptor, &status) != 0) {
        const int statError = errno;
        _close(descriptor);
        return Fail("_fstat64", statError);
    }
    // A device (\\.\COM1, NUL) is no firmware file.
    if ((status.st_mode & _S_IFMT) != _S_IFREG) {
        _close(descriptor);
        return (status.st_mode & _S_IFMT) == _S_IFDIR ? Fail("_wsopen_s", EISDIR)
                                                      : FailNotPlainFile("_wsopen_s");
    }
    Descriptor = descriptor;
    OpenedAs = StampNow().value_or(Stamp{});
    return true;
}

std::optional<FirmwareImage::Stamp> FirmwareImage::StampNow() const {
    struct _stat64 status {};
    if (Descriptor < 0 || _fstat64(Descriptor, &status) != 0) return std::nullopt;
    Stamp stamp;
    stamp.Length = static_cast<uint64_t>(status.st_size);
    stamp.Modified = static_cast<int64_t>(status.st_mtime);
    stamp.Changed = 0;  // the status change time is the creation time here
    return stamp;
}

void FirmwareImage::Close() {
    if (Descriptor < 0) return;
    _close(Descriptor);
    Descriptor = -1;
}

std::optional<uint64_t> FirmwareImage::GetLength64() const {
    if (Descriptor < 0) {
        Fail("_fstat64", EBADF);
        return std::nullopt;
    }
    struct _stat64 status {};
    if (_fstat64(Descriptor, &status) != 0) {
        Fail("_fstat64", errno);
        return std::nullopt;
    }
    return static_cast<uint64_t>(status.st_size);
}

bool FirmwareImage::Seek(uint64_t offset) {
    if (Descriptor < 0) return Fail("_lseeki64", EBADF);
    if (offset > static_cast<uint64_t>(std::numeric_limits<__int64>::max()))
        return Fail("_lseeki64", EOVERFLOW);
    if (_lseeki64(Descriptor, static_cast<__int64>(offset), SEEK_SET) < 0) return Fail("_lseeki64", errno);
    return true;
}

size_t FirmwareImage::Read(uint8_t* buffer, size_t count) {
    if (Descriptor < 0) {
        Fail("_read", EBADF);
        return 0;
    }
    size_t done = 0;
    while (done < count) {
        const unsigned int ask = static_cast<unsigned int>(std::min<size_t>(count - done, INT_MAX));
        const int got = _read(Descriptor, buffer + done, ask);
        if (got < 0) {
            Fail("_read", errno);
            break;
        }
        if (got == 0) {
            Reason = "end of file";
            Error = "_read: " + Reason;
            break;
        }
        done += static_cast<size_t>(got);
    }
    return done;
}

std::string FileNameOf(std::string_view path) {
    // Either slash ends a folder, and a colon a drive ("C:name.bin").
    const size_t last = path.find_last_of("\\/:");
    return std::string(last == std::string_view::npos ? path : path.substr(last + 1));
}

}  // namespace pellor
