#include "CSvgChart.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>

#include "CAxisScale.h"
#include "CUtf8.h"

namespace TargetAgent {
namespace HostTool {

namespace {
const char* const kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd",
                                "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"};
const int kPlotLeft = 90;
const int kPlotRight = CSvgChart::kWidth - 230;
const int kPlotTop = 20;      // within a panel
const int kPlotHeight = 175;  // within a panel

std::string fixed(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string unitOf(const std::string& name) {
    const size_t underscore = name.rfind('_');
    return underscore == std::string::npos || underscore == 0 || underscore + 1 == name.size()
               ? std::string()
               : name.substr(underscore + 1);
}
}  // namespace

CSvgChart::CSvgChart(std::string title, std::string subtitle, std::string xLabel)
    : mTitle(std::move(title)), mSubtitle(std::move(subtitle)), mXLabel(std::move(xLabel)) {}

std::string CSvgChart::escape(const std::string& text) {
    std::string escaped;
    for (size_t pos = 0; pos < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[pos]);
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

std::vector<CSvgChart::Panel> CSvgChart::groupByUnit(const std::vector<Series>& series) {
    std::map<std::string, int> unitCount;
    for (const auto& one : series) {
        const std::string unit = unitOf(one.name);
        if (!unit.empty()) ++unitCount[unit];
    }
    std::vector<Panel> panels;
    std::map<std::string, size_t> panelOfUnit;
    for (const auto& one : series) {
        const std::string unit = unitOf(one.name);
        if (!unit.empty() && unitCount[unit] > 1) {
            const auto found = panelOfUnit.find(unit);
            if (found != panelOfUnit.end()) {
                panels[found->second].series.push_back(one);
                continue;
            }
            panelOfUnit[unit] = panels.size();
            panels.push_back({unit, {one}});
            continue;
        }
        panels.push_back({one.name, {one}});
    }
    return panels;
}

std::string CSvgChart::renderPanel(const Panel& panel, int top, double xMin, double xMax) const {
    double yMin = std::numeric_limits<double>::max();
    double yMax = std::numeric_limits<double>::lowest();
    for (const auto& series : panel.series)
        for (const auto& point : series.points) {
            yMin = std::min(yMin, point.y);
            yMax = std::max(yMax, point.y);
        }
    if (yMin > yMax) yMin = yMax = 0;
    const CAxisScale xScale(xMin, xMax, 10);
    const CAxisScale yScale(yMin, yMax, 6);
    const double plotTop = top + kPlotTop;
    const double plotBottom = plotTop + kPlotHeight;
    const auto xPos = [&](double x) {
        return kPlotLeft + xScale.fraction(x) * (kPlotRight - kPlotLeft);
    };
    const auto yPos = [&](double y) { return plotBottom - yScale.fraction(y) * kPlotHeight; };

    std::string out = "<g class=\"panel\">\n";
    out += "<rect x=\"" + std::to_string(kPlotLeft) + "\" y=\"" + fixed(plotTop) + "\" width=\"" +
           std::to_string(kPlotRight - kPlotLeft) + "\" height=\"" + std::to_string(kPlotHeight) +
           "\" fill=\"#ffffff\" stroke=\"#999999\"/>\n";
    for (double tick : yScale.ticks()) {
        const std::string y = fixed(yPos(tick));
        out += "<line x1=\"" + std::to_string(kPlotLeft) + "\" y1=\"" + y + "\" x2=\"" +
               std::to_string(kPlotRight) + "\" y2=\"" + y + "\" stroke=\"#e5e5e5\"/>\n";
        out += "<line x1=\"" + std::to_string(kPlotLeft - 5) + "\" y1=\"" + y + "\" x2=\"" +
               std::to_string(kPlotLeft) + "\" y2=\"" + y + "\" stroke=\"#333333\"/>\n";
        out += "<text x=\"" + std::to_string(kPlotLeft - 8) + "\" y=\"" + y +
               "\" text-anchor=\"end\" dominant-baseline=\"middle\" font-size=\"11\">" +
               escape(CAxisScale::label(tick)) + "</text>\n";
    }
    for (double tick : xScale.ticks()) {
        const std::string x = fixed(xPos(tick));
        out += "<line x1=\"" + x + "\" y1=\"" + fixed(plotBottom) + "\" x2=\"" + x + "\" y2=\"" +
               fixed(plotBottom + 5) + "\" stroke=\"#333333\"/>\n";
        out += "<text x=\"" + x + "\" y=\"" + fixed(plotBottom + 18) +
               "\" text-anchor=\"middle\" font-size=\"11\">" + escape(CAxisScale::label(tick)) +
               "</text>\n";
    }
    out += "<text x=\"" + std::to_string((kPlotLeft + kPlotRight) / 2) + "\" y=\"" +
           fixed(plotBottom + 36) + "\" text-anchor=\"middle\" font-size=\"12\">" +
           escape(mXLabel) + "</text>\n";
    const double middle = (plotTop + plotBottom) / 2;
    out += "<text x=\"22\" y=\"" + fixed(middle) + "\" text-anchor=\"middle\" font-size=\"12\" " +
           "transform=\"rotate(-90 22 " + fixed(middle) + ")\">" + escape(panel.axisLabel) +
           "</text>\n";

    for (size_t i = 0; i < panel.series.size(); ++i) {
        const Series& series = panel.series[i];
        const std::string colour = kColours[i % (sizeof kColours / sizeof kColours[0])];
        std::string points;
        for (const auto& point : series.points) {
            if (!points.empty()) points += ' ';
            points += fixed(xPos(point.x)) + "," + fixed(yPos(point.y));
        }
        out += "<polyline class=\"series\" data-series=\"" + escape(series.name) +
               "\" fill=\"none\" stroke=\"" + colour +
               "\" stroke-width=\"1.5\" stroke-linejoin=\"round\" points=\"" + points + "\"/>\n";
        // A lone sample would be an invisible polyline: mark it.
        if (series.points.size() == 1)
            out += "<circle cx=\"" + fixed(xPos(series.points[0].x)) + "\" cy=\"" +
                   fixed(yPos(series.points[0].y)) + "\" r=\"3\" fill=\"" + colour + "\"/>\n";
        const double legendY = plotTop + 12 + 18 * static_cast<double>(i);
        out += "<line x1=\"" + std::to_string(kPlotRight + 15) + "\" y1=\"" + fixed(legendY) +
               "\" x2=\"" + std::to_string(kPlotRight + 40) + "\" y2=\"" + fixed(legendY) +
               "\" stroke=\"" + colour + "\" stroke-width=\"3\"/>\n";
        out += "<text class=\"legend\" x=\"" + std::to_string(kPlotRight + 46) + "\" y=\"" +
               fixed(legendY) + "\" dominant-baseline=\"middle\" font-size=\"12\">" +
               escape(series.name) + "</text>\n";
    }
    out += "</g>\n";
    return out;
}

std::string CSvgChart::svg() const {
    double xMin = std::numeric_limits<double>::max();
    double xMax = std::numeric_limits<double>::lowest();
    for (const auto& panel : mPanels)
        for (const auto& series : panel.series)
            for (const auto& point : series.points) {
                xMin = std::min(xMin, point.x);
                xMax = std::max(xMax, point.x);
            }
    if (xMin > xMax) xMin = xMax = 0;
    const int height =
        kHeaderHeight + kPanelHeight * static_cast<int>(std::max<size_t>(mPanels.size(), 1));
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(kWidth) +
           "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(kWidth) +
           " " + std::to_string(height) + "\" font-family=\"sans-serif\">\n";
    out += "<title>" + escape(mTitle) + "</title>\n";
    out += "<rect width=\"100%\" height=\"100%\" fill=\"#fafafa\"/>\n";
    out += "<text x=\"" + std::to_string(kWidth / 2) +
           "\" y=\"26\" text-anchor=\"middle\" font-size=\"18\" font-weight=\"bold\">" +
           escape(mTitle) + "</text>\n";
    out += "<text x=\"" + std::to_string(kWidth / 2) +
           "\" y=\"46\" text-anchor=\"middle\" font-size=\"12\" fill=\"#555555\">" +
           escape(mSubtitle) + "</text>\n";
    for (size_t i = 0; i < mPanels.size(); ++i)
        out +=
            renderPanel(mPanels[i], kHeaderHeight + kPanelHeight * static_cast<int>(i), xMin, xMax);
    out += "</svg>\n";
    return out;
}

std::string CSvgChart::html() const {
    std::string document = svg();
    document.erase(0, document.find("<svg"));  // no XML declaration inside HTML
    return "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" + escape(mTitle) +
           "</title>\n</head>\n<body>\n" + document + "</body>\n</html>\n";
}

}  // namespace HostTool
}  // namespace TargetAgent
