// Lines of standard input as --ask-unit-id takes them; reading what waits
// is each platform's own.
#include <utility>

#include "platform.h"

namespace pellor::flash {

std::vector<std::string> InputLines::Take() {
    if (!AtEnd) AtEnd = !ReadWaiting(Partial);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = Partial.find('\n'); end != std::string::npos;
         start = end + 1, end = Partial.find('\n', start))
        lines.push_back(Partial.substr(start, end - start));
    Partial.erase(0, start);
    if (AtEnd && !Partial.empty()) lines.push_back(std::exchange(Partial, {}));
    // A scanner, or a file from Windows, may end its lines with CR LF.
    for (std::string& line : lines)
        if (!line.empty() && line.back() == '\r') line.pop_back();
    return lines;
}

}  // namespace pellor::flash
