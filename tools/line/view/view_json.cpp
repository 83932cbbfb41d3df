/*
 * Turns live rows and the whole line's state into JSON values, and those into one-line text for a
 * reply or an event. LineJson builds its units with LiveUnitJson, so a unit has the same fields
 * there as when sent alone. EventText goes through JsonText, so both treat bad bytes alike.
 */
#include "view_json.h"

#include "attempt_json.h"
#include "utc_text.h"

namespace pellor::line::view {
namespace {

using nlohmann::json;

// A missing value stays in the object as null, so a reader finds the same keys in each live row.
template <typename T>
json OrNull(const std::optional<T>& value) {
    return value ? json(*value) : json(nullptr);
}

}  // namespace

json LiveUnitJson(const LiveUnit& unit) {
    return json{
        {"station", unit.Station},
        {"port", unit.Port},
        {"attempt_id", unit.AttemptId},
        {"unit_id", OrNull(unit.UnitId)},
        {"product", unit.Product},
        {"release", OrNull(unit.Release)},
        {"state", unit.State},
        {"blocks_done", unit.BlocksDone},
        {"blocks_total", unit.BlocksTotal},
        {"bytes_per_second", OrNull(unit.BytesPerSecond)},
        {"resends", unit.Resends},
        {"f_replies", unit.FReplies},
        {"state_since", records::UtcText(unit.StateSince)},
        {"started_at", records::UtcText(unit.StartedAt)},
        {"updated_at", records::UtcText(unit.UpdatedAt)},
        {"silent", unit.Silent},
    };
}

json RemovedUnitJson(const std::string& station, const std::string& port) {
    return json{{"station", station}, {"port", port}, {"removed", true}};
}

json LineJson(const LineNow& line) {
    // Made an array at once, so a line without stations gives [] and not null.
    json stations = json::array();
    for (const StationNow& station : line.Stations) {
        json units = json::array();
        for (const LiveUnit& unit : station.Units) units.push_back(LiveUnitJson(unit));
        json results = json::array();
        for (const records::AttemptRecord& attempt : station.LastResults)
            results.push_back(records::AttemptJson(attempt));
        stations.push_back(json{{"station", station.Station}, {"units", units}, {"last_results", results}});
    }
    return json{{"live", line.LiveKnown}, {"stations", stations}};
}

// By default dump throws on invalid UTF-8; the replace handler prevents that, and an indent of -1
// adds no line breaks.
std::string JsonText(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string EventText(const char* name, const json& data) {
    // The blank line ends the event. name goes in as it is, so it must not hold a line break.
    return std::string("event: ") + name + "\ndata: " + JsonText(data) + "\n\n";
}

}  // namespace pellor::line::view
