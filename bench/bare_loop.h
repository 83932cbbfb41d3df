// The reference the transport is measured against: a bare loop that writes a
// 272-byte frame and reads the 24-byte reply on the same line, with nothing
// in between.
#pragma once

#include <optional>
#include <string>

#include "command_frame.h"

namespace pellor::bench {

// Seconds for count exchanges of frame on the device at path, after a short
// warm-up; nothing when the line fails.
std::optional<double> RunBareLoop(const std::string& path, const CommandFrame& frame, int count);

}  // namespace pellor::bench
