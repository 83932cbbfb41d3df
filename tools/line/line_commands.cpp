/*
 * Carries out the commands that set up the line's database, show each station's day from it, and
 * show a station's journal. The database commands each open their own store from the connection
 * string and go through Connect first; the journal command opens a local file and needs no
 * database. Results go to the console's Out and failures to its Err, and the return value is the
 * exit status: ExitUnreachable when the store or journal cannot be opened, ExitRefused when a
 * later step fails. Stored text passes through Shown or Clipped on its way into the tables.
 */
#include "line_commands.h"

#include <ctime>
#include <iomanip>
#include <optional>
#include <ostream>
#include <sstream>
#include <vector>

#include "journal.h"
#include "line_schema.h"
#include "line_store.h"

namespace pellor::line {
namespace {

using records::AttemptRecord;
using records::Outcome;
using records::UtcMoment;

UtcMoment LocalMidnight() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    // Lets mktime work out whether daylight saving held at midnight. On the day the clocks change,
    // the flag copied from the present moment could be the wrong one and shift the result by an
    // hour.
    local.tm_isdst = -1;
    return std::chrono::floor<std::chrono::microseconds>(
        std::chrono::system_clock::from_time_t(std::mktime(&local)));
}

// One decimal, so 7 of 8 gives "87.5%". A whole of zero gives a dash instead of a division by
// zero.
std::string Percent(uint64_t part, uint64_t whole) {
    if (whole == 0) return "-";
    std::ostringstream text;
    text << std::fixed << std::setprecision(1)
         << 100.0 * static_cast<double>(part) / static_cast<double>(whole) << "%";
    return text.str();
}

}  // namespace

// Swaps each ASCII control byte for a question mark, so that a newline or an escape in stored text
// does not break up a row. The length in bytes stays the same.
std::string Shown(const std::string& text) {
    std::string shown;
    for (const char c : text) {
        // Where char is signed, the bytes of a UTF-8 sequence are negative and would count as
        // below 0x20; as unsigned they pass through unchanged.
        const auto byte = static_cast<unsigned char>(c);
        shown += (byte < 0x20 || byte == 0x7f) ? '?' : c;
    }
    return shown;
}

// Width counts bytes, and the "~" that marks a cut is included in it: 20 ASCII letters at width 16
// give 15 letters and the mark. Text that fits comes back without a mark.
std::string Clipped(const std::string& text, size_t width) {
    const std::string shown = Shown(text);
    if (shown.size() <= width) return shown;
    // Cut on a character boundary, never inside a UTF-8 sequence.
    size_t end = width - 1;
    while (end > 0 && (static_cast<unsigned char>(shown[end]) & 0xc0) == 0x80) --end;
    // At width 8 the cut starts at byte 7. If that is the second byte of a two-byte character, it
    // moves back to 6 and the whole character is dropped, leaving 6 bytes and the mark.
    return shown.substr(0, end) + "~";
}

// The pattern gives 19 characters for a four-digit year, the width both tables below set for their
// time column.
std::string LocalTime(UtcMoment moment) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

int Connect(records::LineStore& store, Console console) {
    if (Outcome connected = store.Connect(); !connected) {
        console.Err << "pellor-line: " << connected.Reason() << "\n";
        return ExitUnreachable;
    }
    return ExitSucceeded;
}

// Goes ahead only when the schema version reads as 0, so that setting up a database twice is
// refused and not taken for an upgrade. The schema itself is made by MigrateDatabase, over a
// second connection of its own.
int InitDatabase(const std::string& conninfo, Console console) {
    records::LineStore store(conninfo);
    if (const int status = Connect(store, console); status != ExitSucceeded) return status;
    int version = 0;
    if (Outcome read = store.SchemaVersion(version); !read) {
        console.Err << "pellor-line: " << read.Reason() << "\n";
        return ExitRefused;
    }
    if (version > 0) {
        console.Err << "pellor-line: " << store.Description() << " already has the line's schema (version "
                    << version << "); pellor-line db migrate applies later versions\n";
        return ExitRefused;
    }
    return MigrateDatabase(conninfo, console);
}

