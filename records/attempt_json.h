// The record as JSON, with keys that stay as they are (scripts rely on them):
// pellor-flash's "attempt" event, the summary file and the batches sent to
// the line's database all use this one form. Absent values are null.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>

#include "attempt_record.h"

namespace pellor::records {

nlohmann::json AttemptJson(const AttemptRecord& record);
// Nothing when a key is missing or has the wrong type.
std::optional<AttemptRecord> AttemptFromJson(const nlohmann::json& json);

}  // namespace pellor::records
