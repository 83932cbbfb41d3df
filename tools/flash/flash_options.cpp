/*
 * Turns pellor-flash's command line and configuration files into one FlashOptions, or into a text
 * or an error with an exit status. ParseFlashOptions puts the station's own files in front of the
 * typed arguments, checks the names in all those files, lets CLI11 fill local variables and the
 * options, then tests which switches may stand together. Numbers, digests, products and ports come
 * in as text and go through the small helpers here, so that a refusal can quote what was typed. A
 * refusal goes out through Bad, with no options set, which tells the caller that there is nothing
 * to run.
 */
#include "flash_options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "flash_texts.h"
#include "image_check.h"
#include "pellor_version.h"
#include "port_names.h"
#include "products.h"
#include "text_ids.h"
#include "text_table.h"

namespace pellor::flash {
namespace {

// One day, 86400 seconds, is the highest --timeout accepted.
constexpr int LongestTimeoutSeconds = 24 * 60 * 60;
// A century: more is keeping them all, which 0 says.
constexpr int LongestJournalKeepDays = 36500;

// The form in which product names are compared: "k25-Main_Board" and "K25 MainBoard" both become
// "k25mainboard". Two products whose names differ only in case, blanks, '-' or '_' could not be
// told apart, and ProductIndexFor would return the earlier row.
std::string Simplified(const std::string& text) {
    std::string result;
    for (const char c : text) {
        // The cast to unsigned char matters: tolower is undefined for a negative value, which a
        // byte above 127 is where char is signed.
        if (c != ' ' && c != '-' && c != '_')
            result += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return result;
}

// The names in table order, quoted because some contain a blank, as in "K15", "K25 MainBoard".
// Both the help and the error messages build the list from the table, so a new product shows up in
// them without an edit here.
std::string ProductList() {
    std::string list;
    for (const Product& product : Products) {
        // The separator goes before an entry and is left out while the list is empty, so none
        // trails at the end.
        if (!list.empty()) list += ", ";
        list += '"';
        list.append(product.Name);
        list += '"';
    }
    return list;
}

// A SHA-256 is 32 bytes, two digits a byte, hence 64. Upper and lower case both pass;
// ParseFlashOptions folds the digest to lower case after this check.
bool IsSha256Hex(const std::string& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c));
           });
}

// CLI11 prints this above the switches and Footer() below them. The line breaks are set by hand.
const char* const Description =
    "Loads one firmware image into many antenna units at once, one serial port each, as the\n"
    "Pellor window does for one: Open Comm at the product's speed, Connect Antenna, Get\n"
    "Firmware version, then the download. The file is checked before any port is touched.\n";

