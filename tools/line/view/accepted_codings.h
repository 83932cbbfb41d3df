// Which compressions the server may use for a browser's request.
#pragma once

#include <string>
#include <string_view>

namespace pellor::line::view {

// An Accept-Encoding header with only what the server may honour: without
// brotli and without what the browser weighs 0. cpp-httplib compresses
// with brotli whenever "br" appears in the header, at brotli's slowest
// setting (a third of a second for the Line page, where gzip takes a
// millisecond or two), and reads no weights.
std::string AcceptedCodingsWithoutBrotli(std::string_view header);

}  // namespace pellor::line::view
