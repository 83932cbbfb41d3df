// The station journal at a station's size: a journal of N ended attempts
// (default 1,000,000) over 401 days, all but the last thousand uploaded,
// seeded in one transaction. Measures the file's bytes per attempt, the time
// to open it as a station does (read-write, layout and cut-short attempts
// checked) and as pellor-line journal does (read only), the daily pruning
// at 400 days kept, a pruning with nothing due, and then one at 200 days
// kept, which frees half the file and gives it back. Prints "key value"
// lines; with --results FILE, sets journal_bytes_per_attempt,
// journal_open_ms, journal_open_read_ms, journal_prune_day_ms,
// journal_prune_nothing_ms and journal_prune_half_ms in that JSON object.
//
//   journal_bench [--rows N] [--results FILE]
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "attempt_id.h"
#include "journal.h"
#include "results_file.h"
#include "test_files.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace pellor;

// Reads the steady clock, so setting the system's time during a run cannot distort a measurement.
double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// What a station writes, in the journal's own columns: mostly successes on
// eight ports, now and then a failure with its cause.
bool Seed(const std::string& path, int rows) {
    // Writes rows through SQLite directly, so the attempts table must already exist; main has a
    // Journal create it first. The whole seed is one transaction: any failed insert leaves it
    // uncommitted, and closing the connection rolls it back.
    sqlite3* database = nullptr;
    if (sqlite3_open(path.c_str(), &database) != SQLITE_OK) return false;
    const auto now = records::UtcNow();
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::days(401));
    const auto first = now - span;
    sqlite3_stmt* insert = nullptr;
    // The && chain stops at the first failure. If BEGIN fails, insert stays null, which
    // sqlite3_finalize accepts as nothing to do.
    bool written =
        sqlite3_exec(database, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(
            database,
            "INSERT INTO attempts (attempt_id, station, operator, product, port, device, by_id, "
            "usb_identity, "
            "unit_id, image_name, image_size, image_sha256, release, version_before, version_after, "
            "started_us, "
            "ended_us, result, cause, cause_text, bytes_acknowledged, resends, f_replies, line_efficiency, "
            "release_from_cache, session, uploaded_us) VALUES (?1, 'station-07', ?2, 'K25 MainBoard', ?3, "
            "?4, "
            "?5, ?6, ?7, 'K25hostfrimwareV2.4.bin', 262144, "
            "'9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08', '2026.12', 65536, ?8, ?9, "
            "?10, "
            "?11, ?12, ?13, ?14, ?15, ?16, 0.978, 0, 'bench-session', ?17)",
            -1, &insert, nullptr) == SQLITE_OK;
    for (int i = 0; written && i < rows; ++i) {
        // Dividing first keeps the product in range. 401 days are about 3.46e13 microseconds, and
        // times 1,000,000 that passes the 9.2e18 a signed 64-bit count holds. With a million rows
        // the step is 34,646,400 microseconds, so attempts begin about 34.6 s apart.
        const auto started = first + span / rows * i;  // span * i overflows
        const auto ended = started + std::chrono::seconds(30);
        // Rows 0, 23, 46 and so on fail, about 4 in 100.
        const bool failed = i % 23 == 0;
        const std::string id = records::NewAttemptId(started);
        // Port numbers run from 1 and device numbers from 0, both from the same remainder: row 9
        // gets COM2 and /dev/ttyUSB1.
        const std::string port = "COM" + std::to_string(1 + i % 8);
        const std::string device = "/dev/ttyUSB" + std::to_string(i % 8);
        const std::string byId =
            "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9XY" + std::to_string(i % 8) + "-if00-port0";
        const std::string usb = "0403:6001 FTDI FT232R USB UART A9XY" + std::to_string(i % 8);
        const std::string unit = "SN-" + std::to_string(100000 + i);
        const std::string operatorName = "operator " + std::to_string(i % 3);
        // A statement that has been stepped must be reset before it takes new values. The reset
        // keeps the old bindings, so every parameter is bound again in each pass.
        sqlite3_reset(insert);
        sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, operatorName.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, port.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 4, device.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 5, byId.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 6, usb.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 7, unit.c_str(), -1, SQLITE_TRANSIENT);
        // Null has to be bound explicitly: row 23 would otherwise keep the 65537 bound for row 22.
        if (failed)
            sqlite3_bind_null(insert, 8);
        else
            sqlite3_bind_int64(insert, 8, 65537);
        sqlite3_bind_int64(insert, 9, started.time_since_epoch().count());
        sqlite3_bind_int64(insert, 10, ended.time_since_epoch().count());
        // The literals outlive the statement, so SQLite may use them in place; the strings built
        // in this pass are bound with SQLITE_TRANSIENT, which copies them.
        sqlite3_bind_text(insert, 11, failed ? "failed" : "succeeded", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 12, failed ? "no_response" : "", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 13, failed ? "the antenna did not answer for 5 s" : "", -1, SQLITE_STATIC);
        // A failed attempt stops at half of the 262144-byte image.
        sqlite3_bind_int64(insert, 14, failed ? 131072 : 262144);
        sqlite3_bind_int64(insert, 15, i % 5 == 0 ? 1 : 0);
        sqlite3_bind_int64(insert, 16, failed ? 1 : 0);
        // The newest thousand rows get no upload time. With a million rows they cover less than
        // ten hours, far inside the days that either pruning keeps.
        if (i < rows - 1000)
            sqlite3_bind_int64(insert, 17, (ended + std::chrono::seconds(2)).time_since_epoch().count());
        else
            sqlite3_bind_null(insert, 17);
        written = sqlite3_step(insert) == SQLITE_DONE;
    }
    // Finalized before the close, because sqlite3_close refuses a connection that still has a
    // statement.
    sqlite3_finalize(insert);
    if (written) written = sqlite3_exec(database, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!written) std::fprintf(stderr, "seeding failed: %s\n", sqlite3_errmsg(database));
    // If the journal keeps a write-ahead log, this moves its pages into the main file and empties
    // the log. Without it, main's file size could leave out seeded rows.
    sqlite3_exec(database, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_close(database);
    return written;
}