// A function rather than a constant because the product list is put together at run time. The
// limits, defaults and exit statuses in this text are typed in, not taken from the constants, so a
// change to one of those has to be made here too.
std::string Footer() {
    return "\nProducts: " + ProductList() +
           "\n"
           "\n"
           "Ports are COM1..COM255, as in the window; --list shows which device each one is.\n"
           "PELLOR_PORTS_DIR names a folder whose COM<n> entries (links to devices) come first;\n"
           "with PELLOR_PORTS_ONLY=1 nothing outside that folder is used.\n"
           "\n"
           "Examples:\n"
           "  pellor-flash --product K15 --port COM3 --port COM4 K15hostfrimwareV2.bin\n"
           "  pellor-flash --product \"K25 MainBoard\" --all --yes --log-dir logs K25hostfrimwareV3.bin\n"
           "  pellor-flash --product K15 --watch --yes K15hostfrimwareV2.bin   (a station; Ctrl-C ends it)\n"
           "  pellor-flash --release K15 --report 'host=db.line dbname=pellor' --watch --yes\n"
           "  pellor-flash --product R35 --query --all\n"
           "  pellor-flash --list\n"
           "\n"
           "Before the first download the power warning is shown once for the whole run: on a\n"
           "terminal it asks for confirmation, unless --yes; without a terminal --yes is required.\n"
           "A unit fails after --timeout seconds without a valid reply; the others go on. Ctrl-C,\n"
           "SIGTERM or SIGHUP, in any phase, stops every unit, closes every port and prints the\n"
           "summary; unlike the window's Stop downloading, nothing is sent after the stop. A unit\n"
           "sends only the bytes whose digest was checked, or is never told the image is complete\n"
           "(cause image_changed). --watch takes a changed file once no program holds it open for\n"
           "writing and nothing has written to it for two seconds.\n"
           "With --json a failed unit's result has a stable \"cause\" key; see the manual page.\n"
           "--verify-version asks each unit for its version again once the upgrade is done, reconnecting\n"
           "and retrying for up to --timeout seconds (30 by default) while it restarts; a unit that\n"
           "reports another version fails with cause version_mismatch, one that reports none with\n"
           "version_unread.\n"
           "\n"
           "--release PRODUCT flashes the product's latest approved release from the line's store\n"
           "(--store, else --report), --release PRODUCT@VERSION a given one (1.23 or 123). Its bytes\n"
           "are checked against the release's SHA-256 before any unit is touched, and kept in\n"
           "$XDG_CACHE_HOME/pellor/releases/ (~/.cache/pellor/releases/); while the store cannot be\n"
           "reached, the release last fetched for the same request is flashed from there, and the\n"
           "run says so. --verify-version is on, with the release's version, unless\n"
           "--no-verify-version. Each attempt's record names the release (\"release\": \"K15@1.23\").\n"
           "With --watch the store is asked again every 30 s: units that start afterwards get a newly\n"
           "approved release (event release_changed), or are refused untouched while none is approved\n"
           "(event release_withdrawn, cause release_withdrawn); a store out of reach changes nothing.\n"
           "--releases-only refuses a firmware file: only --release may be flashed.\n"
           "\n"
           "Every flash attempt is recorded in the station journal (--journal) before its first\n"
           "frame and again when it ends, and shown as an \"attempt\" event with --json. A unit whose\n"
           "start cannot be recorded is not started (cause journal_failed). --report copies the\n"
           "journal into the line's PostgreSQL database in the background, and keeps a live row of\n"
           "each unit in progress there for the line's view; neither ever holds up a unit.\n"
           "Give the connection without its password: ~/.pgpass and PG* variables work as for psql.\n"
           "--ask-unit-id asks one unit at a time for its label, by port and adapter; the unit starts\n"
           "three seconds later, and until then \"undo\" on a line of its own takes the label back.\n"
           "\n"
           "Every switch can also come from a configuration file, one \"name = value\" a line\n"
           "(port = [COM1, COM2], yes = true): /etc/pellor/flash.conf, then\n"
           "$XDG_CONFIG_HOME/pellor/flash.conf (~/.config/pellor/flash.conf), then --config FILE;\n"
           "a later file wins, and the command line wins over them all.\n"
           "\n"
           "Exit status:\n"
           "  0    every unit succeeded\n"
           "  1    at least one unit failed, or fewer units answered than --expect-units\n"
           "  2    bad command line, or the power warning was not confirmed\n"
           "  3    the file was refused (missing, unreadable, empty, 4 GiB or more, wrong name,\n"
           "       not a regular file, or not the --sha256 given), or the release: the store holds\n"
           "       no such approved release, its bytes do not match its SHA-256, or the store cannot\n"
           "       be reached and the cache holds none\n"
           "  4    no port could be opened (or, with --all, none was found or answered)\n"
           "  5    the journal could not be opened: no unit was started; or the line's database\n"
           "       refused this station's own records (kept in the journal, set aside)\n"
           "  130  interrupted by Ctrl-C, SIGTERM or SIGHUP\n";
}

// Leaves Options unset, which is how the caller knows not to start a run; the message is meant for
// standard error and the status is 2. Whatever the parse had already stored in its own
// FlashOptions is dropped.
ParseOutcome Bad(std::string message) {
    ParseOutcome outcome;
    outcome.Status = ExitBadUsage;
    outcome.Error = std::move(message);
    return outcome;
}

