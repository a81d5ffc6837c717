#include "CPlotCommand.h"

#include <cctype>
#include <fstream>
#include <map>
#include <set>

#include "CMessageTypeNames.h"
#include "CRecordingScanner.h"
#include "CRecordingSet.h"
#include "CResourceSample.h"
#include "CSvgChart.h"
#include "CToolError.h"

namespace TargetAgent {
namespace HostTool {

namespace {
bool endsWith(const std::string& text, const std::string& suffix) {
    if (text.size() < suffix.size()) return false;
    std::string tail = text.substr(text.size() - suffix.size());
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == suffix;
}

std::set<std::string> parseList(const std::string& text) {
    std::set<std::string> items;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const size_t end = comma == std::string::npos ? text.size() : comma;
        if (end > start) items.insert(text.substr(start, end - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return items;
}
// A --series key the input does not have is a mistake, not an empty chart.
void checkSeriesExist(const std::set<std::string>& wanted, const std::set<std::string>& keys) {
    for (const std::string& key : wanted) {
        if (keys.count(key) != 0) continue;
        std::string known;
        for (const std::string& name : keys) known += (known.empty() ? "" : ", ") + name;
        throw CToolError::data("option --series: no key '" + key + "' in the input" +
                               (known.empty() ? std::string() : " (keys: " + known + ")"));
    }
}
}  // namespace

std::string CPlotCommand::summary() const {
    return "chart the resource monitor's values over time (SVG or HTML)";
}

std::string CPlotCommand::synopsis() const {
    return "tahost plot FILE... -o OUT.svg|OUT.html [--type T] [--series LIST] [--title TEXT]";
}

std::string CPlotCommand::description() const {
    return "Reads the resource-monitor records (type 2) of recording files, whose payloads are\n"
           "text lines of key=value pairs (\"cpu=12.5 mem_total_kb=... mem_available_kb=...\"),\n"
           "and draws every numeric key as a series over the agent timestamp: a chart with\n"
           "axes, ticks, a title and a legend, to open in a browser. Series that end in the\n"
           "same unit (_kb, _pct, ...) share a panel; every other series gets its own.\n"
           "Damaged records are reported as by tahost dump; the chart is still written.\n";
}

std::vector<CArgumentParser::Option> CPlotCommand::options() const {
    return {
        {"output", 'o', "OUT", "the chart file: .svg, or .html for a web page"},
        {"type", 't', "T", "plot records of this type instead (default MSG_TYPE_RESOURCE_MONITOR)"},
        {"series", 0, "LIST", "plot only these keys, comma-separated"},
        {"title", 0, "TEXT", "chart title (default \"Resource monitor\")"},
    };
}

int CPlotCommand::run(const CArgumentParser& args, std::ostream& out, std::ostream& err) {
    if (args.positionals().empty()) throw CToolError::usage("no recording file given");
    const std::vector<std::string> files = CRecordingSet(args.positionals()).files();
    if (!args.has("output")) throw CToolError::usage("-o OUT.svg or -o OUT.html is required");
    const std::string output = args.value("output");
    const bool html = endsWith(output, ".html") || endsWith(output, ".htm");
    if (!html && !endsWith(output, ".svg"))
        throw CToolError::usage("-o " + output + ": the chart is written as .svg or .html");
    const int type = args.has("type") ? CMessageTypeNames::parseType(args.value("type")) : 2;
    const std::set<std::string> wanted = parseList(args.value("series"));

    // Series in the order their keys first appear; x in seconds since the first sample.
    std::vector<CSvgChart::Series> series;
    std::map<std::string, size_t> seriesIndex;
    std::set<std::string> keys;  // every numeric key of the input, for a --series that is not
    bool haveFirst = false;
    int64_t firstTimestamp = 0;
    uint64_t samples = 0;
    CRecordingScanner scanner(err, prefix(), false);
    const uint64_t problems =
        scanner.scan(files, [&](const std::string&, const Protocol::FrameRecord& frame) {
            if (frame.header.type() != type) return;
            ++samples;
            if (!haveFirst) {
                firstTimestamp = frame.header.timestamp();
                haveFirst = true;
            }
            const double x =
                static_cast<double>(frame.header.timestamp() - firstTimestamp) / 1000.0;
            for (const auto& value : CResourceSample::parse(frame.payload)) {
                keys.insert(value.first);
                if (!wanted.empty() && wanted.count(value.first) == 0) continue;
                auto found = seriesIndex.find(value.first);
                if (found == seriesIndex.end()) {
                    found = seriesIndex.emplace(value.first, series.size()).first;
                    series.push_back({value.first, {}});
                }
                series[found->second].points.push_back({x, value.second});
            }
        }).problems();
    checkSeriesExist(wanted, keys);
    if (series.empty())
        throw CToolError::data("no numeric key=value samples of " +
                               CMessageTypeNames::typeName(type) + " in the input (" +
                               std::to_string(samples) + " records of that type)");

    CSvgChart chart(args.value("title", "Resource monitor"),
                    std::to_string(samples) + " samples from agent timestamp " +
                        std::to_string(firstTimestamp) + " ms",
                    "seconds since the first sample");
    for (auto& panel : CSvgChart::groupByUnit(series)) chart.addPanel(std::move(panel));
    std::ofstream file(output, std::ios::binary | std::ios::trunc);
    file << (html ? chart.html() : chart.svg());
    file.close();
    if (!file) throw CToolError::data("cannot write " + output);
    out << "wrote " << output << ": " << series.size() << " series, " << samples << " samples"
        << std::endl;
    return problems == 0 ? EXIT_OK : EXIT_DATA;
}

}  // namespace HostTool
}  // namespace TargetAgent
