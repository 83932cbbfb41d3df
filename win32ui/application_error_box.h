// The serial port's "Application Error" box: owned by no window and shown on
// a thread of its own, so the main window stays usable while it is up.
#pragma once

#include <functional>
#include <string>

namespace pellor {

// Returns at once. dismissed runs on the box's thread once the technician
// has closed the box; it must be safe to call from any thread.
void ShowApplicationErrorBox(const std::string& message, std::function<void()> dismissed);

}  // namespace pellor
