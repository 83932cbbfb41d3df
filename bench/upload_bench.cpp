// Draining a station's backlog into the line's database: a journal filled
// with N ended attempts, drained by the Uploader into a throwaway cluster,
// beside loading the same rows with COPY through psql in the same run.
// Prints "key value" lines:
//   upload_rows, upload_seconds, upload_rows_per_s, copy_seconds,
//   copy_rows_per_s, upload_over_copy, stored_rows, copied_rows
// With --results FILE, upload_rows_per_s and upload_over_copy are also set in
// that JSON object.
//
//   upload_bench [--rows N] [--batch N] [--results FILE]   (--batch: the uploader's batch size)
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "attempt_id.h"
#include "attempt_json.h"
#include "journal.h"
#include "line_schema.h"
#include "line_store.h"
#include "postgres_cluster.h"
#include "program_run.h"
#include "results_file.h"
#include "uploader.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace pellor;

// Each record carries this name as its Station, and the uploader logs in under the same name, with
// the login main creates for it.
constexpr const char* StationName = "bench-station";
constexpr const char* StationPassword = "bench-Station-pw";

// A station's day: eight ports, mostly successes, now and then a failure.
records::AttemptRecord Attempt(records::UtcMoment base, int serial) {
    using namespace std::chrono;
    records::AttemptRecord record;
    // Starts lie one millisecond apart, so 100000 attempts span just under 100 seconds. The ID is
    // made from the same moment.
    record.Started = base + milliseconds(serial);
    record.AttemptId = records::NewAttemptId(record.Started);
    record.Station = StationName;
    record.Operator = "operator " + std::to_string(serial % 3);
    record.Product = "K25 MainBoard";
    // Port, device, link and USB identity all turn on serial % 8, so they agree with one another:
    // serial 10 gives COM3, /dev/ttyUSB2 and an identity ending in A9XY2.
    record.Port = "COM" + std::to_string(1 + serial % 8);
    record.Device = "/dev/ttyUSB" + std::to_string(serial % 8);
    record.ById =
        "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9XY" + std::to_string(serial % 8) + "-if00-port0";
    record.UsbIdentity = "0403:6001 FTDI FT232R USB UART A9XY" + std::to_string(serial % 8);
    record.UnitId = "SN-" + std::to_string(100000 + serial);
    record.ImageName = "K25hostfrimwareV2.4.bin";
    record.ImageSize = 262144;
    record.ImageSha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    record.Release = "2026.12";
    record.VersionBefore = 123;
    // The microseconds give the end times a part finer than the millisecond steps of the starts:
    // serial 1234 ends 27.000234 s after it began.
    record.Ended = record.Started + seconds(27) + microseconds(serial % 1000);
    // Two attempts in a hundred fail: serials 7, 57, 107 and so on. They stop at half the image,
    // 131072 of 262144 bytes, and VersionAfter is not set for them.
    if (serial % 50 == 7) {
        record.Result = records::AttemptResult::Failed;
        record.Cause = "no_response";
        record.CauseText = "the antenna did not answer for 5 s";
        record.BytesAcknowledged = 131072;
    } else {
        record.Result = records::AttemptResult::Succeeded;
        record.VersionAfter = 204;
        record.BytesAcknowledged = record.ImageSize;
    }
    record.Resends = serial % 5 == 0 ? 1 : 0;
    record.FReplies = 0;
    // Runs from 0.98 to 0.9899 and starts over every hundred attempts: serial 250 gives 0.98 + 50
    // / 10000 = 0.985.
    record.LineEfficiency = 0.98 + (serial % 100) / 10000.0;
    return record;
}

