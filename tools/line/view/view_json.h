// The line's state as JSON, for /api/line and the event stream: a live row
// with the columns of live_units plus "silent", an attempt in the record's
// own JSON form. Text is always valid UTF-8 on one line.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "view_model.h"

namespace pellor::line::view {

nlohmann::json LiveUnitJson(const LiveUnit& unit);
// A unit that ended: its station removed the row.
nlohmann::json RemovedUnitJson(const std::string& station, const std::string& port);
nlohmann::json LineJson(const LineNow& line);

// One line, with invalid UTF-8 replaced rather than refused.
std::string JsonText(const nlohmann::json& json);

// A server-sent event: "event: NAME\ndata: JSON\n\n".
std::string EventText(const char* name, const nlohmann::json& data);

}  // namespace pellor::line::view
