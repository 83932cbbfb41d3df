// bench/results.json is shared by every benchmark: each sets its own keys.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace pellor::bench {

// Sets figures' keys in the JSON object at path, keeping what others wrote.
void MergeResults(const std::string& path, const nlohmann::ordered_json& figures);

}  // namespace pellor::bench