// One CSV field as COPY reads it: NULL unquoted and empty, text always quoted.
std::string CsvField(const nlohmann::json& value) {
    // In COPY's CSV format a bare empty field is NULL, while "" is an empty string. That is why
    // text below gets its quotes even when it has no characters.
    if (value.is_null()) return {};
    if (!value.is_string()) return value.dump();
    std::string quoted = "\"";
    for (const char c : value.get_ref<const std::string&>()) {
        // CSV writes a quote inside a quoted field twice: say "hi" becomes "say ""hi""". Commas
        // and line breaks need nothing more than the outer quotes.
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// Writes the fields in the order of AttemptColumns() and no header row. The column list main gives
// to COPY is built from the same function, and the two must keep the same order or values land in
// the wrong columns.
bool WriteCsv(const std::string& path, const std::vector<records::AttemptRecord>& attempts) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const records::AttemptRecord& attempt : attempts) {
        const nlohmann::json json = records::AttemptJson(attempt);
        for (size_t i = 0; i < records::AttemptColumns().size(); ++i)
            out << (i ? "," : "") << CsvField(json.at(records::AttemptColumns()[i]));
        out << '\n';
    }
    // A failed open or write leaves the stream in a failed state, so this one test after the flush
    // covers the whole file.
    return static_cast<bool>(out.flush());
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// SQLite's full sync costs a disk flush a commit; the fill is not what is
// measured, so the journal goes to memory where the machine has it.
std::string ScratchFolder() {
    struct stat info {};
    const std::string base = ::stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode) ? "/dev/shm" : "/tmp";
    std::string pattern = base + "/pellor-upload-bench-XXXXXX";
    // mkdtemp writes the chosen name over the six X's in place, so pattern is the real path
    // afterwards. An empty string means that no folder was made.
    return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

// The same schema in a fresh database of the cluster.
bool PrepareDatabase(const test::PostgresCluster& cluster, const std::string& name) {
    if (!cluster.CreateDatabase(name)) return false;
    // The schema is set up over the administrator's connection; the station's login is used for
    // the upload alone.
    records::LineStore owner(cluster.AdminConnInfo(name));
    int applied = 0;
    const records::Outcome migrated = owner.Migrate(applied);
    if (!migrated) std::fprintf(stderr, "%s\n", migrated.Reason().c_str());
    return static_cast<bool>(migrated);
}

uint64_t Rows(const test::PostgresCluster& cluster, const std::string& database) {
    // A query without a value counts as 0 rows. As main asks for at least one row, its last check
    // then reports a loss.
    return std::stoull(cluster.QueryValue("SELECT count(*) FROM attempts", database).value_or("0"));
}

}  // namespace

