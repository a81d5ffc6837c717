#ifndef TARGET_AGENT_HOST_TOOL_C_SVG_CHART_H
#define TARGET_AGENT_HOST_TOOL_C_SVG_CHART_H

#include <string>
#include <vector>

#include "CAxisScale.h"
#include "CTimeAxis.h"

namespace TargetAgent {
namespace HostTool {

// A line chart as SVG: panels stacked over one shared time axis, each with its own value
// axis, ticks, grid, one polyline per series and a legend.
class CSvgChart {
public:
    struct Point {
        double x;  // ms since the time axis' origin
        double y;
    };
    // A point without a value between two points breaks the line there: the samples paused.
    static Point breakBetween(double before, double after);
    static bool isBreak(const Point& point);

    struct Series {
        std::string name;
        std::vector<Point> points;       // as drawn, one line between breaks
        std::vector<Point> detail = {};  // finer, for a page that zooms in; empty: the points
    };
    struct Panel {
        std::string axisLabel;
        std::vector<Series> series;
        // The values are drawn divided by this (1024 for a kB series drawn in MB): the axis
        // label names the unit after the division.
        double unitDivisor = 1;
    };
    enum Document {
        kFile,    // a standalone .svg file
        kInline,  // inside an HTML page: no XML declaration, plus a pointer line and a
                  // selection band for the page's script
    };

    static constexpr int kWidth = 1000;
    static constexpr int kPanelHeight = 250;
    static constexpr int kHeaderHeight = 60;
    static constexpr int kPlotLeft = 90;
    static constexpr int kPlotRight = kWidth - 230;
    static constexpr int kPlotWidth = kPlotRight - kPlotLeft;  // pixels of the time axis
    static constexpr int kPlotTop = 20;                        // within a panel
    static constexpr int kPlotHeight = 175;

    CSvgChart(std::string title, std::string subtitle, CTimeAxis timeAxis);

    void addPanel(Panel panel) { mPanels.push_back(std::move(panel)); }

    const std::string& title() const { return mTitle; }
    const CTimeAxis& timeAxis() const { return mTimeAxis; }
    const std::vector<Panel>& panels() const { return mPanels; }
    int height() const;
    static int plotTop(size_t panel) {
        return kHeaderHeight + kPanelHeight * static_cast<int>(panel) + kPlotTop;
    }
    // The value axis of a panel, over all its points.
    static CAxisScale valueScale(const Panel& panel);

    std::string svg(Document document = kFile) const;

    // Text for XML character data and attribute values: markup characters escaped, control
    // characters dropped, bytes that are not UTF-8 replaced.
    static std::string escape(const std::string& text);

    // The unit a series name implies: "%" for cpu and *_pct, "kB" for *_kb, ...; "" if none.
    static std::string unitOf(const std::string& name);

    // Series whose names end in the same unit ("mem_total_kb", "mem_available_kb") share one
    // panel, so they can be compared on one axis; every other series gets a panel of its own.
    // Panels keep the order in which their first series came; each axis names its unit. A
    // panel of sizes (bytes, kB, MB) is drawn in the largest unit its highest value reaches
    // (25000000 kB as 23.8 GB), in steps of 1024 as /proc/meminfo counts them.
    static std::vector<Panel> groupByUnit(const std::vector<Series>& series);

private:
    std::string renderPanel(const Panel& panel, size_t index) const;
    // Draws the value of each size panel in the largest unit its highest value reaches.
    static void scaleSizeUnit(Panel& panel, const std::string& unit, const std::string& label);
    std::string renderTimeTicks(double plotBottom) const;

    std::string mTitle;
    std::string mSubtitle;
    CTimeAxis mTimeAxis;
    std::vector<Panel> mPanels;
};

}  // namespace HostTool
}  // namespace TargetAgent

#endif
