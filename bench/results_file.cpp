/*
 * Sets top-level keys in a JSON file while keeping the others. A missing, unparsable or non-object
 * file counts as an empty object, and the whole file is then written anew.
 */
#include "results_file.h"

#include <fstream>

namespace pellor::bench {

void MergeResults(const std::string& path, const nlohmann::ordered_json& figures) {
    nlohmann::ordered_json results = nlohmann::ordered_json::object();
    {
        std::ifstream in(path);
        if (in) {
            // With exceptions turned off, bad JSON gives a discarded value, which is_object
            // rejects.
            nlohmann::ordered_json existing = nlohmann::ordered_json::parse(in, nullptr, false);
            if (existing.is_object()) results = std::move(existing);
        }
    }
    for (const auto& [key, value] : figures.items()) results[key] = value;
    std::ofstream(path) << results.dump(2) << '\n';
}

}  // namespace pellor::bench