int main(int argc, char** argv) {
    int rows = 100000;
    records::UploaderOptions options;
    std::optional<std::string> resultsPath;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--rows") rows = std::atoi(argv[i + 1]);
        if (name == "--batch") options.BatchSize = static_cast<size_t>(std::atoi(argv[i + 1]));
        if (name == "--results") resultsPath = argv[i + 1];
    }
    // argc includes the program's name, so complete option pairs make it odd, and an even count
    // means a name without its value. atoi turns text that is no number into 0, which is refused
    // here as well.
    if (argc % 2 == 0 || rows <= 0 || options.BatchSize == 0) {
        std::fprintf(stderr, "usage: %s [--rows N] [--batch N] [--results FILE]\n", argv[0]);
        return 2;
    }

    const test::PostgresCluster cluster;
    if (!cluster.Started()) return 1;
    if (!PrepareDatabase(cluster, "uploaded") || !PrepareDatabase(cluster, "copied") ||
        !cluster.CreateLogin(StationName, StationPassword, {records::StationRole}))
        return 1;

    const std::string scratch = ScratchFolder();
    if (scratch.empty()) {
        std::perror("upload_bench: mkdtemp");
        return 1;
    }
    // Declared before the journal, so on each return from here on the journal is destroyed first
    // and its folder removed after it. The error_code form keeps remove_all from reporting a
    // failure by throwing out of a destructor.
    struct RemoveScratch {
        std::string Path;
        ~RemoveScratch() {
            std::error_code ignored;
            std::filesystem::remove_all(Path, ignored);
        }
    } removeScratch{scratch};

    std::vector<records::AttemptRecord> attempts;
    attempts.reserve(static_cast<size_t>(rows));
    // A week back, so that the made-up times lie in the past: at a millisecond per attempt, even a
    // million rows reach only about 17 minutes beyond base.
    const records::UtcMoment base = records::UtcNow() - std::chrono::hours(24 * 7);
    for (int i = 0; i < rows; ++i) attempts.push_back(Attempt(base, i));

    records::Journal journal;
    if (records::Outcome opened = journal.Open(scratch + "/journal.sqlite3"); !opened) {
        std::fprintf(stderr, "%s\n", opened.Reason().c_str());
        return 1;
    }
    const auto fillStart = Clock::now();
    for (const records::AttemptRecord& attempt : attempts) {
        if (records::Outcome finished = journal.Finish(attempt); !finished) {
            std::fprintf(stderr, "%s\n", finished.Reason().c_str());
            return 1;
        }
    }
    // Progress and errors go to stderr, which keeps stdout to the "key value" lines.
    std::fprintf(stderr, "journal filled with %d attempts in %.1f s\n", rows, SecondsSince(fillStart));

    // COPY first: the uploader then meets a server as warm as COPY found it.
    const std::string csv = scratch + "/attempts.csv";
    if (!WriteCsv(csv, attempts)) {
        std::fprintf(stderr, "cannot write %s\n", csv.c_str());
        return 1;
    }
    // Naming the columns frees COPY from the table's own column order; a table column that is not
    // named would get its default.
    std::string columns;
    for (const std::string& column : records::AttemptColumns())
        columns += (columns.empty() ? "" : ", ") + column;
    // Writing the CSV is already done and is not timed. psql's start and its connection are, along
    // with the copy itself.
    const auto copyStart = Clock::now();
    // -X keeps a user's psqlrc from changing the run, and ON_ERROR_STOP makes an SQL error end
    // psql with a failing status, which is tested below. \copy has psql read the file, so the
    // server needs no access to the scratch folder.
    const test::ProgramResult copied =
        test::RunProgram({"psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", cluster.AdminConnInfo("copied"), "-c",
                          "\\copy attempts (" + columns + ") FROM '" + csv + "' WITH (FORMAT csv)"},
                         {}, std::chrono::minutes(10));
    const double copySeconds = SecondsSince(copyStart);
    if (copied.Status != 0) {
        std::fprintf(stderr, "psql's COPY failed (%d): %s\n", copied.Status, copied.Err.c_str());
        return 1;
    }

    records::Uploader uploader(journal, cluster.ConnInfo(StationName, StationPassword, "uploaded"), options);
    const auto uploadStart = Clock::now();
    uploader.Start();
    const bool drained = uploader.WaitUntilDrained(std::chrono::minutes(10));
    // Read before Status and Stop, so that winding the uploader down is not counted as upload
    // time.
    const double uploadSeconds = SecondsSince(uploadStart);
    const records::UploaderStatus status = uploader.Status();
    uploader.Stop();
    if (!drained) {
        std::fprintf(stderr, "the uploader did not drain the journal: %s\n", status.Problem.c_str());
        return 1;
    }

    // Counted in the databases themselves, independent of what the uploader or psql reported.
    const uint64_t stored = Rows(cluster, "uploaded");
    const uint64_t loaded = Rows(cluster, "copied");
    const double uploadRate = rows / uploadSeconds;
    const double copyRate = rows / copySeconds;
    // Multiplying by 1000, rounding and dividing again keeps three decimals: a ratio of 0.41237 is
    // stored as 0.412. The ordered JSON type keeps the keys in the order given here.
    nlohmann::ordered_json figures = {
        {"upload_rows_per_s", std::round(uploadRate)},
        {"upload_over_copy", std::round(uploadRate / copyRate * 1000) / 1000},
    };
    std::printf("upload_rows %d\nupload_seconds %.3f\nupload_rows_per_s %.0f\n", rows, uploadSeconds,
                uploadRate);
    std::printf("copy_seconds %.3f\ncopy_rows_per_s %.0f\nupload_over_copy %.3f\n", copySeconds, copyRate,
                uploadRate / copyRate);
    std::printf("upload_batches %llu\nstored_rows %llu\ncopied_rows %llu\n",
                static_cast<unsigned long long>(status.Batches), static_cast<unsigned long long>(stored),
                static_cast<unsigned long long>(loaded));
    // This comes after the printing, so a run that lost rows still shows its figures, but before
    // MergeResults, so such a run leaves the results file alone.
    if (stored != static_cast<uint64_t>(rows) || loaded != static_cast<uint64_t>(rows)) {
        std::fprintf(stderr, "rows lost: %llu uploaded and %llu copied of %d\n",
                     static_cast<unsigned long long>(stored), static_cast<unsigned long long>(loaded), rows);
        return 1;
    }
    if (resultsPath) bench::MergeResults(*resultsPath, figures);
    return 0;
}
