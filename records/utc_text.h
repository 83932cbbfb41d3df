// UTC moments as text, "2026-12-17T04:30:23.123456Z": the journal's, the
// database's and JSON's one form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "attempt_record.h"

namespace pellor::records {

std::string UtcText(UtcMoment moment);
// Reads UtcText's form (and any fraction of up to six digits, or none).
std::optional<UtcMoment> UtcFromText(std::string_view text);

}  // namespace pellor::records