int MigrateDatabase(const std::string& conninfo, Console console) {
    records::LineStore store(conninfo);
    if (const int status = Connect(store, console); status != ExitSucceeded) return status;
    int applied = 0;
    const Outcome migrated = store.Migrate(applied);
    int version = 0;
    // Read even after a failed migration, but the migration's own failure is reported first. The
    // count in applied then tells how many steps went through before the one that failed.
    const Outcome read = store.SchemaVersion(version);
    if (!migrated) {
        console.Err << "pellor-line: " << migrated.Reason() << "\n";
        if (applied > 0) console.Err << "pellor-line: " << applied << " migrations were applied before it\n";
        return ExitRefused;
    }
    if (!read) {
        console.Err << "pellor-line: " << read.Reason() << "\n";
        return ExitRefused;
    }
    if (applied == 0)
        console.Out << "The schema of " << store.Description() << " is up to date (version " << version
                    << ").\n";
    else
        console.Out << "Applied " << applied << (applied == 1 ? " migration" : " migrations") << " to "
                    << store.Description() << ": schema version " << version << ".\n";
    console.Out << "Stations log in as members of " << records::StationRole << ", under their station's name;"
                << " readers as members of " << records::ViewerRole << "; release managers as members of "
                << records::ReleaseManagerRole << ".\n";
    return ExitSucceeded;
}

int ShowStatus(const std::string& conninfo, Console console) {
    records::LineStore store(conninfo);
    if (const int status = Connect(store, console); status != ExitSucceeded) return status;
    // Taken once, so that the query and the "Today" heading use the same start of day even if
    // midnight passes meanwhile.
    const UtcMoment midnight = LocalMidnight();
    std::vector<records::StationSummary> summaries;
    if (Outcome read = store.Summaries(midnight, summaries); !read) {
        console.Err << "pellor-line: " << read.Reason() << "\n";
        return ExitRefused;
    }
    console.Out << "Line database: " << Shown(store.Description()) << "\n"
                << "Today: since " << LocalTime(midnight) << " local time\n\n";
    if (summaries.empty()) {
        console.Out << "No attempts recorded yet.\n";
        return ExitSucceeded;
    }
    auto row = [&console](const std::string& station, const std::string& last, const std::string& result,
                          const std::string& unit, const std::string& today, const std::string& yield,
                          const std::string& failures, const std::string& cause) {
        // Left and right stay in force on the stream until changed, while setw holds for the next
        // item only. So each field sets its own width, and each row starts by going back to left.
        console.Out << std::left << std::setw(16) << station << " " << std::setw(19) << last << " "
                    << std::setw(11) << result << " " << std::setw(14) << unit << " " << std::right
                    << std::setw(5) << today << " " << std::setw(16) << yield << " " << std::setw(8)
                    << failures << "  " << cause << "\n";
    };
    row("STATION", "LAST ATTEMPT", "RESULT", "UNIT", "TODAY", "FIRST-PASS YIELD", "FAILURES", "COMMON CAUSE");
    for (const records::StationSummary& summary : summaries) {
        // For example, 18 of 20 gives "18/20 90.0%". Without first attempts today a lone dash
        // stands here, not "0/0 -".
        const std::string yield = summary.FirstAttemptsToday == 0
                                      ? "-"
                                      : std::to_string(summary.FirstPassToday) + "/" +
                                            std::to_string(summary.FirstAttemptsToday) + " " +
                                            Percent(summary.FirstPassToday, summary.FirstAttemptsToday);
        // The clip widths must match the setw values in row, as setw pads short text but never
        // cuts long text. The cause comes last and is not padded, so its 40 is only a limit.
        row(Clipped(summary.Station, 16), LocalTime(summary.LastStarted),
            std::string(records::ResultKey(summary.LastResult)),
            Clipped(summary.LastUnitId.value_or("-"), 14), std::to_string(summary.AttemptsToday), yield,
            std::to_string(summary.FailuresToday), Clipped(summary.CommonCauseToday, 40));
    }
    return ExitSucceeded;
}

