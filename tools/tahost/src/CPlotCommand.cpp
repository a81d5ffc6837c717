/*
 * Draws the numeric values found in recorded text payloads as a chart over time. One scan feeds
 * the matching records to a collector, which gathers them as series; only then are the time range
 * and the clock known, from which the axis, the number of buckets and the panels follow. The
 * output is checked for an existing file before the scan but opened after the chart is built, so a
 * run that fails for lack of usable samples leaves an old chart untouched.
 */
#include "CPlotCommand.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <set>

#include "CChartPage.h"
#include "CMessageTypeNames.h"
#include "COutputFile.h"
#include "CRecordingScanner.h"
#include "CRecordingSet.h"
#include "CSeriesCollector.h"
#include "CSvgChart.h"
#include "CTimeAxis.h"
#include "CToolError.h"

namespace TargetAgent {
namespace HostTool {

namespace {
// Buckets per pixel that a web page keeps for zooming in.
const size_t kPageDetail = 4;

// Ignores the case of `text` but not of `suffix`, which must be given in lower case: "OUT.SVG"
// ends with ".svg".
bool endsWith(const std::string& text, const std::string& suffix) {
    if (text.size() < suffix.size()) return false;
    std::string tail = text.substr(text.size() - suffix.size());
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 0x7f have where char is signed.
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == suffix;
}

// Splits at commas and drops empty items: "cpu,,mem," gives cpu and mem. Spaces are kept as part
// of a key. The set removes duplicates and sorts, so the order in the list has no effect.
std::set<std::string> parseList(const std::string& text) {
    std::set<std::string> items;
    size_t start = 0;
    // `start` may equal the size after a trailing comma; find then returns npos and the loop ends
    // without adding an item.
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
void checkSeriesExist(const std::set<std::string>& wanted, const CSeriesCollector& collector) {
    // An empty set, meaning no selection, passes. Otherwise the first missing key in sorted order
    // is reported, along with the keys that could have been chosen.
    for (const std::string& key : wanted) {
        if (collector.seen(key)) continue;
        std::string known;
        for (const std::string& name : collector.listedKeys())
            known += (known.empty() ? "" : ", ") + name;
        throw CToolError::data("option --series: no key '" + key + "' in the input" +
                               (known.empty() ? std::string() : " (keys: " + known + ")"));
    }
}

std::string listed(const std::set<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

// How many of the time axis' pixels the samples span: the buckets worth drawing.
size_t pixelsSpanned(const CTimeAxis& axis, const CSeriesCollector& collector) {
    // Samples that lie between 0.1 and 0.9 of the axis get 0.8 of the plot width as buckets. With
    // a single sample the share is 0, and the lower bound of 1 still leaves a bucket for it.
    const double share = axis.fraction(collector.latest()) - axis.fraction(collector.earliest());
    return std::max<size_t>(1, static_cast<size_t>(share * CSvgChart::kPlotWidth));
}

// `wallClock` has to be the same choice the axis was built with, or the subtitle and the tick
// labels would speak of different clocks.
std::string subtitle(const CSeriesCollector& collector, bool wallClock) {
    std::string text =
        std::to_string(collector.records()) + " samples from " +
        (wallClock ? CTimeAxis::utcText(collector.firstTimestamp()) + " UTC"
                   : "agent timestamp " + std::to_string(collector.firstTimestamp()) + " ms");
    // With more records than pixels some pixels have to stand for several samples, so the reader
    // is told what the line shows there.
    if (collector.records() > static_cast<uint64_t>(CSvgChart::kPlotWidth))
        text += "; lowest and highest value per pixel";
    return text;
}
}  // namespace

std::string CPlotCommand::summary() const {
    return "chart the resource monitor's values over time (SVG or HTML)";
}

std::string CPlotCommand::synopsis() const {
    return "tahost plot FILE... -o OUT.svg|OUT.html [--force] [--type T] [--series LIST] "
           "[--title TEXT]";
}

std::string CPlotCommand::description() const {
    return "Reads the resource-monitor records (type 2) of recording files, whose payloads are\n"
           "text lines of key=value pairs (\"cpu=12.5 mem_total_kb=... mem_available_kb=...\"),\n"
           "and draws every numeric key as a series over the agent timestamp: a chart with\n"
           "axes, ticks, a title and a legend, to open in a browser. Series that end in the\n"
           "same unit (_kb, _pct, ...) share a panel; every other series gets its own.\n"
           "Timestamps of the absolute clock (ms since 1970) are labelled as UTC times, those\n"
           "of the up-time clock as seconds since the first sample. Any amount of input gives\n"
           "a chart of the same size: each pixel of the time axis shows the lowest and the\n"
           "highest sample that fall on it. The lines break where the samples pause: between\n"
           "two runs of the agent, and at a pause over 10 times their usual interval. A size\n"
           "axis (bytes, kB, MB) is drawn in the largest unit its values reach, in steps of\n"
           "1024. An .html page zooms into a span dragged across it and shows the values\n"
           "under the pointer; it needs nothing but a browser. An existing OUT is kept unless\n"
           "--force is given.\n"
           "Damaged records are reported as by tahost dump; the chart is still written.\n";
}

// The defaults named in these texts, the record type and the title, are literals that run()
// repeats.
std::vector<CArgumentParser::Option> CPlotCommand::options() const {
    return {
        {"output", 'o', "OUT", "the chart file: .svg, or .html for a web page"},
        {"force", 0, "", "overwrite OUT if it exists"},
        {"type", 't', "T", "plot records of this type instead (default MSG_TYPE_RESOURCE_MONITOR)"},
        {"series", 0, "LIST", "plot only these keys, comma-separated"},
        {"title", 0, "TEXT", "chart title (default \"Resource monitor\")"},
    };
}

// Needs a complete scan before it can draw, so mistakes in the arguments are reported ahead of it.
// Damaged records do not stop the chart; they only turn the exit code into EXIT_DATA.
int CPlotCommand::run(const CArgumentParser& args, std::ostream& out, std::ostream& err) {
    if (args.positionals().empty()) throw CToolError::usage("no recording file given");
    if (!args.has("output")) throw CToolError::usage("-o OUT.svg or -o OUT.html is required");
    const std::string output = args.value("output");
    // The name alone selects the format; any ending but these and .svg is refused rather than
    // given a default.
    const bool html = endsWith(output, ".html") || endsWith(output, ".htm");
    if (!html && !endsWith(output, ".svg"))
        throw CToolError::usage("-o " + output + ": the chart is written as .svg or .html");
    const int type = args.has("type") ? CMessageTypeNames::parseType(args.value("type")) : 2;
    const std::set<std::string> wanted = parseList(args.value("series"));
    // Asked before the scan so that a refusal does not come after a long read.
    COutputFile::checkFree(output, args.has("force"));
    const CRecordingSet set(args.positionals());
    const std::vector<std::string> files = set.files();

    // A page zooms in, so it keeps more detail than it draws at first.
    CSeriesCollector collector(wanted,
                               CSvgChart::kPlotWidth * static_cast<size_t>(html ? kPageDetail : 1));
    // The recording each file belongs to: a file of another run of the agent breaks the lines.
    std::map<std::string, size_t> recordingOf;
    // Several files can belong to one recording, and moving from one of them to the next must not
    // break the lines. The index in the set serves as the recording's identity.
    for (size_t index = 0; index < set.recordings().size(); ++index)
        for (const std::string& file : set.recordings()[index].files) recordingOf[file] = index;
    size_t recording = 0;
    CRecordingScanner scanner(err, prefix(), false);
    const uint64_t problems =
        scanner
            .scan(files,
                  [&](const std::string& file, const Protocol::FrameRecord& frame) {
                      // Records of other types are skipped before the recording is compared, so a
                      // break is only started when a record to be plotted follows.
                      if (frame.header.type() != type) return;
                      // The lookup relies on the scanner passing names exactly as the set lists
                      // them; operator[] would quietly give an unknown name the index 0.
                      const size_t current = recordingOf[file];
                      // The break has to come before add(), so that the new recording's first
                      // sample opens the new run. With files a1 and a2 in recording 0 and b in
                      // recording 1, the only break falls before b's first matching record.
                      if (current != recording) collector.startRun();
                      recording = current;
                      collector.add(frame.header.timestamp(), frame.payload);
                  })
            .problems();
    // Comes before the test for an empty collector, so that a mistyped key is named instead of
    // ending in the general message about missing samples.
    checkSeriesExist(wanted, collector);
    if (collector.empty())
        throw CToolError::data("no numeric key=value samples of " +
                               CMessageTypeNames::typeName(type) + " in the input (" +
                               std::to_string(collector.records()) + " records of that type)");
    // Only a warning: leaving out keys does not affect the exit code.
    if (!collector.keysLeftOut().empty())
        err << prefix() << "only the first " << CSeriesCollector::kMaxSeries
            << " keys are drawn; left out: " << listed(collector.keysLeftOut())
            << " (choose with --series)" << std::endl;

    // The first timestamp decides the clock for the whole chart, even when the input joins several
    // recordings.
    const bool wallClock = CTimeAxis::looksLikeWallClock(collector.firstTimestamp());
    const CTimeAxis axis(collector.earliest(), collector.latest(), collector.firstTimestamp(),
                         wallClock);
    // The buckets depend on how much of the axis the samples cover, so the axis must exist before
    // the series are made.
    const std::vector<CSvgChart::Series> series =
        collector.series(pixelsSpanned(axis, collector), html);
    CSvgChart chart(args.value("title", "Resource monitor"), subtitle(collector, wallClock), axis);
    // The panels are moved into the chart, while `series` itself is const and stays intact for the
    // count printed at the end.
    for (auto& panel : CSvgChart::groupByUnit(series)) chart.addPanel(std::move(panel));
    std::ofstream file;
    COutputFile::open(file, output);
    // The result of the write is not looked at here; a failure stays in the stream's state and is
    // thrown by the close below.
    file << (html ? CChartPage::html(chart) : chart.svg());
    COutputFile::close(file, output);
    out << "wrote " << output << ": " << series.size() << " series, " << collector.records()
        << " samples" << std::endl;
    return problems == 0 ? EXIT_OK : EXIT_DATA;
}

}  // namespace HostTool
}  // namespace TargetAgent
