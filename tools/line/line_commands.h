// What each pellor-line command does, given its words from the command line;
// each returns the program's exit status.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>

#include "attempt_record.h"
#include "line_store.h"

namespace pellor::line {

enum ExitStatus {
    ExitSucceeded = 0,
    ExitRefused = 1,  // the database or the journal refused the work
    ExitBadUsage = 2,
    ExitUnreachable = 3,  // no connection to the database, or the journal does not open
};

struct Console {
    std::ostream& Out;
    std::ostream& Err;
};

// Values come from stations and operators: a control character (an escape
// sequence above all) must not reach the terminal as it is.
std::string Shown(const std::string& text);
// Shown, cut to width characters with "~" at the cut.
std::string Clipped(const std::string& text, size_t width);
// "2026-12-17 05:30:23" in the local time zone.
std::string LocalTime(records::UtcMoment moment);
// Connects, or says why not and gives the status to exit with.
int Connect(records::LineStore& store, Console console);

int InitDatabase(const std::string& conninfo, Console console);
int MigrateDatabase(const std::string& conninfo, Console console);
int ShowStatus(const std::string& conninfo, Console console);
// path empty: the station's default journal.
int ShowJournal(const std::string& path, size_t latest, Console console);

}  // namespace pellor::line
