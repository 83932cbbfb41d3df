// What each pellor-line command does, given its words from the command line;
// each returns the program's exit status.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>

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

int InitDatabase(const std::string& conninfo, Console console);
int MigrateDatabase(const std::string& conninfo, Console console);
int ShowStatus(const std::string& conninfo, Console console);
// path empty: the station's default journal.
int ShowJournal(const std::string& path, size_t latest, Console console);

}  // namespace pellor::line
