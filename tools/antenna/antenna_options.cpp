/*
 * Turns the command-line words into an AntennaOptions value, or into an error message, a help
 * request or a version request. ParseAntennaOptions walks the words once, handling help, version
 * and the plain flags itself, and stores text values directly. The remaining switches are looked
 * up in the NumberSwitches table, which supplies their limits and the field to set. The first
 * problem or help or version request ends the walk, so later words are not examined; the one rule
 * spanning two switches is checked after it.
 */
#include "antenna_options.h"

#include <charconv>
#include <functional>

namespace pellor {
namespace {

// AntennaUsage repeats the limits 255, 24 and 3600 as plain text, so a change to one of those
// constants needs the same change there. The error messages take their limits from the table and
// follow by themselves.
constexpr uint32_t MaxNoiseBytes = 4096;
constexpr uint32_t MaxSplitPieces = 24;  // one byte per piece at most
constexpr uint32_t MaxBaudRate = 4000000;
constexpr uint32_t MaxPortNumber = 255;
constexpr uint32_t MaxRestartSilence = 3600;

// Accepts the whole text or nothing: signs, spaces and trailing characters are refused, and so is
// a value beyond 32 bits such as 4294967296. A leading zero does not mean octal, so "010" is 10.
std::optional<uint32_t> ParseNumber(std::string_view text) {
    int base = 10;
    // from_chars does not skip a 0x prefix, so it is cut off here: "0x10000" becomes "10000" in
    // base 16, which is 65536. A bare "0x" is too short for this branch and fails as decimal,
    // because parsing stops at the 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    uint32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, base);
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    return value;
}

// Both limits are inclusive and are checked before Store runs, so Store can convert without checks
// of its own, as --com does when it narrows to int32_t.
struct NumberSwitch {
    std::string_view Name;
    uint32_t Minimum;
    uint32_t Maximum;
    std::function<void(AntennaOptions&, uint32_t)> Store;
};

// The table is built on the first call and shared afterwards. A new numeric switch needs a row
// here and a line in AntennaUsage, but no change to the parser.
const std::vector<NumberSwitch>& NumberSwitches() {
    static const std::vector<NumberSwitch> switches = {
        {"--com", 1, MaxPortNumber,
         [](AntennaOptions& o, uint32_t v) { o.PortNumber = static_cast<int32_t>(v); }},
        {"--firmware-version", 0, UINT32_MAX, [](AntennaOptions& o, uint32_t v) { o.FirmwareVersion = v; }},
        {"--version-after", 0, UINT32_MAX, [](AntennaOptions& o, uint32_t v) { o.VersionAfter = v; }},
        {"--restart-silence", 0, MaxRestartSilence,
         [](AntennaOptions& o, uint32_t v) { o.RestartSilenceSeconds = v; }},
        {"--baud", 1, MaxBaudRate, [](AntennaOptions& o, uint32_t v) { o.BaudRate = v; }},
        {"--drop-every", 1, UINT32_MAX, [](AntennaOptions& o, uint32_t v) { o.DropEvery = v; }},
        {"--fail-every", 1, UINT32_MAX, [](AntennaOptions& o, uint32_t v) { o.FailEvery = v; }},
        {"--corrupt-every", 1, UINT32_MAX, [](AntennaOptions& o, uint32_t v) { o.CorruptEvery = v; }},
        {"--noise", 0, MaxNoiseBytes, [](AntennaOptions& o, uint32_t v) { o.NoiseBytes = v; }},
        {"--split", 1, MaxSplitPieces, [](AntennaOptions& o, uint32_t v) { o.SplitPieces = v; }},
        {"--stray-hash-every", 1, UINT32_MAX, [](AntennaOptions& o, uint32_t v) { o.StrayHashEvery = v; }},
        {"--silent-first", 0, UINT32_MAX, [](AntennaOptions& o, uint32_t v) { o.SilentFirst = v; }},
        {"--hang-up-after", 1, UINT32_MAX, [](AntennaOptions& o, uint32_t v) { o.HangUpAfter = v; }},
    };
    return switches;
}

ParsedOptions Bad(std::string message) {
    ParsedOptions parsed;
    parsed.Error = std::move(message);
    return parsed;
}

}  // namespace

ParsedOptions ParseAntennaOptions(const std::vector<std::string_view>& args) {
    AntennaOptions options;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string_view name = args[i];
        std::optional<std::string_view> value;
        // Splits at the first '=', so "--image=a=b" has the value "a=b". "--image=" yields a value
        // that is present but empty, which is different from having none and does not make the
        // parser take the next word.
        if (const size_t equals = name.find('=');
            name.starts_with("--") && equals != std::string_view::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
        }
        if (name == "-h" || name == "--help") {
            ParsedOptions parsed;
            parsed.HelpWanted = true;
            return parsed;
        }
        // Alone it shows the program's version; with a value it is the
        // version the unit reports, as --firmware-version.
        const bool versionHasValue =
            value.has_value() || (i + 1 < args.size() && !args[i + 1].starts_with('-'));
        // Renaming is enough, because the value is still unread and the table lookup below handles
        // it. "--version 5" and "--version=5" set the reported version to 5, while "--version
        // --once" shows the program's version.
        if (name == "--version" && versionHasValue) {
            name = "--firmware-version";
        } else if (name == "--version") {
            ParsedOptions parsed;
            parsed.VersionWanted = true;
            return parsed;
        }
        if (name == "--once" || name == "--keep-old-version") {
            if (value) return Bad(std::string(name) + " takes no value");
            (name == "--once" ? options.Once : options.KeepOldVersion) = true;
            continue;
        }
        const bool takesText = name == "--ports-dir" || name == "--image" || name == "--timing";
        const NumberSwitch* number = nullptr;
        for (const NumberSwitch& candidate : NumberSwitches()) {
            if (candidate.Name == name) number = &candidate;
        }
        // Must come before a value is taken from the next word: that step advances i, and args[i]
        // would then name the value instead of the switch. Words that are not switches at all end
        // up here too.
        if (!takesText && number == nullptr) return Bad("unknown switch " + std::string(args[i]));
        if (!value) {
            if (i + 1 >= args.size()) return Bad(std::string(name) + " needs a value");
            // Advancing i keeps the loop from reading the value as a switch. The word is taken
            // even if it starts with '-', so "--com --once" fails as a bad number.
            value = args[++i];
        }
        if (takesText) {
            if (value->empty()) return Bad(std::string(name) + " needs a non-empty value");
            // The last branch can only be --timing, since takesText admits just these three names.
            // A repeated switch overwrites the earlier value.
            std::optional<std::string>& text = name == "--ports-dir" ? options.PortsDir
                                               : name == "--image"   ? options.ImagePath
                                                                     : options.TimingPath;
            text = std::string(*value);
            continue;
        }
        const std::optional<uint32_t> parsed = ParseNumber(*value);
        // number is not null here, because text switches have already continued and unknown names
        // have returned. The empty result is tested first, so *parsed is read only when it exists.
        // "--split 25" is refused with the range 1 to 24 in the message.
        if (!parsed || *parsed < number->Minimum || *parsed > number->Maximum) {
            return Bad(std::string(name) + " takes a whole number from " + std::to_string(number->Minimum) +
                       " to " + std::to_string(number->Maximum) + ", not '" + std::string(*value) + "'");
        }
        number->Store(options, *parsed);
    }
    // The link path DIR/COM<n> needs both parts. Checking after the loop lets the two switches
    // come in either order.
    if (options.PortsDir.has_value() != options.PortNumber.has_value())
        return Bad("--ports-dir and --com go together");
    ParsedOptions parsed;
    parsed.Options = options;
    return parsed;
}