// A version as the V reply carries it: decimal, or hexadecimal after 0x.
std::optional<uint32_t> VersionNumber(std::string text) {
    // from_chars does not accept a 0x prefix itself, so it is cut off and the base switched:
    // "0x7B" becomes "7B" in base 16, which is 123. A bare "0x" is too short for this branch and
    // then fails as decimal, because reading stops at the 'x'.
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.erase(0, 2);
        base = 16;
    }
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The whole text must have been used up: "1.23" stops at the dot and is refused, although
    // --release takes a version in that form. "4294967296" is one more than 32 bits hold and comes
    // back as an out-of-range error.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The station's configuration files that exist, the administrator's first,
// so that a later one wins. PELLOR_FLASH_SYSTEM_CONFIG, for tests only,
// stands for /etc/pellor/flash.conf.
std::vector<std::string> DefaultConfigFiles() {
    // When the variable is set but empty, the empty candidate is dropped below, so no system-wide
    // file is read at all.
    const char* system = std::getenv("PELLOR_FLASH_SYSTEM_CONFIG");
    std::vector<std::string> candidates = {system != nullptr ? system : "/etc/pellor/flash.conf"};
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    // XDG_CONFIG_HOME counts only as an absolute path; a relative or empty one falls through to
    // HOME. Once it is accepted, HOME is not tried, even if there is no flash.conf under it.
    if (configHome != nullptr && configHome[0] == '/')
        candidates.push_back(std::string(configHome) + "/pellor/flash.conf");
    else if (home != nullptr && home[0] != '\0')
        candidates.push_back(std::string(home) + "/.config/pellor/flash.conf");
    std::vector<std::string> found;
    for (const std::string& candidate : candidates) {
        // With an error code is_regular_file does not throw, so a path that cannot be examined
        // simply counts as absent. That matters for files nobody asked for by name: a missing one
        // must not stop the run.
        std::error_code error;
        if (!candidate.empty() && std::filesystem::is_regular_file(candidate, error))
            found.push_back(candidate);
    }
    return found;
}

// A decimal number from lowest to highest, and nothing else.
std::optional<int> WholeNumber(const std::string& text, int lowest, int highest) {
    // from_chars skips no blanks and reports overflow, and the end check refuses leftovers: "30s"
    // reads 30 but stops at the 's', so it gives nothing, as do "" and "1.5". Both bounds are
    // themselves allowed.
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < lowest || value > highest)
        return std::nullopt;
    return value;
}

// '\r' is among the blanks so that a file with Windows line ends reads the same. getline has
// already taken the '\n' off.
std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    // Text of nothing but blanks has to leave here, since substr would throw with npos as its
    // start.
    if (first == std::string::npos) return {};
    // For " port \r" the first kept character is at 1 and the last at 4, so the length is 4 - 1 +
    // 1 = 4, which gives "port".
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The configuration files on the command line, in its order.
std::vector<std::string> ConfigFilesIn(const std::vector<std::string>& arguments) {
    // Knows both spellings, "--config FILE" and "--config=FILE". The caller passes the list with
    // the default files already in front, so those are covered as well.
    std::vector<std::string> files;
    for (size_t i = 0; i < arguments.size(); ++i) {
        // The extra ++i steps over the file's name so that it is not looked at as a switch. A
        // "--config" at the very end has no value and is passed over here; CLI11 refuses it during
        // the parse.
        if (arguments[i] == "--config" && i + 1 < arguments.size())
            files.push_back(arguments[++i]);
        else if (arguments[i].rfind("--config=", 0) == 0)
            files.push_back(arguments[i].substr(std::strlen("--config=")));
    }
    return files;
}

