// pellor-line: the production line's own command. Sets up the line's
// PostgreSQL database, shows how the stations are doing, and reads a
// station's journal offline.
#include <CLI/CLI.hpp>

#include <iostream>

#include "line_commands.h"
#include "pellor_version.h"

namespace {

const char* const Description =
    "The production line's records: every attempt of every station, first in the station's journal,\n"
    "then in the line's PostgreSQL database.\n";

const char* const Footer =
    "\n"
    "CONNINFO is a libpq connection string, a URI (postgresql://user@host/db) or key=value pairs\n"
    "(host=db.line user=viewer dbname=pellor); PG* variables, ~/.pgpass and service files work as\n"
    "in psql. A password is never printed.\n"
    "\n"
    "Examples:\n"
    "  pellor-line db init postgresql://pellor_owner@db.line/pellor\n"
    "  pellor-line status 'host=db.line dbname=pellor user=viewer'\n"
    "  pellor-line journal --last 20\n"
    "\n"
    "Exit status:\n"
    "  0    done\n"
    "  1    the database or the journal refused the work (or db init found a schema already)\n"
    "  2    bad command line\n"
    "  3    no connection to the database, or the journal does not open\n";

}  // namespace

int main(int argc, char** argv) {
    using namespace pellor::line;
    CLI::App app(Description, "pellor-line");
    app.footer(Footer);
    app.get_formatter()->column_width(30);
    app.set_version_flag("--version", std::string("pellor-line ") + PELLOR_VERSION);
    app.require_subcommand(1);
    app.fallthrough();
    size_t latest = 10;
    app.add_option("--last", latest, "With journal: how many of the latest attempts to show (default 10)")
        ->option_text("N")
        ->check(CLI::Range(0, 100000));

    std::string conninfo;
    std::string journalPath;
    CLI::App* db =
        app.add_subcommand("db", "The line database's schema: db init CONNINFO, db migrate CONNINFO");
    db->require_subcommand(1);
    CLI::App* init = db->add_subcommand("init", "Create the schema and the station and viewer roles");
    init->add_option("CONNINFO", conninfo, "Where the database is, as its owner")->required();
    CLI::App* migrate = db->add_subcommand("migrate", "Apply the migrations the database lacks");
    migrate->add_option("CONNINFO", conninfo, "Where the database is, as its owner")->required();
    CLI::App* status = app.add_subcommand(
        "status", "Per station: last attempt, today's attempts, first-pass yield, failures");
    status->add_option("CONNINFO", conninfo, "Where the database is")->required();
    CLI::App* journal = app.add_subcommand(
        "journal", "A station's journal, offline: what waits for upload, the latest attempts");
    journal->add_option("PATH", journalPath, "The journal (default: $XDG_STATE_HOME/pellor/journal.sqlite3)");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return ExitSucceeded;
    } catch (const CLI::CallForVersion& version) {
        std::cout << version.what() << "\n";
        return ExitSucceeded;
    } catch (const CLI::ParseError& error) {
        std::cerr << "pellor-line: " << error.what() << "\nRun with --help for more information.\n";
        return ExitBadUsage;
    }

    const Console console{std::cout, std::cerr};
    if (*init) return InitDatabase(conninfo, console);
    if (*migrate) return MigrateDatabase(conninfo, console);
    if (*status) return ShowStatus(conninfo, console);
    return ShowJournal(journalPath, latest, console);
}