std::string AntennaUsage() {
    // The raw string starts right after the parenthesis, so no blank line is printed first. It
    // ends at the first closing parenthesis followed directly by a double quote, so the text must
    // not contain that pair.
    return R"(Usage: pellor-antenna [switches]

A stand-in for an antenna on a pseudo-terminal. It prints the terminal's path
on its first line, then one line for every frame it receives, and answers as
an antenna does: F to a frame with a bad checksum, S to CONNECT, V to
QUERY_VERSION, C to ANNOUNCE_LENGTH, D n to DATA_BLOCK n, E to END_OF_IMAGE.
It runs until interrupted.

Where the host finds it:
  --ports-dir DIR         link the terminal as DIR/COM<n>; point the host's
                          PELLOR_PORTS_DIR at DIR
  --com N                 the n of that link, 1 to 255

What it answers:
  --firmware-version V, --version V
                          the version its V replies carry (default 0x10000)
  --version-after V       the version its V replies carry once it has taken a
                          complete image (default: unchanged)
  --restart-silence S     after taking a complete image, answer nothing for S
                          seconds while it reprograms, 0 to 3600 (default 0)
  --keep-old-version      a fault: take the image but keep reporting the old
                          version, whatever --version-after says
  --image FILE            write each complete image received to FILE
  --once                  exit after one complete image has been answered;
                          the host then sees the line hang up
  --timing FILE           write to FILE, for every reply the host answered, a
                          line with the reply's letter, the nanoseconds from
                          its last byte written to the first byte of the next
                          frame received, and the nanoseconds by which that
                          last byte went out later than the paced line would
                          have delivered it (0 unpaced)

Line and faults (N counts frames, or replies, from 1):
  --baud RATE             pace the line at RATE baud, 10 bits per byte each
                          way, so an exchange takes as long as on a real line
  --drop-every N          send no reply to every Nth frame (it is acted on)
  --fail-every N          answer F to every Nth frame (it is not acted on)
  --corrupt-every N       corrupt the CRC of every Nth reply sent
  --noise N               send N noise bytes, never '#', before every reply
  --split N               send every reply in N pieces, 1 to 24
  --stray-hash-every N    send a lone '#' just before every Nth reply; the
                          host still finds the reply that follows it
  --silent-first N        ignore the first N frames
  --hang-up-after N       hang up on receiving frame N, unanswered, and exit

  -h, --help              show this text
  --version               show the version (with no value after it)

Numbers are decimal, or hexadecimal after 0x. A switch takes its value as the
next word or after '='. Exit status: 0 when done, 1 when the terminal or the
link cannot be made, 2 for a bad command line.
)";
}

}  // namespace pellor
