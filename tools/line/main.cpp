// pellor-line: the production line's own command. Sets up the line's
// PostgreSQL database, shows how the stations are doing, reads a station's
// journal offline, and keeps the approved releases.
#include <CLI/CLI.hpp>

#include <iostream>

#include "line_commands.h"
#include "pellor_version.h"
#include "products.h"
#include "release.h"
#include "release_commands.h"
#include "serve_command.h"

namespace {

const char* const Description =
    "The production line's records: every attempt of every station, first in the station's journal,\n"
    "then in the line's PostgreSQL database.\n";

// Written by hand: the exit statuses repeat ExitStatus, and the default address appears again in
// the help of --listen, so they have to be changed together.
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
    "  pellor-line serve 'host=db.line dbname=pellor user=viewer'\n"
    "  pellor-line serve --journal ~/.local/state/pellor/journal.sqlite3 --listen 0.0.0.0:8080\n"
    "  pellor-line release --store 'host=db.line dbname=pellor user=alice' \\\n"
    "      add --product K15 --version 1.23 K15hostfrimwareV123.bin\n"
    "  pellor-line release --store 'host=db.line dbname=pellor user=bob' approve 7\n"
    "\n"
    "release: --store CONNINFO names the database (default: the PG* variables, as psql). Adding,\n"
    "approving, retiring and removing take a member of pellor_release_manager, and a release is\n"
    "approved by another login than the one that added it; only a draft can be removed. VERSION is\n"
    "as the window shows it (1.23) or as the antenna sends it (123). An image is at most 64 MiB.\n"
    "\n"
    "serve: the line's web view for a browser: the stations with their units' progress, live; the\n"
    "yield of a day or a shift; units an hour; one unit's history; the releases. Read-only: a viewer's\n"
    "login is enough. --journal PATH serves one station's journal instead (no live progress). It\n"
    "listens on 127.0.0.1:8080 unless --listen says otherwise (port 0: any free one), prints\n"
    "\"serving http://HOST:PORT/\", logs each request on standard error, and ends on SIGINT or SIGTERM.\n"
    "\n"
    "Exit status:\n"
    "  0    done\n"
    "  1    the database or the journal refused the work (or db init found a schema already),\n"
    "       or release add refused the file, or serve cannot listen where it was told\n"
    "  2    bad command line\n"
    "  3    no connection to the database, or the journal does not open\n";

}  // namespace