// The first name in a configuration file that is no switch, with the file
// and the line, found as CLI11 looks names up: CLI11 itself says only
// "INI was not able to parse prodcut". Empty when every name is known; a
// file that cannot be read is left to CLI11 to refuse.
std::string UnknownConfigName(const CLI::App& app, const std::vector<std::string>& files) {
    // Tries the long name, then a one-letter name such as p for -p, then the bare name, which is
    // how the positional FILE is registered. The app must therefore have all its options before
    // this runs.
    const auto known = [&app](const std::string& name) {
        return app.get_option_no_throw("--" + name) != nullptr ||
               (name.size() == 1 && app.get_option_no_throw("-" + name) != nullptr) ||
               app.get_option_no_throw(name) != nullptr;
    };
    for (const std::string& file : files) {
        std::ifstream in(FileSystemPath(file));
        std::string section;
        bool inArray = false;  // a [list] over several lines
        int number = 0;
        for (std::string line; std::getline(in, line);) {
            // Counted before anything is skipped, so blank lines, comments and the inner lines of
            // a list are included and the number matches what an editor shows.
            ++number;
            line = Trimmed(line);
            if (inArray) {
                // The empty test comes first because back() must not be called on an empty string.
                // A blank line inside a list leaves it open.
                inArray = line.empty() || line.back() != ']';
                continue;
            }
            // As CLI11 reads them: shorter lines mean nothing.
            if (line.size() < 3 || line.front() == '#' || line.front() == ';') continue;
            const size_t equals = line.find('=');
            if (line.front() == '[' && line.back() == ']') {
                // Names below a header get the section in front, so "product" under [station] is
                // looked up as "station.product", which no switch is called, and is reported.
                // [default], in any case, means no section.
                section = Trimmed(line.substr(1, line.size() - 2));
                std::string lower = section;
                for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                if (lower == "default") section.clear();
                continue;
            }
            // Without an '=' the position is npos and substr takes the whole line, so a lone word
            // is checked as a name too.
            std::string name = Trimmed(line.substr(0, equals));
            if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') &&
                name.back() == name.front())
                name = name.substr(1, name.size() - 2);
            if (!section.empty()) name = section + "." + name;
            if (!known(name))
                return file + ", line " + std::to_string(number) + ": unknown name \"" + name +
                       "\": a name is a switch's long name without its dashes, as in product = K15";
            // The value matters only for telling whether a list goes on. "port = [COM1," begins
            // with '[' and does not end with ']', so the next lines are skipped as values until
            // one ends in ']'. A comment after '#' is cut off first, as it would hide the closing
            // bracket.
            std::string value = equals == std::string::npos ? std::string() : line.substr(equals + 1);
            value = Trimmed(value.substr(0, value.find('#')));
            inArray = value.size() > 1 && value.front() == '[' && value.back() != ']';
        }
    }
    return {};
}

}  // namespace

// Two spellings of one port come out as the same "COM<n>", which the check for repeated ports
// relies on. The upper-cased copy serves the name test alone; a device path is compared as given,
// because its case counts.
std::optional<std::string> PortNameFor(const std::string& given) {
    std::string upper = given;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (const std::optional<int32_t> number = PortNumberFromName(upper))
        return "COM" + std::to_string(*number);
    // Text that is no port name and has no '/' cannot be a device path, so it ends here without a
    // walk through all the port numbers.
    if (given.find('/') == std::string::npos) return std::nullopt;
    // A device path: the port whose device is that same file. Compared by
    // the paths links lead to, as equivalent() refuses devices.
    std::error_code error;
    // If the path cannot be resolved, wanted is empty and the comparison by target below is
    // skipped; an exact match of the text can still succeed.
    const std::filesystem::path wanted = std::filesystem::canonical(given, error);
    for (int32_t number = FirstPortNumber; number <= LastPortNumber; ++number) {
        const std::optional<std::string> path = ResolvePortPath(number);
        // Numbers are tried upwards, so when two ports lead to the same device the lower number is
        // returned. A number without a device is passed over.
        if (!path) continue;
        if (*path == given) return "COM" + std::to_string(number);
        // The error is looked at after the call on the left of && has set it, so this order must
        // stay. canonical follows links at both ends: a link under another name still matches the
        // port that leads to the same device.
        if (!wanted.empty() && std::filesystem::canonical(*path, error) == wanted && !error)
            return "COM" + std::to_string(number);
    }
    return std::nullopt;
}

