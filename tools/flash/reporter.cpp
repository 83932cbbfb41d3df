/*
 * Turns unit events, notes about the run and its totals into terminal, plain or JSON output.
 * Event, Note and the release methods build either a JSON object for WriteJson or a text line for
 * Permanent. On a terminal, Live keeps a block of lines at the bottom, and Permanent erases it,
 * prints its line and draws the block again. LiveLines must match what is on the screen, because
 * its size tells EraseLive how far to move up. Nothing here takes a lock.
 */
#include "reporter.h"

#include <nlohmann/json.hpp>

#include <cstdio>

#include "flash_texts.h"
#include "text_ids.h"
#include "text_table.h"
#include "time_text.h"
#include "update_events.h"
#include "window_services.h"

namespace pellor::flash {
namespace {

using Json = nlohmann::ordered_json;

// Ended leaves the switch and shares the final return with values outside the enum. There is no
// default, so a compiler can warn when a new kind is not handled.
const char* EventName(EventKind kind) {
    switch (kind) {
        case EventKind::Opened:
            return "opened";
        case EventKind::Connected:
            return "connected";
        case EventKind::Version:
            return "version";
        case EventKind::Download:
            return "download";
        case EventKind::Progress:
            return "progress";
        case EventKind::Notice:
            return "log";
        case EventKind::Upgrading:
            return "upgrading";
        case EventKind::Ended:
            break;
    }
    return "result";
}

// None reads as skipped too, so a unit that never got a result still has a text.
int ResultTextNumber(UnitResult result) {
    switch (result) {
        case UnitResult::Succeeded:
            return TextFlashSucceeded;
        case UnitResult::Failed:
            return TextFlashFailed;
        case UnitResult::Stopped:
            return TextFlashStopped;
        case UnitResult::Skipped:
        case UnitResult::None:
            break;
    }
    return TextFlashSkipped;
}

// The button whose step the unit is in, as the window labels it.
std::string StepText(UnitStep step) {
    // Downloading has no text here because Live shows ProgressText for it as soon as the total is
    // known; until then its line holds the port alone.
    switch (step) {
        case UnitStep::Opening:
            return Text(static_cast<int>(ControlId::OpenComm));
        case UnitStep::Connecting:
            return Text(static_cast<int>(ControlId::ConnectAntenna));
        case UnitStep::QueryingVersion:
        case UnitStep::Verifying:
            return Text(static_cast<int>(ControlId::GetFirmwareVersion));
        case UnitStep::Upgrading:
            return Text(TextDownloadComplete);
        case UnitStep::Downloading:
        case UnitStep::Ended:
            break;
    }
    return {};
}

// Bytes per second since the download started; over the whole download
// once the unit confirmed it, however short it was.
double RateOf(const UnitFigures& figures, Clock::time_point now) {
    // A default time_point stands for a download that has not ended.
    const bool ended = figures.DownloadEnded != Clock::time_point{};
    const double seconds =
        std::chrono::duration<double>((ended ? figures.DownloadEnded : now) - figures.DownloadStarted)
            .count();
    if (ended) return seconds > 0 ? figures.Bytes / seconds : 0.0;
    // While the download runs, its first 50 ms count as no rate, since so short a time gives wild
    // figures: 4096 bytes after 10 ms would read as 400 KiB/s. ProgressText then leaves out the
    // time left as well.
    return seconds > 0.05 ? figures.Bytes / seconds : 0.0;
}

std::string Fixed(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Display columns of UTF-8 text: the CJK texts take two each.
int DisplayColumns(const std::string& text, size_t end) {
    int columns = 0;
    for (size_t i = 0; i < end; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Bytes of the form 10xxxxxx continue a character that has already been counted.
        if ((byte & 0xC0) == 0x80) continue;
        // A lead byte from 0xE0 up starts a sequence of three or four bytes, taken as wide: "é"
        // (C3 A9) counts one, "中" (E4 B8 AD) two. Narrow characters in that range also count two,
        // which makes Fit cut early rather than late.
        columns += byte >= 0xE0 ? 2 : 1;
    }
    return columns;
}

}  // namespace

std::string ProgressText(const UnitFigures& figures, Clock::time_point now) {
    // Multiplied in 64 bits, as a 32-bit product would overflow from 42,949,673 bytes on. The
    // division rounds down, so 1048575 of 1048576 shows 99% and 100% waits for the last byte.
    const uint32_t percent =
        figures.Total == 0 ? 0 : static_cast<uint32_t>(uint64_t{figures.Bytes} * 100 / figures.Total);
    const double rate = RateOf(figures, now);
    std::string text = std::to_string(percent) + "%  " + std::to_string(figures.Bytes) + "/" +
                       std::to_string(figures.Total) + Text(TextBytes) + "  " + Fixed(rate / 1024.0, 1) +
                       " KiB/s";
    // A rate of 0 would divide by zero, and Bytes above Total would wrap the unsigned subtraction.
    if (rate > 0 && figures.Bytes < figures.Total) {
        // Rounded to the nearest second: 950000 bytes left at 10240 a second is 92.8 s, so 93,
        // shown as 1:33.
        const auto left = static_cast<uint64_t>((figures.Total - figures.Bytes) / rate + 0.5);
        char clock[32];
        std::snprintf(clock, sizeof clock, "%llu:%02llu", static_cast<unsigned long long>(left / 60),
                      static_cast<unsigned long long>(left % 60));
        text += std::string("  ") + clock + FlashText(TextFlashLeft);
    }
    text += "  " + FlashText(TextFlashResends) + std::to_string(figures.Resends) + "  " +
            FlashText(TextFlashFReplies) + std::to_string(figures.FReplies);
    return text;
}

std::string VersionShown(uint32_t version) {
    return VersionText(version) + " (" + std::to_string(version) + ")";
}

std::string ResultText(const UnitLabel& label, const UnitFigures& figures) {
    std::string text = label.Port + ": " + FlashText(ResultTextNumber(figures.Result));
    if (!figures.Error.empty()) text += " - " + figures.Error;
    // A unit with no download size, such as one that was only queried, gets no byte count.
    if (figures.Total > 0)
        text += ", " + std::to_string(figures.Bytes) + "/" + std::to_string(figures.Total) + Text(TextBytes);
    if (figures.Version) text += ", " + Text(TextVersion) + VersionShown(*figures.Version);
    if (!label.Sha256.empty() && figures.Result != UnitResult::Skipped) text += ", sha256 " + label.Sha256;
    return text;
}

Reporter::Reporter(std::ostream& out, std::ostream& err, OutputStyle style, std::optional<int> columns)
    : Out(out), Err(err), Style(style), Columns(columns) {}

// Flushed line by line, so a program reading the pipe sees each event as it happens. The line must
// hold no raw line break; dump without indentation ensures that, as it escapes those inside
// strings.
void Reporter::WriteJson(const std::string& line) { Out << line << '\n' << std::flush; }

void Reporter::Permanent(const std::string& line) {
    // With two live lines the cursor goes up two, the new line takes the place of the first, and
    // both are drawn again below it. The new line may wrap freely, because only the live lines are
    // counted when erasing.
    if (Style == OutputStyle::Terminal) {
        EraseLive();
        Out << line << '\n';
        for (const std::string& live : LiveLines) Out << live << '\n';
        Out << std::flush;
    } else {
        Out << line << '\n' << std::flush;
    }
}

void Reporter::EraseLive() {
    // Needed because terminals take a count of 0 as 1, which would wipe the last permanent line.
    // LiveLines itself is left as it is, so the caller must redraw or replace it.
    if (LiveLines.empty()) return;
    // Up to the first live line, then clear to the end of the screen.
    Out << "\x1b[" << LiveLines.size() << "F\x1b[J";
}

// Cuts a live line to stay under the terminal's width, leaving the last column free. Without a
// known width the line is returned whole.
std::string Reporter::Fit(const std::string& line) const {
    // A line that wrapped would break the count of lines to redraw.
    if (!Columns || DisplayColumns(line, line.size()) < *Columns) return line;
    size_t end = 0;
    while (end < line.size()) {
        // Moves on by whole characters, so the cut cannot split a UTF-8 sequence.
        size_t next = end + 1;
        while (next < line.size() && (static_cast<unsigned char>(line[next]) & 0xC0) == 0x80) ++next;
        // At a width of 5, "中中中" measures 2, 4 and 6 columns, so two characters are kept.
        if (DisplayColumns(line, next) >= *Columns) break;
        end = next;
    }
    return line.substr(0, end);
}

void Reporter::Note(const std::string& text, const char* jsonEvent, const std::string& port,
                    const std::optional<std::string>& unitId) {
    const WallClock::time_point now = WallClock::now();
    if (Style == OutputStyle::Json) {
        // The list of key and value pairs becomes an object, and ordered_json writes keys in the
        // order they were added. The port and the unit id go to JSON only, so a text that needs
        // them must name them itself.
        Json object = {{"event", jsonEvent}, {"time", UtcText(now)}};
        if (!port.empty()) object["port"] = port;
        if (unitId) object["unit_id"] = *unitId;
        object["text"] = text;
        // A label is whatever the scanner typed, not always UTF-8.
        WriteJson(object.dump(-1, ' ', false, Json::error_handler_t::replace));
        return;
    }
    Permanent(ClockText(now) + " " + text);
}

void Reporter::Attempt(const std::string& json, const UnitLabel& label) {
    if (Style != OutputStyle::Json) return;
    Json object = {{"event", "attempt"}, {"port", label.Port}, {"time", UtcText(WallClock::now())}};
    // With exceptions off, text that does not parse gives a discarded value. It is no object, so
    // the event still goes out with its first three keys.
    const Json record = Json::parse(json, nullptr, false);
    if (record.is_object())
        for (const auto& [key, value] : record.items()) object[key] = value;
    WriteJson(object.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void Reporter::Release(const std::string& label, const std::string& sha256,
                       const std::optional<std::string>& cacheReason) {
    // Built once for all styles; JSON carries it as "text" beside the separate values.
    const std::string text = cacheReason
                                 ? FlashText(TextFlashReleaseFromCache) + *cacheReason +
                                       FlashText(TextFlashReleaseCached) + label + ", sha256 " + sha256
                                 : FlashText(TextFlashRelease) + label + ", sha256 " + sha256;
    if (Style == OutputStyle::Json) {
        // Both cache keys are present either way: "store_problem" is null when the release came
        // from the store.
        WriteJson(Json({{"event", "release"},
                        {"time", UtcText(WallClock::now())},
                        {"release", label},
                        {"sha256", sha256},
                        {"from_cache", cacheReason.has_value()},
                        {"store_problem", cacheReason ? Json(*cacheReason) : Json(nullptr)},
                        {"text", text}})
                      .dump(-1, ' ', false, Json::error_handler_t::replace));
        return;
    }
    Permanent(ClockText(WallClock::now()) + " " + text);
}

void Reporter::ReleaseNote(const std::string& text, const char* jsonEvent, const std::string& label,
                           const std::optional<std::string>& sha256) {
    if (Style != OutputStyle::Json) {
        // The label is not printed in this style, so the text has to name the release.
        Permanent(ClockText(WallClock::now()) + " " + text);
        return;
    }
    Json object = {{"event", jsonEvent}, {"time", UtcText(WallClock::now())}, {"release", label}};
    if (sha256) object["sha256"] = *sha256;
    object["text"] = text;
    WriteJson(object.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void Reporter::Error(const std::string& text) {
    if (Style == OutputStyle::Json)
        WriteJson(Json({{"event", "error"}, {"time", UtcText(WallClock::now())}, {"error", text}}).dump());
    // The live block goes first, as the error may land on the same screen; drawn again afterwards,
    // it matches LiveLines once more.
    if (Style == OutputStyle::Terminal) EraseLive();
    Err << "pellor-flash: " << text << std::endl;
    if (Style == OutputStyle::Terminal) {
        for (const std::string& live : LiveLines) Out << live << '\n';
        Out << std::flush;
    }
}

void Reporter::Event(const UnitEvent& event, const UnitLabel& label) {
    const UnitFigures& figures = event.Figures;
    if (Style == OutputStyle::Json) {
        Json object = {{"event", EventName(event.Kind)}, {"port", label.Port}, {"time", UtcText(event.At)}};
        // Each kind adds its own keys to the three common ones.
        switch (event.Kind) {
            case EventKind::Opened:
                object["device"] = label.Device;
                object["text"] = event.Text;
                break;
            case EventKind::Connected:
            case EventKind::Notice:
                object["text"] = event.Text;
                object["resends"] = figures.Resends;
                object["f_replies"] = figures.FReplies;
                break;
            case EventKind::Version:
                // An unknown version is an empty string here, while its number is left out
                // altogether.
                object["version"] = figures.Version ? VersionText(*figures.Version) : std::string();
                if (figures.Version) object["version_number"] = *figures.Version;
                break;
            case EventKind::Download:
                object["total"] = figures.Total;
                object["sha256"] = label.Sha256;
                break;
            case EventKind::Progress:
            case EventKind::Upgrading:
                object["bytes"] = figures.Bytes;
                object["total"] = figures.Total;
                // Whole bytes per second, rounded: 11468.8 becomes 11469. Once the download has
                // ended, RateOf gives the rate over all of it, so Upgrading events repeat a steady
                // figure.
                object["rate"] = static_cast<uint64_t>(RateOf(figures, Clock::now()) + 0.5);
                object["resends"] = figures.Resends;
                object["f_replies"] = figures.FReplies;
                break;
            case EventKind::Ended:
                object["device"] = label.Device;
                object["result"] = ResultKey(figures.Result);
                object["bytes"] = figures.Bytes;
                object["total"] = figures.Total;
                object["resends"] = figures.Resends;
                object["f_replies"] = figures.FReplies;
                object["version"] = figures.Version ? VersionText(*figures.Version) : std::string();
                if (figures.Version) object["version_number"] = *figures.Version;
                if (figures.VersionAfter) {
                    object["version_after"] = VersionText(*figures.VersionAfter);
                    object["version_after_number"] = *figures.VersionAfter;
                }
                object["sha256"] = label.Sha256;
                if (!figures.Cause.empty()) object["cause"] = figures.Cause;
                if (!figures.Error.empty()) object["error"] = figures.Error;
                object["start"] = UtcText(figures.Began);
                object["end"] = UtcText(figures.Ended);
                break;
        }
        WriteJson(object.dump());
        return;
    }
    if (event.Kind == EventKind::Ended) {
        // The unit's live line is drawn again below its result and goes with the next Live call
        // that no longer lists the unit.
        Permanent(ResultText(label, figures));
        return;
    }
    // On a terminal the live line shows the rest.
    if (Style == OutputStyle::Terminal && event.Kind != EventKind::Notice) return;
    // Progress is worded from the figures at the time of printing, the other kinds carry their own
    // text.
    const std::string what =
        event.Kind == EventKind::Progress ? ProgressText(figures, Clock::now()) : event.Text;
    Permanent(ClockText(event.At) + " " + label.Port + " " + what);
}

// Takes the whole set of running units each time: one that is left out disappears from the screen.
void Reporter::Live(const std::vector<std::pair<UnitLabel, UnitFigures>>& running) {
    if (Style != OutputStyle::Terminal) return;
    const Clock::time_point now = Clock::now();
    std::vector<std::string> lines;
    for (const auto& [label, figures] : running) {
        const std::string state = figures.Step == UnitStep::Downloading && figures.Total > 0
                                      ? ProgressText(figures, now)
                                      : StepText(figures.Step);
        lines.push_back(Fit(label.Port + "  " + state));
    }
    // An unchanged block is not redrawn, which avoids flicker when Live is called often.
    if (lines == LiveLines) return;
    EraseLive();
    // Replaced only after EraseLive, which needs the old count: going from three lines to two, it
    // must move up three.
    LiveLines = std::move(lines);
    for (const std::string& live : LiveLines) Out << live << '\n';
    Out << std::flush;
}

// The number of units that answered and the exit status appear in JSON only.
void Reporter::Summary(const RunTally& tally, int status) {
    if (Style == OutputStyle::Json) {
        WriteJson(Json({{"event", "summary"},
                        {"time", UtcText(WallClock::now())},
                        {"succeeded", tally.Succeeded},
                        {"failed", tally.Failed},
                        {"stopped", tally.Stopped},
                        {"skipped", tally.Skipped},
                        {"failed_ports", tally.FailedPorts},
                        {"skipped_ports", tally.SkippedPorts},
                        {"answered", tally.Answered},
                        {"status", status}})
                      .dump());
        return;
    }
    // " (COM2, COM5)" after a count, naming the ports.
    const auto named = [](const std::vector<std::string>& ports) {
        std::string text;
        for (const std::string& port : ports) text += (text.empty() ? " (" : ", ") + port;
        // No ports give an empty text, so the count stands without brackets.
        return text.empty() ? text : text + ")";
    };
    // Does nothing in the plain style, where Live never fills LiveLines. Clearing the list keeps a
    // later permanent line from bringing the old block back.
    EraseLive();
    LiveLines.clear();
    Out << FlashText(TextFlashSummary) << FlashText(TextFlashSucceeded) << ' ' << tally.Succeeded << ", "
        << FlashText(TextFlashFailed) << ' ' << tally.Failed << named(tally.FailedPorts) << ", "
        << FlashText(TextFlashStopped) << ' ' << tally.Stopped << ", " << FlashText(TextFlashSkipped) << ' '
        << tally.Skipped << named(tally.SkippedPorts) << std::endl;
}

void Reporter::ListedPort(const std::string& port, const std::string& device) {
    if (Style == OutputStyle::Json) {
        WriteJson(Json({{"event", "port"}, {"port", port}, {"device", device}}).dump());
        return;
    }
    // Port and device are split by a tab, with no text from the table, so scripts can read the
    // list in any language.
    Out << port << '\t' << device << '\n' << std::flush;
}

}  // namespace pellor::flash
