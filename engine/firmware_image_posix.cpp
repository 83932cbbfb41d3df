// The firmware file on a POSIX file descriptor.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "firmware_image.h"

namespace pellor {

bool FirmwareImage::Open(const std::string& path) {
    Close();
    // Non-blocking so that a FIFO typed into the chooser cannot hang the
    // window waiting for a writer; it is refused below as not a plain file.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) return Fail("open", errno);
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        const int error = errno;
        ::close(descriptor);
        return Fail("fstat", error);
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return S_ISDIR(status.st_mode) ? Fail("open", EISDIR) : FailNotPlainFile("open");
    }
    Descriptor = descriptor;
    OpenedAs = StampNow().value_or(Stamp{});
    return true;
}

std::optional<FirmwareImage::Stamp> FirmwareImage::StampNow() const {
    struct stat status {};
    if (Descriptor < 0 || ::fstat(Descriptor, &status) != 0) return std::nullopt;
    constexpr int64_t Billion = 1000000000;
    Stamp stamp;
    stamp.Length = static_cast<uint64_t>(status.st_size);
    stamp.Modified = static_cast<int64_t>(status.st_mtim.tv_sec) * Billion + status.st_mtim.tv_nsec;
    stamp.Changed = static_cast<int64_t>(status.st_ctim.tv_sec) * Billion + status.st_ctim.tv_nsec;
    return stamp;
}

void FirmwareImage::Close() {
    if (Descriptor < 0) return;
    // Even an interrupted close releases the descriptor on Linux: never retry.
    ::close(Descriptor);
    Descriptor = -1;
}

std::optional<uint64_t> FirmwareImage::GetLength64() const {
    if (Descriptor < 0) {
        Fail("fstat", EBADF);
        return std::nullopt;
    }
    struct stat status {};
    if (::fstat(Descriptor, &status) != 0) {
        Fail("fstat", errno);
        return std::nullopt;
    }
    return static_cast<uint64_t>(status.st_size);
}

bool FirmwareImage::Seek(uint64_t offset) {
    if (Descriptor < 0) return Fail("lseek", EBADF);
    if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return Fail("lseek", EOVERFLOW);
    if (::lseek(Descriptor, static_cast<off_t>(offset), SEEK_SET) < 0) return Fail("lseek", errno);
    return true;
}

size_t FirmwareImage::Read(uint8_t* buffer, size_t count) {
    if (Descriptor < 0) {
        Fail("read", EBADF);
        return 0;
    }
    size_t done = 0;
    while (done < count) {
        const ssize_t got = ::read(Descriptor, buffer + done, count - done);
        if (got < 0 && errno == EINTR) continue;  // a signal, not a fault: the bytes are still owed
        if (got < 0) {
            Fail("read", errno);
            break;
        }
        if (got == 0) {
            Reason = "end of file";
            Error = "read: " + Reason;
            break;
        }
        done += static_cast<size_t>(got);
    }
    return done;
}

std::string FileNameOf(std::string_view path) {
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace pellor
