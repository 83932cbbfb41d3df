// Attempt ids: version 7 UUIDs, whose first 48 bits are the Unix time in
// milliseconds, so ids sort by the moment the attempt began and need no
// central counter: two stations never make the same one.
#pragma once

#include <string>

#include "attempt_record.h"

namespace pellor::records {

// "0190f1c2-3b4d-7e5f-8a6b-7c8d9e0f1a2b", lower case.
std::string NewAttemptId(UtcMoment moment);

bool IsAttemptId(const std::string& text);

}  // namespace pellor::records
