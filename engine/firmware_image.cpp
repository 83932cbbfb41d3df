#include "firmware_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "products.h"

namespace pellor {

FirmwareImage::~FirmwareImage() { Close(); }

std::string FirmwareImage::FilterFor(int productIndex) {
    const Product* product = ProductAt(productIndex);
    return product ? std::string(product->Filter) : std::string();
}

bool FirmwareImage::Fail(const char* call, int errorNumber) const {
    char buffer[256];
    // The GNU strerror_r may return a static text instead of filling buffer.
    const char* text = strerror_r(errorNumber, buffer, sizeof buffer);
    Error = std::string(call) + ": " + text;
    return false;
}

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
        return Fail("open", S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
    }
    Descriptor = descriptor;
    return true;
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

uint32_t FirmwareImage::GetLength() const { return static_cast<uint32_t>(GetLength64().value_or(0)); }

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
            Error = "read: end of file";
            break;
        }
        done += static_cast<size_t>(got);
    }
    return done;
}

bool FirmwareImage::MatchesProduct(int productIndex) const {
    const Product* product = ProductAt(productIndex);
    return product == nullptr || Name.find(product->Prefix) != std::string::npos;
}

std::string QtFileFilter(std::string_view windowsFilter) {
    // Pairs of label and pattern, each followed by '|', ended by an empty
    // label. Several patterns are ';'-separated there and blank-separated here.
    std::string result;
    while (!windowsFilter.empty()) {
        const size_t labelEnd = windowsFilter.find('|');
        if (labelEnd == 0 || labelEnd == std::string_view::npos) break;
        const std::string_view label = windowsFilter.substr(0, labelEnd);
        windowsFilter.remove_prefix(labelEnd + 1);
        const size_t patternEnd = windowsFilter.find('|');
        std::string pattern(windowsFilter.substr(0, patternEnd));
        windowsFilter =
            patternEnd == std::string_view::npos ? std::string_view() : windowsFilter.substr(patternEnd + 1);
        for (char& c : pattern) {
            if (c == ';') c = ' ';
        }
        if (!result.empty()) result += ";;";
        result.append(label).append(" (").append(pattern).append(")");
    }
    return result;
}

std::string FileNameOf(std::string_view path) {
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace pellor