// An empty path means the default journal. The latest argument limits the set-aside list and the
// attempts list separately; the counts are read without it, so they can exceed the rows shown.
int ShowJournal(const std::string& path, size_t latest, Console console) {
    const std::string place = path.empty() ? records::Journal::DefaultPath() : path;
    records::Journal journal;
    records::JournalOptions options;
    options.ReadOnly = true;
    if (Outcome opened = journal.Open(place, options); !opened) {
        console.Err << "pellor-line: " << opened.Reason() << "\n";
        return ExitUnreachable;
    }
    records::JournalCounts counts;
    std::vector<AttemptRecord> attempts;
    std::vector<records::Journal::SetAsideAttempt> setAside;
    std::optional<records::Journal::Pruning> pruned;
    // The first failure stays in read and skips the reads after it. Nothing is printed until all
    // four have succeeded, so a failure leaves no half-written report.
    Outcome read = journal.Counts(counts);
    if (read) read = journal.Latest(latest, attempts);
    if (read) read = journal.SetAsideAttempts(latest, setAside);
    if (read) read = journal.LastPruning(pruned);
    if (!read) {
        console.Err << "pellor-line: " << read.Reason() << "\n";
        return ExitRefused;
    }
    console.Out << "Journal: " << Shown(place) << "\n"
                << "Waiting for upload: " << counts.Backlog;
    if (counts.OldestBacklog) console.Out << " (the oldest began " << LocalTime(*counts.OldestBacklog) << ")";
    if (counts.SetAside > 0)
        console.Out << "\nSet aside, refused by the line's database: " << counts.SetAside;
    console.Out << "\nUploaded: " << counts.Uploaded << "\nRunning now: " << counts.Running << "\n";
    if (pruned)
        console.Out << "Last pruned: " << LocalTime(pruned->When) << ", " << pruned->Attempts
                    << " uploaded attempts that ended before " << LocalTime(pruned->EndedBefore) << "\n";
    if (!setAside.empty()) {
        console.Out << "\nSet aside (kept here, no longer sent; the newest first):\n";
        for (const records::Journal::SetAsideAttempt& attempt : setAside)
            console.Out << LocalTime(attempt.Record.Started) << " " << std::left << std::setw(16)
                        << Clipped(attempt.Record.Station, 16) << " " << std::setw(8)
                        << Clipped(attempt.Record.Port, 8) << " " << Shown(attempt.Record.AttemptId)
                        << "\n    " << Shown(attempt.Reason) << "\n";
    }
    // A journal without attempts is no error: the counts above are the whole answer.
    if (attempts.empty()) return ExitSucceeded;
    console.Out << "\nLatest attempts:\n";
    auto row = [&console](const std::string& started, const std::string& station, const std::string& port,
                          const std::string& unit, const std::string& result, const std::string& cause) {
        console.Out << std::left << std::setw(19) << started << " " << std::setw(16) << station << " "
                    << std::setw(8) << port << " " << std::setw(14) << unit << " " << std::setw(11) << result
                    << " " << cause << "\n";
    };
    row("STARTED", "STATION", "PORT", "UNIT", "RESULT", "CAUSE");
    // The clip widths follow row's columns here too: 16, 8 and 14, with the unpadded cause held to
    // 40. An attempt without a unit id shows a dash.
    for (const AttemptRecord& attempt : attempts)
        row(LocalTime(attempt.Started), Clipped(attempt.Station, 16), Clipped(attempt.Port, 8),
            Clipped(attempt.UnitId.value_or("-"), 14), std::string(records::ResultKey(attempt.Result)),
            Clipped(attempt.Cause, 40));
    return ExitSucceeded;
}

}  // namespace pellor::line
