/*
 * POSIX calls report errno values, so the C library's own wording serves.
 */
#include "system_error_text.h"

namespace pellor {

std::string SystemErrorText(int code) { return ErrnoText(code); }

}  // namespace pellor