// CLI11 fills the locals below through references while it parses, so they must live until parse
// has returned. After that one branch runs, picked by the subcommand that was parsed, and its
// status becomes the program's.
int main(int argc, char** argv) {
    using namespace pellor::line;
    CLI::App app(Description, "pellor-line");
    app.footer(Footer);
    app.get_formatter()->column_width(30);
    app.set_version_flag("--version", std::string("pellor-line ") + PELLOR_VERSION);
    // Exactly one command per run. The last line of main relies on it: whatever no branch above
    // has claimed is taken to be journal.
    app.require_subcommand(1);
    // Lets --last and --store, which belong to the app, stand after a subcommand: in "journal
    // --last 20", journal does not know --last and passes it up. Subcommands copy this setting
    // when they are added, so it has to be set before the first add_subcommand.
    app.fallthrough();
    size_t latest = 10;
    app.add_option("--last", latest, "With journal: how many of the latest attempts to show (default 10)")
        ->option_text("N")
        ->check(CLI::Range(0, 100000));

    std::string store;
    app.add_option("--store", store, "With release: where the database is (default: the PG* variables)")
        ->option_text("CONNINFO");

    // Shared by init, migrate, status and serve, which works because a run takes one of them. For
    // serve, empty means that CONNINFO was not given.
    std::string conninfo;
    std::string journalPath;
    CLI::App* db =
        app.add_subcommand("db", "The line database's schema: db init CONNINFO, db migrate CONNINFO");
    // Without this a bare db would parse, match no branch after the parsing and end in
    // ShowJournal. The same holds for release below.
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

    CLI::App* serve =
        app.add_subcommand("serve", "The line's web view: serve CONNINFO, or serve --journal PATH");
    serve->add_option("CONNINFO", conninfo, "Where the database is (a viewer's login is enough)");
    std::string servedJournal;
    // The option itself is kept because its count tells whether --journal was given, which the
    // path's text alone cannot.
    CLI::Option* servedJournalOption =
        serve->add_option("--journal", servedJournal, "Serve a station's journal instead of the database")
            ->option_text("PATH");
    std::string listenText = DefaultListen;
    serve->add_option("--listen", listenText, "Where to listen (default 127.0.0.1:8080)")
        ->option_text("HOST:PORT");

    CLI::App* release = app.add_subcommand(
        "release", "Approved images: release add, approve, retire, remove, list, show, get");
    release->require_subcommand(1);
    // Filled by the parser except for Version, which stays text in versionText until the command
    // runs.
    ReleaseToAdd toAdd;
    std::string versionText;
    CLI::App* add = release->add_subcommand("add", "Add an image as a draft release");
    // A product the list does not name is the command line's fault.
    add->add_option("--product", toAdd.Product, "The product, as the product list names it")
        ->required()
        ->check(CLI::Validator(
            [](std::string& text) {
                if (pellor::records::ProductIndexOf(text) >= 0) return std::string();
                std::string known;
                // The separator goes before each name but the first, so rows A, B and C give "A,
                // B, C".
                for (const pellor::Product& row : pellor::Products)
                    known += (known.empty() ? "" : ", ") + std::string(row.Name);
                return "unknown product \"" + text + "\"; the products are " + known;
            },
            "PRODUCT"));
    // A subcommand's own options are looked up before the app's, so after add this is the
    // release's version, while pellor-line --version still prints the program's.
    add->add_option("--version", versionText, "The version the antenna will report: 1.23 or 123")
        ->required()
        ->check(CLI::Validator(
            [](std::string& text) {
                return pellor::records::ParseVersion(text)
                           ? std::string()
                           : "\"" + text + "\" is no version: 1.23 or 123, at most 4294967295";
            },
            "VERSION"));
    add->add_option("FILE", toAdd.File, "The firmware file, checked as the window checks it")->required();
    add->add_option("--notes", toAdd.Notes, "What the release is for");
    // One variable for approve, retire, remove, show and get. Each of them requires ID, so the 0
    // reaches none of them.
    int64_t id = 0;
    const CLI::Validator releaseId(
        [](std::string& text) {
            // Digits only, so a sign or a space is refused; at most 18 of them, so the largest,
            // 999999999999999999, stays below the int64_t limit of 9223372036854775807; and at
            // least one that is not 0, which also refuses the empty string. Thus 7 passes, while 0
            // and a number of 19 digits do not.
            return text.find_first_not_of("0123456789") == std::string::npos && text.size() < 19 &&
                           text.find_first_not_of('0') != std::string::npos
                       ? std::string()
                       : "a release's id is a whole number from 1, as release list shows it";
        },
        "ID");
    CLI::App* approve = release->add_subcommand("approve", "Approve a draft: stations may then flash it");
    approve->add_option("ID", id, "The release")->required()->check(releaseId);
    CLI::App* retire = release->add_subcommand("retire", "Retire a release: no station fetches it again");
    retire->add_option("ID", id, "The release")->required()->check(releaseId);
    CLI::App* remove =
        release->add_subcommand("remove", "Remove a draft that was never approved, freeing its version");
    remove->add_option("ID", id, "The release")->required()->check(releaseId);
    // Empty lists the releases of every product. The name is not held against the product list
    // here, so an unknown one still parses.
    std::string product;
    CLI::App* list = release->add_subcommand("list", "The releases, newest version first");
    list->add_option("--product", product, "Only this product's");
    CLI::App* show = release->add_subcommand("show", "One release in full, without its bytes");
    show->add_option("ID", id, "The release")->required()->check(releaseId);
    CLI::App* get = release->add_subcommand("get", "Write a release's image, checked against its SHA-256");
    get->add_option("ID", id, "The release")->required()->check(releaseId);
    std::string output;
    get->add_option("--output", output, "The file to write")->required()->option_text("FILE");

    try {
        // Requests for help and version arrive as exceptions derived from ParseError, so their
        // handlers have to come first; behind the general one they would be reported as errors
        // with status 2.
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
    if (*serve) {
        std::string problem;
        const std::optional<ListenAddress> listen = ParseListenAddress(listenText, problem);
        // Equal sides mean that neither or both were given: neither makes it true == true, both
        // make it false == false. With just one the sides differ and serve goes on. The test needs
        // a parsed address, so that a complaint about --listen is not overwritten.
        if (listen && conninfo.empty() == (servedJournalOption->count() == 0))
            problem = "serve: give CONNINFO or --journal PATH, one of them";
        if (!problem.empty()) {
            std::cerr << "pellor-line: " << problem << "\nRun with --help for more information.\n";
            return ExitBadUsage;
        }
        // ParseListenAddress sets problem whenever it returns nothing, so listen holds a value
        // here.
        return Serve(conninfo, servedJournal, *listen, console);
    }
    // An App converts to true when it was parsed. The nested commands are tested rather than db
    // and release, which only group them.
    if (*init) return InitDatabase(conninfo, console);
    if (*migrate) return MigrateDatabase(conninfo, console);
    if (*status) return ShowStatus(conninfo, console);
    if (*add) {
        // Has a value: --version is required, and its validator has already parsed the same text.
        toAdd.Version = *pellor::records::ParseVersion(versionText);
        return AddRelease(store, toAdd, console);
    }
    if (*approve) return ApproveRelease(store, id, console);
    if (*retire) return RetireRelease(store, id, console);
    if (*remove) return RemoveRelease(store, id, console);
    if (*list) return ListReleases(store, product, console);
    if (*show) return ShowRelease(store, id, console);
    if (*get) return GetRelease(store, id, output, console);
    return ShowJournal(journalPath, latest, console);
}