// The median of five opens, each closed again.
std::optional<double> OpenMilliseconds(const std::string& path, bool readOnly) {
    // Takes the middle of five sorted times, times[2], so one slow open does not set the figure:
    // 9, 3, 4, 3 and 5 ms give 4. A single failed open gives no figure at all.
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        records::Journal journal;
        records::JournalOptions options;
        options.ReadOnly = readOnly;
        const auto start = Clock::now();
        const records::Outcome opened = journal.Open(path, options);
        // Taken before the journal goes out of scope, so closing it is not part of the time.
        times.push_back(MillisecondsSince(start));
        if (!opened) {
            std::fprintf(stderr, "cannot open the journal: %s\n", opened.Reason().c_str());
            return std::nullopt;
        }
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

// The order matters: the schema comes before the seed, the file size and opens are measured on the
// full journal, and the prunings come last because they remove rows.
int main(int argc, char** argv) {
    int rows = 1000000;
    std::optional<std::string> resultsPath;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--rows") rows = std::atoi(argv[i + 1]);
        if (name == "--results") resultsPath = argv[i + 1];
    }
    // Options come in pairs, so an even argc means one lacks its value. Text that is no number
    // becomes 0 in atoi and fails the minimum. At 2000 rows, half are uploaded and half are not.
    if (argc % 2 == 0 || rows < 2000) {
        std::fprintf(stderr, "usage: %s [--rows N (at least 2000)] [--results FILE]\n", argv[0]);
        return 2;
    }
    test::TempFolder folder;
    const std::string path = folder.Path() + "/journal.sqlite3";
    {
        // The inner scope closes this journal before Seed opens its own connection.
        records::Journal journal;  // the schema, as a station makes it
        if (const records::Outcome opened = journal.Open(path); !opened) {
            std::fprintf(stderr, "cannot create the journal: %s\n", opened.Reason().c_str());
            return 1;
        }
    }
    const auto seedStart = Clock::now();
    if (!Seed(path, rows)) return 1;
    // Progress goes to stderr, leaving stdout to the "key value" lines.
    std::fprintf(stderr, "journal seeded with %d attempts in %.1f s\n", rows,
                 MillisecondsSince(seedStart) / 1000);
    const double bytesPerAttempt = static_cast<double>(std::filesystem::file_size(path)) / rows;

    const std::optional<double> openMs = OpenMilliseconds(path, false);
    const std::optional<double> openReadMs = OpenMilliseconds(path, true);
    if (!openMs || !openReadMs) return 1;

    records::Journal journal;
    if (!journal.Open(path)) return 1;
    uint64_t removed = 0;
    // One cut serves the first two prunings. Taking the time again would move the cut forward, and
    // another attempt could fall due before the pruning that must find nothing.
    const auto cut = records::UtcNow() - std::chrono::days(400);
    auto start = Clock::now();
    // One day of the 401 is past the cut, about 2,500 of a million rows.
    if (const records::Outcome pruned = journal.Prune(cut, removed); !pruned) {
        std::fprintf(stderr, "%s\n", pruned.Reason().c_str());
        return 1;
    }
    const double pruneDayMs = MillisecondsSince(start);
    // Kept apart because the later prunings write their own counts into removed.
    const uint64_t dayRemoved = removed;
    start = Clock::now();
    // Removing even one row here ends the run with status 1, since the time would not be that of
    // an idle pruning.
    if (!journal.Prune(cut, removed) || removed != 0) return 1;
    const double pruneNothingMs = MillisecondsSince(start);
    // Fewer days kept: half the journal goes, and its space with it.
    const auto sizeBefore = std::filesystem::file_size(path);
    start = Clock::now();
    // About 200 of the 400 remaining days go, close to 499,000 of a million rows. The file size is
    // read before the clock starts and after it stops, so neither reading is timed.
    if (!journal.Prune(records::UtcNow() - std::chrono::days(200), removed)) return 1;
    const double pruneHalfMs = MillisecondsSince(start);
    const auto sizeAfter = std::filesystem::file_size(path);

    std::printf("journal_rows %d\njournal_bytes_per_attempt %.1f\njournal_open_ms %.1f\n", rows,
                bytesPerAttempt, *openMs);
    std::printf("journal_open_read_ms %.1f\njournal_prune_day_rows %llu\njournal_prune_day_ms %.1f\n",
                *openReadMs, static_cast<unsigned long long>(dayRemoved), pruneDayMs);
    std::printf("journal_prune_nothing_ms %.2f\n", pruneNothingMs);
    std::printf(
        "journal_prune_half_rows %llu\njournal_prune_half_ms %.1f\njournal_size_before_half %llu\n"
        "journal_size_after_half %llu\n",
        static_cast<unsigned long long>(removed), pruneHalfMs, static_cast<unsigned long long>(sizeBefore),
        static_cast<unsigned long long>(sizeAfter));
    // Rounded to suit the size of each figure: tenths for most, hundredths for the idle pruning,
    // whole milliseconds for the half.
    const nlohmann::ordered_json figures = {
        {"journal_bytes_per_attempt", std::round(bytesPerAttempt * 10) / 10},
        {"journal_open_ms", std::round(*openMs * 10) / 10},
        {"journal_open_read_ms", std::round(*openReadMs * 10) / 10},
        {"journal_prune_day_ms", std::round(pruneDayMs * 10) / 10},
        {"journal_prune_nothing_ms", std::round(pruneNothingMs * 100) / 100},
        {"journal_prune_half_ms", std::round(pruneHalfMs)},
    };
    // Reached only when every measurement succeeded; an earlier return leaves the results file as
    // it was.
    if (resultsPath) bench::MergeResults(*resultsPath, figures);
    return 0;
}
