// The line soak: three pellor-flash stations, each with its own journal and
// four faulty units, report into one throwaway PostgreSQL cluster, which is
// stopped and started again every few minutes. At the end every attempt in
// the stations' journals must be in the store once: 0 missing, 0 doubled,
// none the journals do not know; and no unit may fail or hang for it.
// Prints "key value" lines; with --results FILE also sets the soak_line_*
// figures in that JSON object.
//
//   line_soak [--minutes M] [--restart-every SECONDS] [--results FILE]
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <pqxx/pqxx>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "flash_station.h"
#include "journal.h"
#include "line_schema.h"
#include "line_store.h"
#include "postgres_cluster.h"
#include "results_file.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace pellor;

// With four units at each station, a round has 3 * 4 = 12 units.
constexpr int Stations = 3;
constexpr int UnitsPerStation = 4;
constexpr uint32_t LargestImage = 64 * 1024;
// A round that takes longer counts as hung and ends the soak.
constexpr auto RoundLimit = 5min;
// Long enough for every uploader to meet the database away.
constexpr auto DownFor = 10s;
// The uploader waits up to 30 s between tries after an outage.
constexpr auto DrainLimit = 90s;
// Also written into the password file, where a colon or backslash would need escaping.
constexpr const char* StationPassword = "soak-Station-pw";

// Stations count from 1 here, while the vector of stations counts from 0, hence the s + 1 in main.
// The name serves as database login, --station value, journal file name and prefix of the port
// keys.
std::string StationName(int station) { return "station-" + std::to_string(station); }

// Members are destroyed in reverse order, so the process object goes before the folder its station
// watches.
struct StationSide {
    std::unique_ptr<test::TempFolder> Ports;
    std::string JournalPath;
    std::unique_ptr<bench::FlashStation> Process;
};

// Attempts each journal holds, by id.
std::optional<std::set<std::string>> JournalIds(const std::string& path, uint64_t* backlog = nullptr) {
    // Opened read only, because the station may still be writing this journal. An empty optional
    // means it could not be read, which callers must tell apart from a journal with no attempts.
    records::Journal journal;
    records::JournalOptions options;
    options.ReadOnly = true;
    if (records::Outcome opened = journal.Open(path, options); !opened) {
        std::fprintf(stderr, "%s\n", opened.Reason().c_str());
        return std::nullopt;
    }
    // Attempts still running are added to the backlog, so zero means that nothing is left to
    // finish or to send.
    if (backlog) {
        records::JournalCounts counts;
        if (!journal.Counts(counts)) return std::nullopt;
        *backlog = counts.Backlog + counts.Running;
    }
    std::vector<records::AttemptRecord> attempts;
    // The limit lies far above what a soak can produce, so no attempt is cut off.
    if (!journal.Latest(100000000, attempts)) return std::nullopt;
    std::set<std::string> ids;
    for (const records::AttemptRecord& attempt : attempts) ids.insert(attempt.AttemptId);
    return ids;
}

}  // namespace

