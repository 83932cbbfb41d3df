// What pellor-flash's tests share: a bench of pseudo-terminal units in a
// folder of their own, and its JSON Lines read back.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace pellor::test {

using Json = nlohmann::json;

inline std::vector<Json> JsonLines(const std::string& text) {
    std::vector<Json> events;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) events.push_back(Json::parse(line, nullptr, false));
    }
    return events;
}

// The last event of that kind for that port; null when there is none.
inline Json EventOf(const std::vector<Json>& events, const std::string& kind, const std::string& port = {}) {
    Json found;
    for (const Json& event : events) {
        if (event.value("event", "") == kind && (port.empty() || event.value("port", "") == port))
            found = event;
    }
    return found;
}

inline bool WatchingLine(const std::string& line) { return line.find("\"watching\"") != std::string::npos; }

// A bench: the ports folder, the image, and the environment every run gets.
class BenchParts {
protected:
    std::map<std::string, std::string> Environment() const {
        return {{"PELLOR_PORTS_DIR", Folder.Path()},
                {"PELLOR_PORTS_ONLY", "1"},
                {"LANG", "C"},
                {"LANGUAGE", ""},
                {"LC_ALL", ""},
                {"LC_MESSAGES", ""},
                // The station journal goes into the test's folder, never the real home.
                {"XDG_STATE_HOME", Folder.Path() + "/state"},
                // And the release cache too.
                {"XDG_CACHE_HOME", Folder.Path() + "/cache"},
                // Nor any configuration file of the machine's or the user's.
                {"PELLOR_FLASH_SYSTEM_CONFIG", Folder.Path() + "/no-system.conf"},
                {"XDG_CONFIG_HOME", Folder.Path() + "/no-config"}};
    }
    // The same with the ports folder empty: a station started there only watches.
    std::map<std::string, std::string> EmptyBenchEnvironment(const TempFolder& empty) const {
        std::map<std::string, std::string> environment = Environment();
        environment["PELLOR_PORTS_DIR"] = empty.Path();
        return environment;
    }
    std::string ImageFile(size_t size, const std::string& name = "K25hostfrimwareV7.bin") {
        Image = PatternBytes(size);
        return Folder.Write(name, Image);
    }
    std::string Received(int port) const {
        return Folder.Path() + "/received" + std::to_string(port) + ".bin";
    }
    std::unique_ptr<AntennaProcess> Antenna(int port, std::vector<std::string> extra) const {
        std::vector<std::string> args = {"--ports-dir", Folder.Path(), "--com",   std::to_string(port),
                                         "--baud",      "115200",      "--image", Received(port)};
        args.insert(args.end(), extra.begin(), extra.end());
        return std::make_unique<AntennaProcess>(args);
    }

    // Where the journal is by default, under the test's XDG_STATE_HOME.
    std::string JournalPath() const { return Folder.Path() + "/state/pellor/journal.sqlite3"; }
    // Where fetched releases are kept, under the test's XDG_CACHE_HOME.
    std::string ReleaseCache() const { return Folder.Path() + "/cache/pellor/releases"; }

    TempFolder Folder;
    std::vector<uint8_t> Image;
};

class FlashBench : public ::testing::Test, protected BenchParts {
protected:
    void SetUp() override { ASSERT_TRUE(Folder.Ok()); }
};

}  // namespace pellor::test
