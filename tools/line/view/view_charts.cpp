/*
 * Builds two charts as SVG strings by appending elements to one text. Both take the same path:
 * Open starts the element, ScaleTop picks a round maximum, Axes draws the grid for it, and the
 * data is scaled to that same maximum before the closing tag is added. Bars, lines and ticks agree
 * only while they share the plot area's constants and that one top value.
 */
#include "view_charts.h"

#include <algorithm>
#include <cstdio>

#include "markup.h"
#include "utc_text.h"
#include "view_texts.h"

namespace pellor::line::view {
namespace {

constexpr int Width = 760;
constexpr int Height = 340;
constexpr int Left = 56;
constexpr int Right = 56;
constexpr int Top = 16;
constexpr int Bottom = 110;  // room for the causes' slanted names
// The plot area is 648 by 214 units, from x 56 to 704 and from y 16 to 230. SVG's y grows
// downwards, so zero lies at Top + PlotHeight and heights are subtracted from it.
constexpr int PlotWidth = Width - Left - Right;
constexpr int PlotHeight = Height - Top - Bottom;
// As many series classes as the style sheet colours; more stations repeat them.
constexpr size_t SeriesColours = 8;

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// A round top for the scale: 1, 2 or 5 times a power of ten.
uint64_t ScaleTop(uint64_t largest) {
    // Tries 1, 2, 5, then 10, 20, 50 and so on, and takes the first that reaches largest: 7 gives
    // 10, 23 gives 50. Zero gives 1, which keeps the charts from dividing by zero.
    uint64_t step = 1;
    for (;;) {
        for (const uint64_t factor : {1u, 2u, 5u})
            if (step * factor >= largest) return std::max<uint64_t>(step * factor, 1);
        step *= 10;
    }
}

// Leaves the svg element open; the callers append the closing tag wherever they return. A viewBox
// without width or height leaves the drawn size to the page.
std::string Open(const char* chartClass, const std::string& label) {
    return std::string("<svg class=\"") + chartClass +
           "\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + std::to_string(Width) + " " +
           std::to_string(Height) + "\" role=\"img\" aria-label=\"" + Escaped(label) + "\">";
}

// Counts are whole: the scale's steps are too, four or five of them where
// the top allows, else one per unit.
std::string Axes(uint64_t top) {
    // steps divides top exactly, so the tick numbers stay whole: 20 gives 0, 5, 10, 15, 20, while
    // 50 is no multiple of 4 and goes up in tens. A top of 1 or 2 gets one line per unit.
    const uint64_t steps = top % 4 == 0 ? 4 : top % 5 == 0 ? 5 : top;
    std::string svg = "<g class=\"axes\">";
    for (uint64_t i = 0; i <= steps; ++i) {
        const double y = Top + PlotHeight - PlotHeight * static_cast<double>(i) / static_cast<double>(steps);
        svg += "<line class=\"grid\" x1=\"" + std::to_string(Left) + "\" x2=\"" +
               std::to_string(Left + PlotWidth) + "\" y1=\"" + Number(y) + "\" y2=\"" + Number(y) + "\"/>";
        svg += "<text class=\"tick\" x=\"" + std::to_string(Left - 6) + "\" y=\"" + Number(y + 4) +
               "\" text-anchor=\"end\">" + WholeNumber(static_cast<double>(top / steps * i)) + "</text>";
    }
    return svg + "</g>";
}

}  // namespace

std::string ParetoChart(const std::vector<CauseCount>& causes, uint64_t failures, Language language) {
    std::string svg = Open("pareto", ViewTextIn(TextFailureCauses, language));
    uint64_t total = 0;
    uint64_t largest = 0;
    for (const CauseCount& cause : causes) {
        total += cause.Failures;
        largest = std::max(largest, cause.Failures);
    }
    // Causes left out of the list still count in the share: with 30 and 10 shown of 50 failures,
    // the line ends at 80 %. Taking the larger number also keeps the share from passing 100 % if
    // failures is below the sum.
    total = std::max(total, failures);
    const uint64_t top = ScaleTop(largest);
    svg += Axes(top);
    // The cumulative share's own scale, on the right.
    for (int i = 0; i <= 4; ++i)
        svg += "<text class=\"tick share\" x=\"" + std::to_string(Left + PlotWidth + 6) + "\" y=\"" +
               Number(Top + PlotHeight - PlotHeight * i / 4.0 + 4) + "\">" + std::to_string(25 * i) +
               " %</text>";
    // Without causes the slot width would divide by zero, and without failures the share would;
    // the bare axes are returned instead.
    if (causes.empty() || total == 0) return svg + "</svg>";
    const double slot = static_cast<double>(PlotWidth) / static_cast<double>(causes.size());
    std::string points;
    uint64_t running = 0;
    for (size_t i = 0; i < causes.size(); ++i) {
        const CauseCount& cause = causes[i];
        const double height = PlotHeight * static_cast<double>(cause.Failures) / static_cast<double>(top);
        const double x = Left + slot * static_cast<double>(i);
        const std::string name = cause.Cause.empty() ? "-" : cause.Cause;
        svg += "<g class=\"cause\" data-cause=\"" + Escaped(name) + "\"><title>" + Escaped(name) + ": " +
               std::to_string(cause.Failures) + "</title><rect class=\"bar\" x=\"" + Number(x + slot * 0.15) +
               "\" y=\"" + Number(Top + PlotHeight - height) + "\" width=\"" + Number(slot * 0.7) +
               "\" height=\"" + Number(height) + "\"/>";
        const double labelX = x + slot / 2;
        const double labelY = Top + PlotHeight + 12;
        // The label ends under the middle of its bar and turns about that point, so its text rises
        // from the lower left out of the bottom margin.
        svg += "<text class=\"label\" x=\"" + Number(labelX) + "\" y=\"" + Number(labelY) +
               "\" text-anchor=\"end\" transform=\"rotate(-35 " + Number(labelX) + " " + Number(labelY) +
               ")\">" + Escaped(Shortened(name, 28)) + "</text></g>";
        running += cause.Failures;
        const double shareY =
            Top + PlotHeight - PlotHeight * static_cast<double>(running) / static_cast<double>(total);
        points += (points.empty() ? "" : " ") + Number(labelX) + "," + Number(shareY);
    }
    svg += "<polyline class=\"cumulative\" fill=\"none\" points=\"" + points + "\"><title>" +
           Escaped(ViewTextIn(TextCumulativeShare, language)) + "</title></polyline>";
    return svg + "</svg>";
}

std::string ThroughputChart(const ThroughputReport& report, Language language) {
    std::string svg = Open("throughput", ViewTextIn(TextThroughputHeading, language));
    uint64_t largest = 0;
    for (const auto& station : report.Stations)
        for (const uint64_t count : station.PerHour) largest = std::max(largest, count);
    const uint64_t top = ScaleTop(largest);
    svg += Axes(top);
    // 24 hours across 648 units give slots of 27. Points and hour labels sit in the middle of a
    // slot, so hour 0 is at x 69.5.
    const double slot = static_cast<double>(PlotWidth) / ThroughputReport::Hours;
    svg += "<g class=\"hours\">";
    for (int hour = 0; hour < ThroughputReport::Hours; hour += 2) {
        // Taking the hour from index 11 rests on UtcText writing a ten-character date and one
        // separator before it.
        const std::string iso = records::UtcText(report.Start + std::chrono::hours(hour));
        svg += "<text class=\"tick\" x=\"" + Number(Left + slot * (hour + 0.5)) + "\" y=\"" +
               std::to_string(Top + PlotHeight + 16) + "\" text-anchor=\"middle\">" + iso.substr(11, 2) +
               "</text>";
    }
    svg += "<text class=\"axis-name\" x=\"" + std::to_string(Left + PlotWidth / 2) + "\" y=\"" +
           std::to_string(Top + PlotHeight + 34) + "\" text-anchor=\"middle\">" +
           Escaped(ViewTextIn(TextHour, language)) + " (UTC)</text></g>";
    for (size_t s = 0; s < report.Stations.size(); ++s) {
        const auto& station = report.Stations[s];
        // The class is on the group that also holds the legend entry, so one style rule can colour
        // line, points and key. The ninth station gets series-0 again.
        const std::string series = "series-" + std::to_string(s % SeriesColours);
        std::string points;
        svg += "<g class=\"station " + series + "\" data-station=\"" + Escaped(station.Name) + "\">";
        for (size_t hour = 0; hour < station.PerHour.size(); ++hour) {
            const double x = Left + slot * (static_cast<double>(hour) + 0.5);
            const double y =
                Top + PlotHeight -
                PlotHeight * static_cast<double>(station.PerHour[hour]) / static_cast<double>(top);
            points += (points.empty() ? "" : " ") + Number(x) + "," + Number(y);
            svg += "<circle cx=\"" + Number(x) + "\" cy=\"" + Number(y) + "\" r=\"3\"><title>" +
                   Escaped(station.Name) + ": " + std::to_string(station.PerHour[hour]) + "</title></circle>";
        }
        svg += "<polyline fill=\"none\" points=\"" + points + "\"/>";
        // The legend under the hours.
        const int legendX = Left + static_cast<int>(s % 5) * (PlotWidth / 5);
        // Five entries to a row: the eighth station (s = 7) lands in the third column of the
        // second row, at x 314, y 302.
        const int legendY = Top + PlotHeight + 56 + static_cast<int>(s / 5) * 16;
        svg += "<rect class=\"key\" x=\"" + std::to_string(legendX) + "\" y=\"" +
               std::to_string(legendY - 9) + "\" width=\"10\" height=\"10\"/><text class=\"legend\" x=\"" +
               std::to_string(legendX + 14) + "\" y=\"" + std::to_string(legendY) + "\">" +
               Escaped(Shortened(station.Name, 20)) + "</text></g>";
    }
    return svg + "</svg>";
}

}  // namespace pellor::line::view
