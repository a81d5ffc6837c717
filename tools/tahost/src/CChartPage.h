#ifndef TARGET_AGENT_HOST_TOOL_C_CHART_PAGE_H
#define TARGET_AGENT_HOST_TOOL_C_CHART_PAGE_H

#include <string>

#include "CSvgChart.h"

namespace TargetAgent {
namespace HostTool {

// A chart as one self-contained web page: the SVG inline, the series' points as JSON and a
// small script that zooms into a time span dragged across the chart (double-click shows all
// again) and shows the time and every series' value under the pointer. The page loads
// nothing from anywhere.
class CChartPage {
public:
    static std::string html(const CSvgChart& chart);

    // The chart's data as the script reads it (time axis, plot geometry, panels, points).
    static std::string dataJson(const CSvgChart& chart);
};

}  // namespace HostTool
}  // namespace TargetAgent

#endif