// The first row with the same simplified name wins. The index is the row in Products, the same
// value that FlashOptions::ProductIndex holds.
std::optional<int> ProductIndexFor(const std::string& name) {
    const std::string wanted = Simplified(name);
    for (size_t i = 0; i < Products.size(); ++i) {
        if (Simplified(std::string(Products[i].Name)) == wanted) return static_cast<int>(i);
    }
    return std::nullopt;
}

// Works in a fixed order: declare the switches, put the arguments together, check names in the
// configuration files, parse, refuse contradictions, then convert and store the values. Later
// steps lean on earlier ones: the release branch, for one, reads the ReportTo set further up. The
// first problem found is the one returned.
ParseOutcome ParseFlashOptions(int argc, const char* const* argv) {
    CLI::App app(Description, "pellor-flash");
    app.allow_config_extras(CLI::config_extras_mode::error);
    app.footer(Footer());
    app.get_formatter()->column_width(30);
    app.set_version_flag("--version", std::string("pellor-flash ") + PELLOR_VERSION);

    // CLI11 keeps references to these variables and writes to them during the parse, so they have
    // to live until it is over. Numbers are held as text so that WholeNumber and VersionNumber
    // decide what is valid and the message can repeat the input.
    std::string productName;
    std::vector<std::string> givenPorts;
    std::string file;
    std::string digest;
    std::string logDir;
    std::string timeoutText = "30";
    FlashOptions options;

    app.add_option("--product", productName, "The antenna product, as in the window's product list")
        ->option_text("NAME");
    // One value per --port: otherwise "--port COM3 image.bin" could take the image as a second
    // port. TakeAll keeps the values of repeated switches instead of refusing them or keeping one.
    CLI::Option* ports = app.add_option("-p,--port", givenPorts,
                                        "A port to flash, COM<n> or its device; repeat for more units")
                             ->option_text("PORT")
                             ->allow_extra_args(false)
                             ->expected(1)
                             ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_flag("--all", options.AllPorts,
                 "Every port the scan finds that answers Connect Antenna within a few seconds; with --watch, "
                 "also those present at the start");
    app.add_flag("--watch", options.Watch, "Station mode: flash each port as it appears, until Ctrl-C");
    bool list = false;
    bool query = false;
    app.add_flag("--list", list, "List the ports found and their devices, then exit");
    app.add_flag("--query", query, "Connect and print each unit's firmware version; no download");
    CLI::Option* digestOption =
        app.add_option("--sha256", digest, "Refuse the file (status 3) unless its SHA-256 is this")
            ->option_text("HEX");
    app.add_flag("-y,--yes", options.AssumeYes, "Confirm the power warning without asking");
    app.add_flag("--json", options.Json, "JSON Lines on standard output, one object per event");
    app.add_option("--timeout", timeoutText, "Fail a unit after this long without a valid reply (default 30)")
        ->option_text("SECONDS");
    std::string expectText;
    CLI::Option* expectOption =
        app.add_option("--expect-units", expectText,
                       "Fail the run (status 1) unless at least this many units answer Connect Antenna")
            ->option_text("N");
    app.add_option("--log-dir", logDir, "Write one log per unit and a summary of the run into this folder")
        ->option_text("DIR");
    CLI::Option* journalOption =
        app.add_option("--journal", options.JournalPath,
                       "The station journal (default $XDG_STATE_HOME/pellor/journal.sqlite3)")
            ->option_text("PATH");
    // The default comes from FlashOptions and goes through the same range check as a typed value.
    std::string keepDaysText = std::to_string(options.JournalKeepDays);
    app.add_option("--journal-keep-days", keepDaysText,
                   "Prune attempts the line's database has that ended more than this many days ago from the "
                   "journal, at the start and daily (default 400; 0 never)")
        ->option_text("N");
    std::string reportTo;
    CLI::Option* reportOption =
        app.add_option("--report", reportTo, "Copy the journal into the line's PostgreSQL database")
            ->option_text("CONNINFO");
    app.add_option("--station", options.Station,
                   "The station's name in the records (default: the host's name)")
        ->option_text("NAME");
    std::string operatorName;
    CLI::Option* operatorOption =
        app.add_option("--operator", operatorName, "Who runs the station, for the records")
            ->option_text("NAME");
    std::string unitId;
    CLI::Option* unitIdOption =
        app.add_option("--unit-id", unitId, "The unit's label, for the record (one --port only)")
            ->option_text("ID");
    app.add_flag("--ask-unit-id", options.AskUnitId,
                 "With --watch: ask for each new unit's label (a barcode scanner types it) first");
    bool verifyVersion = false;
    // The '!' makes the second name store false in the same variable. Either name raises the
    // option's count, so the count tells whether one was given and the variable which one.
    CLI::Option* verifyOption =
        app.add_flag("--verify-version,!--no-verify-version", verifyVersion,
                     "After the upgrade, ask the unit its version again: it must be --expect-version's "
                     "(or the release's; on by default with --release)");
    std::string expectVersionText;
    CLI::Option* expectVersionOption =
        app.add_option("--expect-version", expectVersionText,
                       "The version the unit must report after the upgrade (implies --verify-version)")
            ->option_text("N");
    std::string release;
    CLI::Option* releaseOption =
        app.add_option("--release", release,
                       "Flash the product's latest approved release from the line's store, or that version")
            ->option_text("PRODUCT[@VERSION]");
    std::string store;
    CLI::Option* storeOption =
        app.add_option("--store", store, "Where --release fetches from (default: the --report database)")
            ->option_text("CONNINFO");
    app.add_flag("--releases-only", options.ReleasesOnly,
                 "Refuse a firmware file: this station flashes approved releases only");
    CLI::Option* fileOption = app.add_option("FILE", file, "The firmware image");
    app.set_config("--config", "",
                   "Read switches from this file, after the station's own configuration files")
        ->option_text("FILE")
        ->allow_extra_args(false)
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);

    // The default files go before the command line's --config: CLI11 lets
    // the last file given win, and the command line over every file.
    std::vector<std::string> arguments;
    // These are passed as if typed, so the name check and CLI11 treat them just like a --config
    // from the command line.
    for (const std::string& path : DefaultConfigFiles()) {
        arguments.push_back("--config");
        arguments.push_back(path);
    }
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    // The pointers are collected once arguments has stopped growing. Adding a string later could
    // move the others and leave these pointers dangling.
    std::vector<const char*> pointers = {argv[0]};
    for (const std::string& argument : arguments) pointers.push_back(argument.c_str());

    // Has to come after the last add_option, or a valid name would be taken for unknown, and
    // before the parse, or CLI11's shorter message would come first.
    if (const std::string unknown = UnknownConfigName(app, ConfigFilesIn(arguments)); !unknown.empty())
        return Bad(unknown);
    // Help and version requests are thrown by CLI11 as kinds of ParseError, so their handlers must
    // stand before the general one. They return a text with status 0 and no options: print it and
    // start nothing.
    try {
        app.parse(static_cast<int>(pointers.size()), pointers.data());
    } catch (const CLI::CallForHelp&) {
        ParseOutcome outcome;
        outcome.Output = app.help();
        return outcome;
    } catch (const CLI::CallForVersion& version) {
        ParseOutcome outcome;
        outcome.Output = std::string(version.what()) + "\n";
        return outcome;
    } catch (const CLI::ParseError& error) {
        return Bad(std::string(error.what()) + "\nRun with --help for more information.");
    }

    // Checked here rather than declared to CLI11, which would crowd --help.
    const bool havePorts = ports->count() > 0;
    const bool haveFile = fileOption->count() > 0;
    if (list && (havePorts || options.AllPorts || options.Watch || query || haveFile ||
                 digestOption->count() > 0 || releaseOption->count() > 0))
        return Bad("--list takes no port, --all, --watch, --query, --sha256, --release or file");
    if (options.Watch && havePorts) return Bad("--watch finds its ports itself: leave out --port");
    if (options.AllPorts && havePorts) return Bad("--all finds its ports itself: leave out --port");
    if (query && (haveFile || digestOption->count() > 0))
        return Bad("--query downloads nothing: leave out the file");

    if (expectOption->count() > 0 && (list || options.Watch))
        return Bad("--expect-units counts the units of one run: leave out --list and --watch");

    // Exactly one --port is needed: two would put the same label on two units, and with none there
    // is no telling which unit it belongs to.
    if (unitIdOption->count() > 0 && (ports->count() != 1 || options.AllPorts || options.Watch))
        return Bad("--unit-id labels one unit: give exactly one --port (with --watch, use --ask-unit-id)");
    if (options.AskUnitId && !options.Watch)
        return Bad("--ask-unit-id asks for each unit --watch finds: add --watch, or give --unit-id");
    // size() counts bytes, not characters, so a label with accented letters reaches the limit
    // sooner. 2048 bytes pass, 2049 do not.
    if (unitId.size() > UnitIdMaxBytes)
        return Bad("--unit-id takes at most " + std::to_string(UnitIdMaxBytes) +
                   " bytes, the longest label the line's view can find");
    // Decided by whether the switch was given, not by whether the text is empty, so the optional
    // fields stay unset when it was left out.
    if (unitIdOption->count() > 0) options.UnitId = unitId;
    if (operatorOption->count() > 0) options.Operator = operatorName;
    if (reportOption->count() > 0) {
        if (reportTo.empty()) return Bad("--report takes the line's database: a libpq connection string");
        options.ReportTo = reportTo;
    }
    const bool releasing = releaseOption->count() > 0;
    // Three cases come out of the count and the value: asked for, switched off, or not mentioned.
    // The last leaves both false, so that --release can apply its own default.
    const bool verifyAsked = verifyOption->count() > 0 && verifyVersion;
    options.VerifyOff = verifyOption->count() > 0 && !verifyVersion;
    if ((verifyAsked || expectVersionOption->count() > 0) && (list || query))
        return Bad("--verify-version checks a download: leave out --list and --query");
    if (options.VerifyOff && expectVersionOption->count() > 0)
        return Bad("--no-verify-version and --expect-version contradict each other: leave out one");
    // A release brings the version to compare with; a loose image does not, so there the number
    // has to come from --expect-version.
    if (verifyAsked && expectVersionOption->count() == 0 && !releasing)
        return Bad("--verify-version needs the version to compare with: add --expect-version N");
    if (expectVersionOption->count() > 0) {
        // "123" and "0x7B" both store 123 here. Setting VerifyVersion is what turns the check on,
        // which is why --expect-version needs no --verify-version beside it.
        options.VerifyVersion = VersionNumber(expectVersionText);
        if (!options.VerifyVersion)
            return Bad(
                "--expect-version takes the version the V reply carries, a whole number from 0 to "
                "4294967295 (or 0x0 to 0xFFFFFFFF): " +
                expectVersionText);
    }
    if (journalOption->count() > 0 && options.JournalPath.empty())
        return Bad("--journal takes the journal file's path");
    const std::optional<int> keepDays = WholeNumber(keepDaysText, 0, LongestJournalKeepDays);
    if (!keepDays)
        return Bad("--journal-keep-days takes a whole number of days from 0 (never prune) to " +
                   std::to_string(LongestJournalKeepDays) + ": " + keepDaysText);
    options.JournalKeepDays = *keepDays;

    // --list together with --query was refused above, so the order of these two tests decides
    // nothing.
    options.Mode = list ? FlashMode::List : query ? FlashMode::Query : FlashMode::Flash;
    const std::optional<int> timeoutSeconds = WholeNumber(timeoutText, 1, LongestTimeoutSeconds);
    if (!timeoutSeconds)
        return Bad("--timeout takes a whole number of seconds from 1 to " +
                   std::to_string(LongestTimeoutSeconds) + ": " + timeoutText);
    options.Timeout = std::chrono::seconds(*timeoutSeconds);
    if (expectOption->count() > 0) {
        // One unit takes one port, so more units than the highest port number could never answer.
        options.ExpectUnits = WholeNumber(expectText, 1, LastPortNumber);
        if (!options.ExpectUnits)
            return Bad("--expect-units takes a whole number of units from 1 to " +
                       std::to_string(LastPortNumber) + ": " + expectText);
    }
    if (!logDir.empty()) options.LogDir = logDir;
    // Listing needs no product, port or image, so it leaves before those are demanded. The number
    // checks above have still been applied to it.
    if (options.Mode == FlashMode::List) return {options, ExitSucceeded, {}, {}};

    if (releasing) {
        if (query || haveFile)
            return Bad("--release brings its own image: leave out " +
                       std::string(query ? "--query" : "FILE"));
        if (release.empty()) return Bad("--release takes a product, or PRODUCT@VERSION");
        if (storeOption->count() > 0 && store.empty())
            return Bad("--store takes the line's database: a libpq connection string");
        // ReportTo was filled in above, so --report alone is enough here. This test also
        // guarantees that the *options.ReportTo below holds a value when no --store was given.
        if (storeOption->count() == 0 && !options.ReportTo)
            return Bad("--release fetches from the line's store: add --store CONNINFO or --report CONNINFO");
        options.Release = release;
        options.ReleaseStore = storeOption->count() > 0 ? store : *options.ReportTo;
    } else if (storeOption->count() > 0) {
        return Bad("--store names where releases come from: add --release PRODUCT");
    } else if (options.ReleasesOnly && !query) {
        return Bad(
            "this station flashes approved releases only (--releases-only): give --release PRODUCT "
            "instead of a file");
    }

    // With --release the product is the release's; one given must agree.
    if (productName.empty() && !releasing)
        return Bad("--product is required; the products are " + ProductList());
    // When --release comes without --product, this is skipped and ProductIndex leaves here still
    // at -1. When both are given, the row is recorded but not compared with the release in this
    // function.
    if (!productName.empty()) {
        const std::optional<int> product = ProductIndexFor(productName);
        if (!product)
            return Bad(FlashText(TextFlashUnknownProduct) + productName + FlashText(TextFlashProducts) +
                       ProductList());
        options.ProductIndex = *product;
    }

    // Repeats are found on the resolved name: if COM3 leads to /dev/ttyUSB0, giving both is
    // refused, and the message adds "(COM3)" after the path to show why. Two entries for one port
    // would mean two units on one line.
    for (const std::string& given : givenPorts) {
        const std::optional<std::string> name = PortNameFor(given);
        if (!name) return Bad(FlashText(TextFlashBadPort) + given + FlashText(TextFlashBadPortHint));
        if (std::find(options.Ports.begin(), options.Ports.end(), *name) != options.Ports.end())
            return Bad(FlashText(TextFlashPortTwice) + given + (given == *name ? "" : " (" + *name + ")"));
        options.Ports.push_back(*name);
    }
    // This holds for --query as well as for a download: without --all or --watch at least one port
    // has to be named.
    if (options.Ports.empty() && !options.AllPorts && !options.Watch) return Bad(FlashText(TextFlashNoPort));

    // A query leaves ImagePath empty because it loads nothing, and a release because its image has
    // not been fetched yet.
    if (options.Mode == FlashMode::Flash && !releasing) {
        if (file.empty()) return Bad("FILE is required: the firmware image to load");
        options.ImagePath = file;
    }
    if (digestOption->count() > 0) {
        if (!IsSha256Hex(digest)) return Bad(FlashText(TextFlashBadDigest) + digest);
        // Folded so that ExpectedSha256 keeps its promise of lower-case digits and a digest pasted
        // in capitals compares equal as plain text.
        for (char& c : digest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        options.ExpectedSha256 = digest;
    }
    // With Options set the caller goes ahead; the status is 0 and both texts are empty.
    return {options, ExitSucceeded, {}, {}};
}

}  // namespace pellor::flash
