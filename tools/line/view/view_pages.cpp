/*
 * Builds the view's HTML pages as complete strings from values the caller has already read. Each
 * public function assembles a body from the row and table helpers, then hands it to Page, which
 * adds the head, the navigation and the heading. Record text is escaped where it enters the
 * markup, so Cell and Page take finished markup and must not be given raw values. The row helpers
 * and the HeaderRow lists above them have to keep the same column order. The line page also
 * carries data attributes with the words its script needs.
 */
#include "view_pages.h"

#include <algorithm>
#include <initializer_list>

#include "language_choice.h"
#include "markup.h"
#include "products.h"
#include "update_events.h"
#include "view_charts.h"
#include "view_json.h"
#include "view_texts.h"

namespace pellor::line::view {
namespace {

using records::AttemptRecord;

// Page is compared with the name given to the page builder to mark the current link, Path is the
// link's target, and Text is the number of a view text.
struct NavEntry {
    const char* Page;
    const char* Path;
    int Text;
};
constexpr NavEntry Nav[] = {
    {"line", "/line", TextNavLine},
    {"yield", "/yield", TextNavYield},
    {"throughput", "/throughput", TextNavThroughput},
    {"unit", "/unit", TextNavUnit},
    {"releases", "/releases", TextNavReleases},
};

// The page around body; bodyAttributes go on <body> as they are (already escaped).
std::string Page(const char* page, int heading, const std::string& body, Language language,
                 const std::string& bodyAttributes = "") {
    // Translated words are escaped like data, so one that holds an ampersand or an angle bracket
    // cannot break the markup.
    const auto text = [language](int number) { return Escaped(ViewTextIn(number, language)); };
    std::string html = std::string("<!DOCTYPE html>\n<html lang=\"") + LanguageTag(language) +
                       "\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
                       text(heading) + " · " + text(TextTitle) +
                       "</title>\n<link rel=\"icon\" href=\"/favicon.ico\" type=\"image/svg+xml\">\n"
                       "<link rel=\"stylesheet\" href=\"/static/view.css\">\n"
                       "<script src=\"/static/view.js\" defer></script>\n</head>\n<body data-page=\"" +
                       page + "\"" + bodyAttributes + ">\n<header>\n<p class=\"site\">" + text(TextTitle) +
                       "</p>\n<nav class=\"pages\">";
    for (const NavEntry& entry : Nav) {
        html += std::string("<a href=\"") + entry.Path + "\"";
        // The string_view makes this a comparison of characters, not of pointers. A name outside
        // Nav, such as "unavailable", leaves no link marked.
        if (std::string_view(entry.Page) == page) html += " aria-current=\"page\"";
        html += ">" + text(entry.Text) + "</a>";
    }
    html +=
        "</nav>\n</header>\n<main>\n<h1>" + text(heading) + "</h1>\n" + body + "</main>\n</body>\n</html>\n";
    return html;
}

// The content goes in unchanged so that a cell can hold elements such as a time or a progress bar;
// the caller escapes plain text first.
std::string Cell(const char* cellClass, const std::string& escapedContent) {
    return std::string("<td class=\"") + cellClass + "\">" + escapedContent + "</td>";
}

std::string HeaderRow(std::initializer_list<int> texts, Language language) {
    std::string row = "<thead><tr>";
    for (const int number : texts) row += "<th>" + Escaped(ViewTextIn(number, language)) + "</th>";
    return row + "</tr></thead>";
}

// The result is ready for Cell and must not be escaped again. Only a missing value gives a dash;
// an empty string that is present gives an empty cell.
std::string OrDash(const std::optional<std::string>& text) { return text ? Escaped(*text) : "-"; }

// Tests whether a version is there, not its value, so version 0 is still written out as a version.
std::string VersionCell(const std::optional<uint32_t>& version) {
    return version ? Escaped(pellor::VersionText(*version)) : "-";
}

std::string UnitRow(const LiveUnit& unit, Language language) {
    // From here on state is markup, since the silent note may add a span; it therefore goes to
    // Cell without another Escaped.
    std::string state = Escaped(StateText(unit.State, language));
    if (unit.Silent)
        state +=
            " <span class=\"silent-note\">" + Escaped(ViewTextIn(TextStationSilent, language)) + "</span>";
    const std::string done = std::to_string(unit.BlocksDone);
    const std::string total = std::to_string(unit.BlocksTotal);
    // data-state keeps the untranslated key while the cell shows translated words, so script and
    // styles can match one value whatever the language. data-attempt-id tells apart two units that
    // follow each other on the same port.
    return "<tr class=\"unit\" data-port=\"" + Escaped(unit.Port) + "\" data-state=\"" + Escaped(unit.State) +
           "\" data-silent=\"" + (unit.Silent ? "true" : "false") + "\" data-attempt-id=\"" +
           Escaped(unit.AttemptId) + "\">" + Cell("port", Escaped(unit.Port)) +
           Cell("unit-id", OrDash(unit.UnitId)) + Cell("product", Escaped(unit.Product)) +
           Cell("state", state) +
           Cell("progress", "<progress class=\"unit-progress\" value=\"" + done + "\" max=\"" + total +
                                "\"></progress> <span class=\"blocks\">" + done + "/" + total + "</span>") +
           Cell("rate", unit.BytesPerSecond ? Escaped(WholeNumber(*unit.BytesPerSecond) +
                                                      ViewTextIn(TextBytesPerSecond, language))
                                            : "-") +
           Cell("resends", std::to_string(unit.Resends)) + Cell("f-replies", std::to_string(unit.FReplies)) +
           Cell("since", TimeElement(unit.StateSince)) + "</tr>";
}

// The result key is used twice: as it is in data-result, and translated by ResultText in the cell.
// Cause is the visible text and CauseText goes into the title, which browsers show on hover.
std::string ResultRow(const AttemptRecord& attempt, Language language) {
    const std::string result(records::ResultKey(attempt.Result));
    return "<tr class=\"attempt\" data-result=\"" + Escaped(result) + "\" data-attempt-id=\"" +
           Escaped(attempt.AttemptId) + "\">" + Cell("started", TimeElement(attempt.Started)) +
           Cell("port", Escaped(attempt.Port)) + Cell("unit-id", OrDash(attempt.UnitId)) +
           Cell("product", Escaped(attempt.Product)) + Cell("result", Escaped(ResultText(result, language))) +
           "<td class=\"cause\" title=\"" + Escaped(attempt.CauseText) + "\">" + Escaped(attempt.Cause) +
           "</td></tr>";
}

// Both tables are written even without rows, with their headings and an empty tbody. The first
// heading list has nine entries and must follow UnitRow's cells; the second has six and follows
// ResultRow. A column added on one side alone would put the others under the wrong heading.
std::string StationSection(const StationNow& station, Language language) {
    std::string html = "<section class=\"station\" data-station=\"" + Escaped(station.Station) + "\">\n<h2>" +
                       Escaped(station.Station) + "</h2>\n<table class=\"units\"><caption>" +
                       Escaped(ViewTextIn(TextUnitsInProgress, language)) + "</caption>" +
                       HeaderRow({TextPort, TextUnit, TextProduct, TextState, TextProgress, TextRate,
                                  TextResends, TextFReplies, TextSince},
                                 language) +
                       "<tbody>";
    for (const LiveUnit& unit : station.Units) html += UnitRow(unit, language);
    html += "</tbody></table>\n<table class=\"last-results\"><caption>" +
            Escaped(ViewTextIn(TextLastResults, language)) + "</caption>" +
            HeaderRow({TextStarted, TextPort, TextUnit, TextProduct, TextResult, TextCause}, language) +
            "<tbody>";
    for (const AttemptRecord& attempt : station.LastResults) html += ResultRow(attempt, language);
    return html + "</tbody></table>\n</section>\n";
}

// The words the page's script needs to draw rows it receives later.
std::string ScriptTexts(Language language) {
    // The state keys are the values listed at LiveUnit::State. A new state needs an entry here
    // too, or the script receives no word for it.
    nlohmann::json texts = nlohmann::json::object();
    for (const char* state : {"connecting", "downloading", "confirming", "upgrading", "verifying"})
        texts["states"][state] = StateText(state, language);
    for (const char* result : {"succeeded", "failed", "stopped", "interrupted"})
        texts["results"][result] = ResultText(result, language);
    const std::pair<const char*, int> words[] = {
        {"silent", TextStationSilent},
        {"unitsInProgress", TextUnitsInProgress},
        {"lastResults", TextLastResults},
        {"bytesPerSecond", TextBytesPerSecond},
        {"port", TextPort},
        {"unit", TextUnit},
        {"product", TextProduct},
        {"state", TextState},
        {"progress", TextProgress},
        {"rate", TextRate},
        {"resends", TextResends},
        {"fReplies", TextFReplies},
        {"since", TextSince},
        {"started", TextStarted},
        {"result", TextResult},
        {"cause", TextCause},
        {"noStation", TextNoStation},
    };
    for (const auto& [key, number] : words) texts[key] = ViewTextIn(number, language);
    // The JSON goes into an attribute, so its quotes have to be escaped; the browser undoes that
    // when the attribute is read.
    return Escaped(JsonText(texts));
}

// The products in the product list's order, then any other the records name.
std::vector<YieldRow> InProductOrder(std::vector<YieldRow> rows) {
    // rows is the function's own copy, because matches are erased from it. What is left has no
    // place in the product list and goes last, in the order it came. With A and B listed and rows
    // for B and Z, the result is A with zeros, then B, then Z.
    std::vector<YieldRow> ordered;
    for (const Product& product : Products) {
        const auto found = std::find_if(rows.begin(), rows.end(),
                                        [&product](const YieldRow& row) { return row.Key == product.Name; });
        // A listed product without attempts still gets a row, so it shows as zero units instead of
        // vanishing from the table.
        if (found == rows.end()) {
            ordered.push_back(YieldRow{std::string(product.Name), 0, 0, 0});
        } else {
            ordered.push_back(*found);
            rows.erase(found);
        }
    }
    ordered.insert(ordered.end(), rows.begin(), rows.end());
    return ordered;
}

std::string YieldTable(const char* tableClass, int keyHeading, const std::vector<YieldRow>& rows,
                       Language language) {
    std::string html = std::string("<table class=\"") + tableClass + "\">" +
                       HeaderRow({keyHeading, TextUnits, TextFirstPassYield, TextFinalYield}, language) +
                       "<tbody>";
    for (const YieldRow& row : rows) {
        // Both yields are shares of the row's units. No units gives a dash rather than a division
        // by zero; 45 of 50 puts the count (45/50) after the percentage.
        const auto share = [&row](uint64_t part) {
            return row.Units == 0 ? std::string("-")
                                  : Escaped(Percent(part, row.Units)) + " <span class=\"count\">(" +
                                        std::to_string(part) + "/" + std::to_string(row.Units) + ")</span>";
        };
        html += "<tr class=\"yield\" data-key=\"" + Escaped(row.Key) + "\"><th scope=\"row\">" +
                Escaped(row.Key) + "</th>" + Cell("units", std::to_string(row.Units)) +
                Cell("first-pass", share(row.FirstPass)) + Cell("final", share(row.FinalPass)) + "</tr>";
    }
    return html + "</tbody></table>\n";
}

// Writes twelve cells in the order of UnitPage's heading list. An overlap shows in two ways:
// data-overlap on the row for styles, and a warning sign before the start time for the reader. An
// attempt without an end gets a dash. The adapter cell falls back to UsbIdentity when ById is
// empty, and its title holds UsbIdentity either way.
std::string AttemptRow(const AttemptRecord& attempt, bool overlapping, Language language) {
    const std::string result(records::ResultKey(attempt.Result));
    return "<tr class=\"attempt\" data-result=\"" + Escaped(result) + "\" data-attempt-id=\"" +
           Escaped(attempt.AttemptId) + "\"" + (overlapping ? " data-overlap=\"true\"" : "") + ">" +
           Cell("started", (overlapping ? "⚠ " : "") + TimeElement(attempt.Started)) +
           Cell("ended", attempt.Ended ? TimeElement(*attempt.Ended) : "-") +
           Cell("station", Escaped(attempt.Station)) + Cell("port", Escaped(attempt.Port)) +
           Cell("unit-id", OrDash(attempt.UnitId)) + "<td class=\"adapter\" title=\"" +
           Escaped(attempt.UsbIdentity) + "\">" +
           Escaped(attempt.ById.empty() ? attempt.UsbIdentity : attempt.ById) + "</td>" +
           Cell("product", Escaped(attempt.Product)) + Cell("release", OrDash(attempt.Release)) +
           Cell("version-before", VersionCell(attempt.VersionBefore)) +
           Cell("version-after", VersionCell(attempt.VersionAfter)) +
           Cell("result", Escaped(ResultText(result, language))) + "<td class=\"cause\" title=\"" +
           Escaped(attempt.CauseText) + "\">" + Escaped(attempt.Cause) + "</td></tr>";
}

}  // namespace

// Without live rows the page opens with a note, and data-live tells the script the same. The
// stations' sections are still drawn, since their last results do not depend on live rows.
std::string LinePage(const LineNow& line, Language language) {
    std::string body;
    if (!line.LiveKnown)
        body += "<p class=\"source-note\">" + Escaped(ViewTextIn(TextLiveNeedsDatabase, language)) + "</p>\n";
    // This notice is in the page even when stations are listed, only hidden, so a script can
    // reveal it without building it.
    body += "<p class=\"empty\"" + std::string(line.Stations.empty() ? "" : " hidden") + ">" +
            Escaped(ViewTextIn(TextNoStation, language)) + "</p>\n<div class=\"stations\" id=\"stations\">\n";
    for (const StationNow& station : line.Stations) body += StationSection(station, language);
    body += "</div>\n";
    // The attributes begin with a space because Page appends them directly after the closing quote
    // of data-page. ScriptTexts is escaped already; a second pass would leave the script with
    // entities instead of JSON.
    return Page("line", TextNavLine, body, language,
                std::string(" data-live=\"") + (line.LiveKnown ? "true" : "false") + "\" data-texts=\"" +
                    ScriptTexts(language) + "\"");
}

std::string YieldPage(const YieldQuery& query, const YieldReport& report, Language language) {
    const auto text = [language](int number) { return Escaped(ViewTextIn(number, language)); };
    // The form is filled from the query, so the chosen day and times stay visible with their
    // result. Missing minutes leave the time fields empty. The line below the form shows the
    // limits in query.Span as the caller passed them; nothing is worked out from the fields here.
    std::string body =
        "<form class=\"yield-period\" method=\"get\" action=\"/yield\"><label>" + text(TextDay) +
        " <input type=\"date\" name=\"day\" value=\"" + DayText(query.Day) + "\" required></label> <label>" +
        text(TextFrom) + " <input type=\"time\" name=\"from\" value=\"" +
        (query.FromMinute ? MinuteText(*query.FromMinute) : "") + "\"></label> <label>" + text(TextTo) +
        " <input type=\"time\" name=\"to\" value=\"" + (query.ToMinute ? MinuteText(*query.ToMinute) : "") +
        "\"></label> <button type=\"submit\">" + text(TextShow) + "</button></form>\n<p class=\"period\">" +
        UtcTimeElement(query.Span.From) + " – " + UtcTimeElement(query.Span.To) + "</p>\n<p class=\"note\">" +
        text(TextYieldNote) + "</p>\n";
    // Only the notice depends on this. The tables follow either way, and the product table still
    // lists the known products with zero units.
    if (report.ByStation.empty()) body += "<p class=\"empty\">" + text(TextNoAttemptsInPeriod) + "</p>\n";
    // The stations keep the order they came in, while the products are rearranged in a copy, so
    // the report itself is unchanged.
    body += "<h2>" + text(TextByStation) + "</h2>\n" +
            YieldTable("yield-by-station", TextStation, report.ByStation, language) + "<h2>" +
            text(TextByProduct) + "</h2>\n" +
            YieldTable("yield-by-product", TextProduct, InProductOrder(report.ByProduct), language) + "<h2>" +
            text(TextFailureCauses) + "</h2>\n";
    if (report.Causes.empty()) body += "<p class=\"empty\">" + text(TextNoFailures) + "</p>\n";
    // The chart needs report.Failures besides the causes: the list may leave some out, and the
    // cumulative line is a share of the full count. The table then gives the bars' numbers as
    // text.
    body += "<figure>" + ParetoChart(report.Causes, report.Failures, language) +
            "</figure>\n<table class=\"causes\">" + HeaderRow({TextCause, TextFailures}, language) +
            "<tbody>";
    // An empty cause becomes a dash just as in the chart, so a row and its bar carry the same
    // name.
    for (const CauseCount& cause : report.Causes)
        body += "<tr class=\"cause\"><th scope=\"row\">" + Escaped(cause.Cause.empty() ? "-" : cause.Cause) +
                "</th>" + Cell("failures", std::to_string(cause.Failures)) + "</tr>";
    body += "</tbody></table>\n";
    return Page("yield", TextYieldHeading, body, language);
}

std::string ThroughputPage(const ThroughputReport& report, Language language) {
    const auto text = [language](int number) { return Escaped(ViewTextIn(number, language)); };
    // The second time is the end of the last hour column, 24 hours after Start.
    std::string body = "<p class=\"period\">" + UtcTimeElement(report.Start) + " – " +
                       UtcTimeElement(report.Start + std::chrono::hours(ThroughputReport::Hours)) + "</p>\n";
    if (report.Stations.empty()) body += "<p class=\"empty\">" + text(TextNoThroughput) + "</p>\n";
    // The chart shows the single hours and the table their sum. Both go through report.Stations in
    // the same order, so the rows follow the chart's legend.
    body += "<figure>" + ThroughputChart(report, language) + "<figcaption>" + text(TextThroughputHeading) +
            "</figcaption></figure>\n<table class=\"throughput-totals\">" +
            HeaderRow({TextStation, TextTotal}, language) + "<tbody>";
    for (const auto& station : report.Stations) {
        uint64_t total = 0;
        for (const uint64_t count : station.PerHour) total += count;
        body += "<tr class=\"station\" data-station=\"" + Escaped(station.Name) + "\"><th scope=\"row\">" +
                Escaped(station.Name) + "</th>" + Cell("total", std::to_string(total)) + "</tr>";
    }
    body += "</tbody></table>\n";
    return Page("throughput", TextNavThroughput, body, language);
}

std::string UnitPage(const UnitQuery& query, const std::vector<AttemptRecord>& attempts, Language language) {
    const auto text = [language](int number) { return Escaped(ViewTextIn(number, language)); };
    // The searched text is written back into the field, escaped because it can hold quotes that
    // would end the value attribute.
    std::string body = "<form class=\"unit-search\" method=\"get\" action=\"/unit\" role=\"search\"><label>" +
                       text(TextUnitSearch) + " <input name=\"q\" type=\"search\" value=\"" +
                       Escaped(query.Text) + "\" maxlength=\"" + std::to_string(UnitQueryMaxBytes) +
                       "\" required autofocus></label> <button type=\"submit\">" + text(TextSearch) +
                       "</button></form>\n<p class=\"note\">" + text(TextUnitSearchHint) + "</p>\n";
    // Without a search the page is the form alone. A search that finds nothing quotes the text
    // back, so that a typing mistake can be seen.
    if (!query.Text.empty()) {
        if (attempts.empty()) {
            body +=
                "<p class=\"empty\">" + text(TextNoAttemptsFor) + "<q>" + Escaped(query.Text) + "</q></p>\n";
        } else {
            // One moment serves as now for the whole list, so attempts without an end are measured
            // to the same point. The result holds one flag per attempt at the same index, which
            // the row loop below relies on.
            const std::vector<bool> overlapping = OverlapElsewhere(attempts, records::UtcNow());
            // A single overlapping pair is enough for the alert above the table; the rows' own
            // marks then show which attempts are meant.
            if (std::find(overlapping.begin(), overlapping.end(), true) != overlapping.end())
                body += "<p class=\"duplicate-unit\" role=\"alert\">" + text(TextDuplicateUnit) + "</p>\n";
            body += "<h2>" + text(TextAttemptsFor) + "<q>" + Escaped(query.Text) +
                    "</q></h2>\n<table class=\"attempts\">" +
                    HeaderRow({TextStarted, TextEnded, TextAttemptStation, TextPort, TextUnit, TextAdapter,
                               TextProduct, TextRelease, TextVersionBefore, TextVersionAfter, TextResult,
                               TextCause},
                              language) +
                    "<tbody>";
            for (size_t at = 0; at < attempts.size(); ++at)
                body += AttemptRow(attempts[at], overlapping[at], language);
            body += "</tbody></table>\n";
        }
    }
    return Page("unit", TextNavUnit, body, language);
}

std::string ReleasesPage(const std::vector<ReleaseRow>& releases, bool fromJournal, Language language) {
    const auto text = [language](int number) { return Escaped(ViewTextIn(number, language)); };
    // fromJournal decides only about the note. Whether a state is known is settled row by row from
    // release.State.
    std::string body;
    if (fromJournal) body += "<p class=\"source-note\">" + text(TextReleasesFromJournal) + "</p>\n";
    if (releases.empty()) body += "<p class=\"empty\">" + text(TextNoReleases) + "</p>\n";
    body += "<table class=\"releases\">" +
            HeaderRow({TextRelease, TextProduct, TextVersion, TextReleaseState, TextAddedBy, TextApprovedBy,
                       TextUnitsFlashed},
                      language) +
            "<tbody>";
    for (const ReleaseRow& release : releases) {
        // A journal's release was approved when its station flashed it; what
        // it is now only the line's database knows.
        const std::string state = release.State.value_or("approved");
        // A missing state counts as approved in data-state but gets its own wording in the cell,
        // so a reader can tell it from a state that was read.
        const std::string stateText = release.State ? Escaped(ReleaseStateText(*release.State, language))
                                                    : text(TextApprovedWhenFlashed);
        // Nothing shows without a name: an empty one gives a dash even if a time is present. A
        // missing ApprovedBy is passed in as an empty string and so takes the same path.
        const auto who = [](const std::string& name, const std::optional<records::UtcMoment>& when) {
            if (name.empty()) return std::string("-");
            return Escaped(name) + (when ? " " + TimeElement(*when) : "");
        };
        // data-release-id is left out when the row has no Id, rather than written empty.
        body += "<tr class=\"release\" data-state=\"" + Escaped(state) + "\"" +
                (release.Id ? " data-release-id=\"" + std::to_string(*release.Id) + "\"" : "") + ">" +
                "<th scope=\"row\">" + Escaped(release.Label) + "</th>" +
                Cell("product", Escaped(release.Product)) + Cell("version", Escaped(release.VersionText)) +
                Cell("state", stateText) + Cell("added-by", who(release.AddedBy, release.AddedAt)) +
                Cell("approved-by", who(release.ApprovedBy.value_or(""), release.ApprovedAt)) +
                Cell("units-flashed", std::to_string(release.UnitsFlashed)) + "</tr>";
    }
    body += "</tbody></table>\n";
    return Page("releases", TextNavReleases, body, language);
}

std::string UnavailablePage(Language language) {
    // This name matches no entry in Nav, so no link is marked as current, yet the navigation is
    // still there to try another page.
    return Page("unavailable", TextRecordsUnavailable,
                "<p class=\"note\">" + Escaped(ViewTextIn(TextRecordsUnavailableNote, language)) + "</p>\n",
                language);
}

}  // namespace pellor::line::view