// Returns 0 only if every check at the end holds, 1 for a failed check or setup, and 2 for wrong
// arguments.
int main(int argc, char** argv) {
    double minutes = 10;
    std::optional<double> restartEvery;
    std::optional<std::string> resultsPath;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--minutes") minutes = std::atof(argv[i + 1]);
        if (name == "--restart-every") restartEvery = std::atof(argv[i + 1]);
        if (name == "--results") resultsPath = argv[i + 1];
    }
    // An even argc means an option without its value. Text that is no number becomes 0 in atof and
    // is refused as well.
    if (argc % 2 == 0 || minutes <= 0 || (restartEvery && *restartEvery <= 0)) {
        std::fprintf(stderr, "usage: %s [--minutes M] [--restart-every SECONDS] [--results FILE]\n", argv[0]);
        return 2;
    }
    // Every few minutes; a short soak still meets a few restarts.
    const auto restartPeriod = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(restartEvery.value_or(std::min(180.0, minutes * 60 / 3))));
    // Set before the cluster and the stations start, so that processes inheriting this environment
    // get it.
    setenv("LANG", "C", 1);

    // Declared before the stations, so it is destroyed after them.
    test::PostgresCluster cluster;
    if (!cluster.Started()) return 1;
    {
        // The schema is brought up to date as administrator before any station reports. The scope
        // drops this store before the soak stops the database.
        records::LineStore owner(cluster.AdminConnInfo("pellor"));
        int applied = 0;
        if (records::Outcome migrated = owner.Migrate(applied); !migrated) {
            std::fprintf(stderr, "%s\n", migrated.Reason().c_str());
            return 1;
        }
    }
    const test::TempFolder scratch;
    if (!scratch.Ok()) return 1;
    // The stations' passwords as a station keeps them: in a password file.
    const std::string passwords = scratch.Path() + "/pgpass";
    {
        // The inner scope closes the file, and so flushes it, before its mode is set and a station
        // reads it. On Unix, libpq ignores a password file that group or others can read.
        std::ofstream file(passwords);
        for (int station = 1; station <= Stations; ++station) {
            if (!cluster.CreateLogin(StationName(station), StationPassword, {records::StationRole})) return 1;
            // The fields are host, port, database, user and password. The first three match
            // anything, so the user name alone picks the line.
            file << "*:*:*:" << StationName(station) << ':' << StationPassword << '\n';
        }
    }
    ::chmod(passwords.c_str(), 0600);

    bench::SoakImage image(scratch.Path() + "/K25hostfrimwareVsoak.bin", LargestImage);
    // The first image is made before the stations are given its path; the round loop renews it
    // only from the second round on.
    image.Renew();

    std::vector<StationSide> stations(Stations);
    for (int s = 0; s < Stations; ++s) {
        StationSide& side = stations[s];
        // Each station watches a folder of its own, so the same unit numbers can be used at all
        // three.
        side.Ports = std::make_unique<test::TempFolder>();
        side.JournalPath = scratch.Path() + "/" + StationName(s + 1) + ".sqlite3";
        side.Process = std::make_unique<bench::FlashStation>(
            std::vector<std::string>{"--product", "K25 MainBoard", "--watch", "--yes", "--json", "--journal",
                                     side.JournalPath, "--report",
                                     cluster.ConnInfo(StationName(s + 1), "", "pellor"), "--station",
                                     StationName(s + 1), image.Path()},
            std::map<std::string, std::string>{{"PELLOR_PORTS_DIR", side.Ports->Path()},
                                               {"PELLOR_PORTS_ONLY", "1"},
                                               {"PGPASSFILE", passwords}});
        // The first event within ten seconds proves that the station runs. It is used up here and
        // not counted.
        if (side.Process->Pid() <= 0 || !side.Process->Next(10s)) {
            std::fprintf(stderr, "%s did not start\n", StationName(s + 1).c_str());
            return 1;
        }
    }

    // The clock starts once all stations are up. The end is checked between rounds only, so the
    // last round may run past it.
    const auto start = Clock::now();
    const auto end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(minutes * 60));
    // Without --restart-every the period is the smaller of 180 s and a third of the run: 180 s for
    // ten minutes, 40 s for two.
    auto nextRestart = start + restartPeriod;
    bool down = false;
    Clock::time_point downSince{};
    long restarts = 0, results = 0, failed = 0, hung = 0;
    int rounds = 0;
    bool broken = false;
    // Makes at most one change per call, so it must be called often. With a period of 180 s, a
    // database stopped at second 180 is started by the first call from second 190 on, and the next
    // stop comes no sooner than second 370.
    const auto tendDatabase = [&] {
        const auto now = Clock::now();
        if (down && now - downSince >= DownFor) {
            if (!cluster.Start()) {
                std::fprintf(stderr, "the database did not start again\n");
                broken = true;
            }
            down = false;
            nextRestart = now + restartPeriod;
        } else if (!down && now >= nextRestart) {
            std::fprintf(
                stderr, "stopping the database for %lld s\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(DownFor).count()));
            if (!cluster.Stop()) broken = true;
            down = true;
            // Read again after the stop, so the time that stopping took does not shorten the
            // outage.
            downSince = Clock::now();
            // Counted at the stop, so an outage still open when the rounds end is included.
            ++restarts;
        }
    };

    while (Clock::now() < end && !broken) {
        if (rounds > 0) image.Renew();
        std::vector<std::unique_ptr<test::AntennaProcess>> antennas;
        for (int s = 0; s < Stations; ++s) {
            for (int unit = 1; unit <= UnitsPerStation; ++unit) {
                const std::string& folder = stations[s].Ports->Path();
                std::vector<std::string> args = {"--once"};
                // Numbers the units 1 to 12 across the stations: unit 3 of the third station is 3
                // + 2 * 4 = 11.
                const std::vector<std::string> faults = bench::SoakFaults(unit + s * UnitsPerStation);
                args.insert(args.end(), faults.begin(), faults.end());
                antennas.push_back(std::make_unique<test::AntennaProcess>(
                    test::LinkSwitches(folder, unit, args),
                    folder + "/antenna" + std::to_string(unit) + ".out"));
            }
        }
        // Until every unit has its result and every port has gone again.
        std::map<std::string, Clock::time_point> lastProgress;  // "station/port"
        // Sets, so a port that reports twice cannot stand in for one that has not reported.
        // Waiting for the ports to go keeps a late port_gone event from counting towards the next
        // round, which uses the same ports again.
        std::set<std::string> ended, gone;
        const size_t units = Stations * UnitsPerStation;
        const auto roundStart = Clock::now();
        while ((ended.size() < units || gone.size() < units) && !broken) {
            tendDatabase();
            for (int s = 0; s < Stations; ++s) {
                // Reads on until this station has nothing more within the timeout. An idle pass
                // over three stations takes about 60 ms, or 15 ms once all results are in, and
                // then the database and stalled units are looked at again.
                while (const std::optional<nlohmann::json> event =
                           stations[s].Process->Next(ended.size() < units ? 20ms : 5ms)) {
                    const std::string kind = event->value("event", "");
                    const std::string port = StationName(s + 1) + "/" + event->value("port", "");
                    if (kind == "port_gone") gone.insert(port);
                    // Only events that name a port count as progress; the two kinds that mark an
                    // end do not.
                    if (kind != "port_gone" && kind != "result" && !event->value("port", "").empty())
                        lastProgress[port] = Clock::now();
                    if (kind == "result") {
                        ended.insert(port);
                        // A unit that has its result must no longer be judged for stalling.
                        lastProgress.erase(port);
                        ++results;
                        // A result event that lacks its "result" value counts as failed too.
                        if (event->value("result", "") != "succeeded") {
                            ++failed;
                            std::fprintf(stderr, "%s: %s\n", port.c_str(), event->value("error", "").c_str());
                        }
                    }
                }
            }
            const auto now = Clock::now();
            // A unit that never reported anything has no entry in lastProgress, so only the round
            // limit below catches it.
            hung += bench::DropStalledUnits(lastProgress, now);
            if (now - roundStart > RoundLimit) {
                std::fprintf(stderr, "round %d did not end: %zu results, %zu ports gone of %zu\n", rounds + 1,
                             ended.size(), gone.size(), units);
                // Adds one for the whole round, however many units are outstanding.
                ++hung;
                broken = true;
            }
        }
        // The old antennas go before the next round puts new ones on the same ports.
        antennas.clear();
        ++rounds;
        std::fprintf(stderr, "round %d: %ld results, %ld database restarts\n", rounds, results, restarts);
    }
    // The database back for good, and every station's backlog sent.
    if (down && !cluster.Start()) broken = true;
    const auto drainEnd = Clock::now() + DrainLimit;
    // Each pass assumes that all is sent until a station shows a backlog or an unreadable journal.
    // Running out of time sets no flag: attempts not sent by then show up as missing in the
    // comparison.
    for (bool drained = false; !drained && !broken && Clock::now() < drainEnd;) {
        drained = true;
        for (const StationSide& side : stations) {
            uint64_t backlog = 0;
            if (!JournalIds(side.JournalPath, &backlog) || backlog > 0) drained = false;
            // Discards waiting events so that they do not pile up unread; results among them are
            // not counted.
            while (side.Process->Next(0ms)) {
            }
        }
        if (!drained) std::this_thread::sleep_for(500ms);
    }
    // All stations are interrupted before the journals are compared, so the journals no longer
    // change. 130 is 128 plus SIGINT's number 2, the usual status after an interrupt.
    int badEnds = 0;
    for (StationSide& side : stations)
        if (side.Process->Interrupt() != 130) ++badEnds;

    // The journals against the store.
    std::set<std::string> journaled;
    for (const StationSide& side : stations) {
        const std::optional<std::set<std::string>> ids = JournalIds(side.JournalPath);
        if (!ids) return 1;
        journaled.insert(ids->begin(), ids->end());
    }
    std::set<std::string> stored;
    uint64_t rows = 0, doubled = 0;
    try {
        pqxx::connection connection(cluster.AdminConnInfo("pellor"));
        pqxx::read_transaction work(connection);
        // Ids are compared as text, so the store's text form must match the journal's exactly.
        for (const pqxx::row& row : work.exec("SELECT attempt_id::text FROM attempts")) {
            stored.insert(row[0].as<std::string>());
            ++rows;
        }
        // The same attempt under two ids: one unit on one port begun at one moment.
        doubled = work.exec1("SELECT count(*) - count(DISTINCT (station, port, started_at)) FROM attempts")[0]
                      .as<uint64_t>();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "cannot read the store: %s\n", error.what());
        return 1;
    }
    long missing = 0, unknown = 0;
    for (const std::string& id : journaled) missing += stored.count(id) == 0;
    for (const std::string& id : stored) unknown += journaled.count(id) == 0;
    // Adds rows that repeat an id: 120 rows with 119 different ids add 1. A row that repeats id,
    // station, port and start is counted by the query as well, which does no harm, as any number
    // above zero fails the soak.
    doubled += rows - stored.size();

    nlohmann::ordered_json figures = {
        {"soak_line_minutes", minutes},
        {"soak_line_stations", Stations},
        {"soak_line_units", Stations * UnitsPerStation},
        {"soak_line_database_restarts", restarts},
        {"soak_line_attempts", journaled.size()},
        {"soak_line_stored", rows},
        {"soak_line_missing", missing},
        {"soak_line_duplicates", doubled},
        {"soak_line_unknown", unknown},
        {"soak_line_failed", failed},
        {"soak_line_hung", hung},
    };
    for (const auto& [key, value] : figures.items())
        std::printf("%s %s\n", key.c_str(), value.dump().c_str());
    // These three are printed only and do not go into the results file.
    std::printf("soak_line_rounds %d\nsoak_line_results %ld\nsoak_line_bad_station_ends %d\n", rounds,
                results, badEnds);
    // A soak that fails its checks is recorded too, since this comes before the verdict.
    if (resultsPath) bench::MergeResults(*resultsPath, figures);
    // An empty set of journals or a run without a restart would leave the zero counts true but
    // prove nothing, so both fail.
    const bool passed = !broken && !journaled.empty() && missing == 0 && doubled == 0 && unknown == 0 &&
                        failed == 0 && hung == 0 && badEnds == 0 && restarts > 0;
    return passed ? 0 : 1;
}
