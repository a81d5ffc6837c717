/*
 * Series are grouped into panels by the suffix of their names, and the panels are written as SVG
 * text, top to bottom, over one time axis. Scaling to a larger unit leaves the points as they are
 * and only sets the panel's divisor and label. A point whose y is NaN marks a pause, so code that
 * goes over points has to test isBreak first. svg draws the panels added so far, in that order;
 * titles, labels and names pass through escape on their way into the markup.
 */
#include "CSvgChart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>

#include "CUtf8.h"

namespace TargetAgent {
namespace HostTool {

namespace {
// Colours go by a series' position within its panel, so the eleventh series of a panel gets the
// first colour again.
const char* const kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd",
                                "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"};

std::string fixed(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string number(int value) { return std::to_string(value); }

// The part of a name after its last underscore ("kb" of "mem_total_kb"), or "".
std::string suffixOf(const std::string& name) {
    // An underscore at the very start or end does not separate a name from a suffix, so "_kb" and
    // "mem_" both give "".
    const size_t underscore = name.rfind('_');
    return underscore == std::string::npos || underscore == 0 || underscore + 1 == name.size()
               ? std::string()
               : name.substr(underscore + 1);
}

std::string line(const std::string& x1, const std::string& y1, const std::string& x2,
                 const std::string& y2, const std::string& attributes) {
    return "<line x1=\"" + x1 + "\" y1=\"" + y1 + "\" x2=\"" + x2 + "\" y2=\"" + y2 + "\" " +
           attributes + "/>\n";
}
}  // namespace

// The break sits halfway, at 3000 between 1000 and 5000, which keeps the points in x order.
CSvgChart::Point CSvgChart::breakBetween(double before, double after) {
    return {(before + after) / 2, std::numeric_limits<double>::quiet_NaN()};
}

// NaN is unequal even to itself, so a comparison with == could not find a break.
bool CSvgChart::isBreak(const Point& point) { return std::isnan(point.y); }

// The texts are kept as given and escaped on rendering; a title escaped beforehand would show its
// entities.
CSvgChart::CSvgChart(std::string title, std::string subtitle, CTimeAxis timeAxis)
    : mTitle(std::move(title)), mSubtitle(std::move(subtitle)), mTimeAxis(std::move(timeAxis)) {}

// Without panels the room of one is kept: 60 + 250 = 310, the same as with one panel.
int CSvgChart::height() const {
    return kHeaderHeight + kPanelHeight * static_cast<int>(std::max<size_t>(mPanels.size(), 1));
}

std::string CSvgChart::escape(const std::string& text) {
    std::string escaped;
    for (size_t pos = 0; pos < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[pos]);
        // XML 1.0 does not allow most control characters, even escaped. Tab and newline become
        // spaces so that the words around them stay apart.
        if (c < 0x20 || c == 0x7f) {
            if (c == '\t' || c == '\n') escaped += ' ';
            ++pos;
            continue;
        }
        switch (c) {
            case '&':
                escaped += "&amp;";
                ++pos;
                continue;
            case '<':
                escaped += "&lt;";
                ++pos;
                continue;
            case '>':
                escaped += "&gt;";
                ++pos;
                continue;
            case '"':
                escaped += "&quot;";
                ++pos;
                continue;
            case '\'':
                escaped += "&apos;";
                ++pos;
                continue;
            default:
                break;
        }
        // A length of 0 means that no valid sequence starts here: U+FFFD replaces this one byte
        // and the next is tried, so good text after a bad byte survives.
        const size_t length = CUtf8::sequenceLength(text, pos);
        if (length == 0) {
            escaped += "\xEF\xBF\xBD";
            ++pos;
            continue;
        }
        escaped.append(text, pos, length);
        pos += length;
    }
    return escaped;
}

std::string CSvgChart::unitOf(const std::string& name) {
    static const std::map<std::string, std::string> kUnits = {
        {"kb", "kB"}, {"mb", "MB"},     {"gb", "GB"}, {"bytes", "bytes"},
        {"pct", "%"}, {"percent", "%"}, {"ms", "ms"}};
    if (name == "cpu") return "%";  // the resource monitor's load of all cores
    const auto found = kUnits.find(suffixOf(name));
    return found == kUnits.end() ? std::string() : found->second;
}

// The suffixes are counted first, because whether a series shares its panel depends on series that
// come later. For mem_total_kb, cpu, mem_free_kb the result is a "kB" panel with two series, then
// "cpu (%)". Names ending in the same suffix share a panel even if it stands for no known unit.
std::vector<CSvgChart::Panel> CSvgChart::groupByUnit(const std::vector<Series>& series) {
    std::map<std::string, int> suffixCount;
    for (const auto& one : series) {
        const std::string suffix = suffixOf(one.name);
        if (!suffix.empty()) ++suffixCount[suffix];
    }
    std::vector<Panel> panels;
    std::map<std::string, size_t> panelOfSuffix;
    for (const auto& one : series) {
        const std::string suffix = suffixOf(one.name);
        const std::string unit = unitOf(one.name);
        if (suffix.empty() || suffixCount[suffix] < 2) {
            panels.push_back({unit.empty() ? one.name : one.name + " (" + unit + ")", {one}});
            scaleSizeUnit(panels.back(), unit, one.name);
            continue;
        }
        const auto found = panelOfSuffix.find(suffix);
        if (found != panelOfSuffix.end()) {
            panels[found->second].series.push_back(one);
            continue;
        }
        // An index is stored, not a pointer, because later push_back calls can move the panels.
        panelOfSuffix[suffix] = panels.size();
        panels.push_back({unit.empty() ? suffix : unit, {one}});
    }
    // Shared panels are scaled last, as their highest value is known only when all their series
    // are in. The same suffix means the same unit, so the first series can speak for the panel.
    for (auto& shared : panelOfSuffix)
        scaleSizeUnit(panels[shared.second], unitOf(panels[shared.second].series[0].name), "");
    return panels;
}

void CSvgChart::scaleSizeUnit(Panel& panel, const std::string& unit, const std::string& label) {
    static const char* const kSizes[] = {"bytes", "kB", "MB", "GB", "TB", "PB"};
    const size_t sizes = sizeof kSizes / sizeof kSizes[0];
    size_t size = 0;
    while (size < sizes && unit != kSizes[size]) ++size;
    // Units that are not sizes, such as "%" or "ms", stay unscaled.
    if (size == sizes) return;
    double highest = 0;
    for (const auto& series : panel.series)
        for (const auto& point : series.points)
            if (!isBreak(point)) highest = std::max(highest, std::fabs(point.y));
    // For 3000000 bytes, 3000000 and 2929.7 are at least 1024 but 2.86 is not, so the divisor ends
    // at 1048576 and the unit at MB. The last unit of the table ends the loop whatever the value.
    while (size + 1 < sizes && highest / panel.unitDivisor >= 1024) {
        panel.unitDivisor *= 1024;
        ++size;
    }
    if (panel.unitDivisor == 1) return;
    panel.axisLabel = label.empty() ? kSizes[size] : label + " (" + kSizes[size] + ")";
}

CAxisScale CSvgChart::valueScale(const Panel& panel) {
    // The limits start crossed so that the first value replaces both. If they are still crossed
    // after the loop, there was no value, and the scale is built from 0 to 0.
    double yMin = std::numeric_limits<double>::max();
    double yMax = std::numeric_limits<double>::lowest();
    for (const auto& series : panel.series)
        for (const auto& point : series.points) {
            if (isBreak(point)) continue;
            yMin = std::min(yMin, point.y / panel.unitDivisor);
            yMax = std::max(yMax, point.y / panel.unitDivisor);
        }
    if (yMin > yMax) yMin = yMax = 0;
    return CAxisScale(yMin, yMax, 6);
}

std::string CSvgChart::renderTimeTicks(double plotBottom) const {
    std::string out = "<g class=\"xticks\">\n";
    for (const CTimeAxis::Tick& tick : mTimeAxis.ticks()) {
        // The same mapping as xPos in renderPanel, so the marks line up with the points: a
        // fraction of 0.5 gives 90 + 0.5 * 680 = 430.
        const std::string x = fixed(kPlotLeft + mTimeAxis.fraction(tick.position) * kPlotWidth);
        out += line(x, fixed(plotBottom), x, fixed(plotBottom + 5), "stroke=\"#333333\"");
        out += "<text x=\"" + x + "\" y=\"" + fixed(plotBottom + 18) +
               "\" text-anchor=\"middle\" font-size=\"11\">" + escape(tick.label) + "</text>\n";
    }
    return out + "</g>\n";
}

std::string CSvgChart::renderPanel(const Panel& panel, size_t index) const {
    const CAxisScale yScale = valueScale(panel);
    const double plotTop = CSvgChart::plotTop(index);
    const double plotBottom = plotTop + kPlotHeight;
    const auto xPos = [&](double x) { return kPlotLeft + mTimeAxis.fraction(x) * kPlotWidth; };
    // SVG y grows downwards, so the height is taken off the bottom edge: fraction 0 lies on
    // plotBottom, 1 on plotTop.
    const auto yPos = [&](double y) {
        return plotBottom - yScale.fraction(y / panel.unitDivisor) * kPlotHeight;
    };
    // The index keeps the ids of the panels apart; the polylines below refer to their own panel's
    // id to be cut off at its plot area.
    const std::string clip = "plot-clip-" + std::to_string(index);
    const std::string plotArea = "x=\"" + number(kPlotLeft) + "\" y=\"" + fixed(plotTop) +
                                 "\" width=\"" + number(kPlotWidth) + "\" height=\"" +
                                 number(kPlotHeight) + "\"";

    std::string out = "<g class=\"panel\">\n";
    out += "<clipPath id=\"" + clip + "\"><rect " + plotArea + "/></clipPath>\n";
    out += "<rect class=\"plot\" " + plotArea + " fill=\"#ffffff\" stroke=\"#999999\"/>\n";
    for (double tick : yScale.ticks()) {
        const std::string y = fixed(yPos(tick));
        out += line(number(kPlotLeft), y, number(kPlotRight), y, "stroke=\"#e5e5e5\"");
        out += line(number(kPlotLeft - 5), y, number(kPlotLeft), y, "stroke=\"#333333\"");
        out += "<text x=\"" + number(kPlotLeft - 8) + "\" y=\"" + y +
               "\" text-anchor=\"end\" dominant-baseline=\"middle\" font-size=\"11\">" +
               escape(CAxisScale::label(tick)) + "</text>\n";
    }
    out += renderTimeTicks(plotBottom);
    out += "<text x=\"" + number((kPlotLeft + kPlotRight) / 2) + "\" y=\"" +
           fixed(plotBottom + 36) + "\" text-anchor=\"middle\" font-size=\"12\">" +
           escape(mTimeAxis.title()) + "</text>\n";
    // The rotation turns around the text's own anchor point, so the label stays centred on the
    // plot.
    const double middle = (plotTop + plotBottom) / 2;
    out += "<text x=\"22\" y=\"" + fixed(middle) + "\" text-anchor=\"middle\" font-size=\"12\" " +
           "transform=\"rotate(-90 22 " + fixed(middle) + ")\">" + escape(panel.axisLabel) +
           "</text>\n";

    for (size_t i = 0; i < panel.series.size(); ++i) {
        const Series& series = panel.series[i];
        const std::string colour = kColours[i % (sizeof kColours / sizeof kColours[0])];
        // One line from break to break; a sample alone between two would be invisible as a
        // line: it is marked.
        std::vector<std::vector<Point>> segments(1);
        // Leading or repeated breaks open no further segment. A series without points, or with a
        // break at its end, still leaves one empty segment and so a polyline without points.
        for (const auto& point : series.points) {
            if (!isBreak(point))
                segments.back().push_back(point);
            else if (!segments.back().empty())
                segments.emplace_back();
        }
        for (const std::vector<Point>& segment : segments) {
            std::string points;
            for (const auto& point : segment) {
                if (!points.empty()) points += ' ';
                points += fixed(xPos(point.x)) + "," + fixed(yPos(point.y));
            }
            out += "<polyline class=\"series\" data-series=\"" + escape(series.name) +
                   "\" data-index=\"" + std::to_string(i) + "\" clip-path=\"url(#" + clip +
                   ")\" fill=\"none\" stroke=\"" + colour +
                   "\" stroke-width=\"1.5\" stroke-linejoin=\"round\" points=\"" + points +
                   "\"/>\n";
            // data-x carries the sample's position in ms, while cx is the pixel it is drawn at.
            if (segment.size() == 1)
                out += "<circle data-x=\"" + fixed(segment[0].x) + "\" cx=\"" +
                       fixed(xPos(segment[0].x)) + "\" cy=\"" + fixed(yPos(segment[0].y)) +
                       "\" r=\"3\" fill=\"" + colour + "\"/>\n";
        }
        // Rows are 18 apart, starting 12 below the plot top, so the tenth lies at 174, just within
        // the plot height of 175.
        const std::string legendY = fixed(plotTop + 12 + 18 * static_cast<double>(i));
        out += line(number(kPlotRight + 15), legendY, number(kPlotRight + 40), legendY,
                    "stroke=\"" + colour + "\" stroke-width=\"3\"");
        out += "<text class=\"legend\" x=\"" + number(kPlotRight + 46) + "\" y=\"" + legendY +
               "\" dominant-baseline=\"middle\" font-size=\"12\">" + escape(series.name) +
               "</text>\n";
    }
    out += "</g>\n";
    return out;
}

std::string CSvgChart::svg(Document document) const {
    const std::string width = number(kWidth);
    const std::string height = number(this->height());
    std::string out;
    // An XML declaration is allowed only at the very start of a document, so it goes before
    // everything else.
    if (document == kFile) out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // Inside HTML the element needs no namespace, and the page refers to nothing outside.
    out += std::string("<svg") +
           (document == kFile ? " xmlns=\"http://www.w3.org/2000/svg\"" : "") + " width=\"" +
           width + "\" height=\"" + height + "\" viewBox=\"0 0 " + width + " " + height +
           "\" font-family=\"sans-serif\">\n";
    out += "<title>" + escape(mTitle) + "</title>\n";
    out += "<rect width=\"100%\" height=\"100%\" fill=\"#fafafa\"/>\n";
    out += "<text x=\"" + number(kWidth / 2) +
           "\" y=\"26\" text-anchor=\"middle\" font-size=\"18\" font-weight=\"bold\">" +
           escape(mTitle) + "</text>\n";
    out += "<text x=\"" + number(kWidth / 2) +
           "\" y=\"46\" text-anchor=\"middle\" font-size=\"12\" fill=\"#555555\">" +
           escape(mSubtitle) + "</text>\n";
    for (size_t i = 0; i < mPanels.size(); ++i) out += renderPanel(mPanels[i], i);
    // SVG paints in document order, so these come last to lie over the panels. They start hidden,
    // and pointer-events none lets mouse events reach what is below them.
    if (document == kInline) {
        const std::string top = number(kHeaderHeight);
        out += "<rect class=\"selection\" x=\"0\" y=\"" + top + "\" width=\"0\" height=\"" +
               number(this->height() - kHeaderHeight) +
               "\" fill=\"#1f77b4\" fill-opacity=\"0.15\" visibility=\"hidden\" "
               "pointer-events=\"none\"/>\n";
        out += line("0", top, "0", height,
                    "class=\"pointer\" stroke=\"#555555\" stroke-dasharray=\"3 3\" "
                    "visibility=\"hidden\" pointer-events=\"none\"");
    }
    out += "</svg>\n";
    return out;
}

}  // namespace HostTool
}  // namespace TargetAgent
