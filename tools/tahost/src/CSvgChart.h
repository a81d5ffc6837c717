#ifndef TARGET_AGENT_HOST_TOOL_C_SVG_CHART_H
#define TARGET_AGENT_HOST_TOOL_C_SVG_CHART_H

#include <string>
#include <vector>

namespace TargetAgent {
namespace HostTool {

// A line chart as a standalone SVG document: panels stacked over one shared time axis, each
// with its own value axis, ticks, grid, one polyline per series and a legend.
class CSvgChart {
public:
    struct Point {
        double x;
        double y;
    };
    struct Series {
        std::string name;
        std::vector<Point> points;
    };
    struct Panel {
        std::string axisLabel;
        std::vector<Series> series;
    };

    CSvgChart(std::string title, std::string subtitle, std::string xLabel);

    void addPanel(Panel panel) { mPanels.push_back(std::move(panel)); }

    std::string svg() const;
    // The SVG inside a minimal HTML page.
    std::string html() const;

    // Text for XML character data and attribute values: markup characters escaped, control
    // characters dropped, bytes that are not UTF-8 replaced.
    static std::string escape(const std::string& text);

    // Series whose names end in the same unit ("mem_total_kb", "mem_available_kb") share one
    // panel, so they can be compared on one axis; every other series gets a panel of its own.
    // Panels keep the order in which their first series came.
    static std::vector<Panel> groupByUnit(const std::vector<Series>& series);

    static constexpr int kWidth = 1000;
    static constexpr int kPanelHeight = 250;
    static constexpr int kHeaderHeight = 60;

private:
    std::string renderPanel(const Panel& panel, int top, double xMin, double xMax) const;

    std::string mTitle;
    std::string mSubtitle;
    std::string mXLabel;
    std::vector<Panel> mPanels;
};

}  // namespace HostTool
}  // namespace TargetAgent

#endif
