/*
 * Converts an attempt record to a JSON object and back. AttemptJson writes every key each time,
 * with null for a value that is not known, and AttemptFromJson relies on that: apart from one
 * flag, a key it reads must be present even when its value may be null. Reading is all or nothing,
 * so one missing key, wrong type or unknown result gives no record at all. The two version texts
 * are written for people and other programs; reading uses only the numbers.
 */
#include "attempt_json.h"

#include <string>

#include "update_events.h"
#include "utc_text.h"

namespace pellor::records {
namespace {

using nlohmann::json;

template <typename T>
json OrNull(const std::optional<T>& value) {
    return value ? json(*value) : json(nullptr);
}

// Tests whether a version is there, not whether it is zero, so version 0 still gets a text.
json VersionTextOrNull(const std::optional<uint32_t>& version) {
    return version ? json(pellor::VersionText(*version)) : json(nullptr);
}

// Readers that leave the value alone and say false on a wrong type.
bool Read(const json& object, const char* key, std::string& value) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return false;
    value = found->get<std::string>();
    return true;
}

// Accepts only what the library holds as an unsigned integer. Parsed text such as 5 passes, while
// -5 and 5.0 are refused instead of being converted.
bool Read(const json& object, const char* key, uint64_t& value) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number_unsigned()) return false;
    value = found->get<uint64_t>();
    return true;
}

// Tells absent from empty: a missing key is a failure, while null succeeds and clears the value.
// On a wrong type the value stays as it was.
template <typename T>
bool ReadOptional(const json& object, const char* key, std::optional<T>& value) {
    const auto found = object.find(key);
    if (found == object.end()) return false;
    if (found->is_null()) {
        value.reset();
        return true;
    }
    if constexpr (std::is_same_v<T, std::string>) {
        if (!found->is_string()) return false;
    } else if constexpr (std::is_same_v<T, double>) {
        // Whole numbers are accepted as well, so an efficiency written as 1 reads as 1.0.
        if (!found->is_number()) return false;
    } else {
        // The range is checked at 64 bits before the value is narrowed. Without it 4294967296
        // would wrap to 0 and pass for a real version.
        if (!found->is_number_unsigned() || found->get<uint64_t>() > UINT32_MAX) return false;
    }
    value = found->get<T>();
    return true;
}

// Null is a success with no moment, but text that UtcFromText cannot read is a failure, so a
// damaged time is not mistaken for an attempt that has not ended.
bool ReadMoment(const json& object, const char* key, std::optional<UtcMoment>& value) {
    std::optional<std::string> text;
    if (!ReadOptional(object, key, text)) return false;
    if (!text) {
        value.reset();
        return true;
    }
    value = UtcFromText(*text);
    return value.has_value();
}

}  // namespace

// The keys must match those in AttemptFromJson letter for letter; one renamed here alone makes new
// records unreadable there.
json AttemptJson(const AttemptRecord& record) {
    return json{
        {"attempt_id", record.AttemptId},
        {"station", record.Station},
        {"operator", OrNull(record.Operator)},
        {"product", record.Product},
        {"port", record.Port},
        {"device", record.Device},
        {"by_id", record.ById},
        {"usb_identity", record.UsbIdentity},
        {"unit_id", OrNull(record.UnitId)},
        {"image_name", record.ImageName},
        {"image_size", record.ImageSize},
        {"image_sha256", record.ImageSha256},
        {"release", OrNull(record.Release)},
        {"release_from_cache", record.ReleaseFromCache},
        {"version_before", OrNull(record.VersionBefore)},
        {"version_before_text", VersionTextOrNull(record.VersionBefore)},
        {"version_after", OrNull(record.VersionAfter)},
        {"version_after_text", VersionTextOrNull(record.VersionAfter)},
        {"started_at", UtcText(record.Started)},
        {"ended_at", record.Ended ? json(UtcText(*record.Ended)) : json(nullptr)},
        {"result", std::string(ResultKey(record.Result))},
        {"cause", record.Cause},
        {"cause_text", record.CauseText},
        {"bytes_acknowledged", record.BytesAcknowledged},
        {"resends", record.Resends},
        {"f_replies", record.FReplies},
        {"line_efficiency", OrNull(record.LineEfficiency)},
    };
}

std::optional<AttemptRecord> AttemptFromJson(const json& object) {
    if (!object.is_object()) return std::nullopt;
    AttemptRecord record;
    std::string result;
    std::optional<UtcMoment> started;
    // The chain stops at the first failure and may leave the record half filled, which is why it
    // is dropped below. ReadMoment lets null through, so started is tested once more: a start time
    // is required, an end time is not. The plain counts must be uint64_t fields, since Read takes
    // them by reference.
    const bool read =
        Read(object, "attempt_id", record.AttemptId) && Read(object, "station", record.Station) &&
        ReadOptional(object, "operator", record.Operator) && Read(object, "product", record.Product) &&
        Read(object, "port", record.Port) && Read(object, "device", record.Device) &&
        Read(object, "by_id", record.ById) && Read(object, "usb_identity", record.UsbIdentity) &&
        ReadOptional(object, "unit_id", record.UnitId) && Read(object, "image_name", record.ImageName) &&
        Read(object, "image_size", record.ImageSize) && Read(object, "image_sha256", record.ImageSha256) &&
        ReadOptional(object, "release", record.Release) &&
        ReadOptional(object, "version_before", record.VersionBefore) &&
        ReadOptional(object, "version_after", record.VersionAfter) &&
        ReadMoment(object, "started_at", started) && started &&
        ReadMoment(object, "ended_at", record.Ended) && Read(object, "result", result) &&
        Read(object, "cause", record.Cause) && Read(object, "cause_text", record.CauseText) &&
        Read(object, "bytes_acknowledged", record.BytesAcknowledged) &&
        Read(object, "resends", record.Resends) && Read(object, "f_replies", record.FReplies) &&
        ReadOptional(object, "line_efficiency", record.LineEfficiency);
    if (!read) return std::nullopt;
    // Absent in what an earlier Pellor wrote.
    if (const auto cached = object.find("release_from_cache"); cached != object.end()) {
        // Once the key is there it must hold true or false; even null refuses the record.
        if (!cached->is_boolean()) return std::nullopt;
        record.ReleaseFromCache = cached->get<bool>();
    }
    // A result key that ResultFromKey does not know refuses the whole record, so no attempt is
    // read back with a made-up outcome.
    const std::optional<AttemptResult> known = ResultFromKey(result);
    if (!known) return std::nullopt;
    record.Result = *known;
    record.Started = *started;
    return record;
}

}  // namespace pellor::records
