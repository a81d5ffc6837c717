/*
 * Tests the host tool's chart code from sample text to finished page: parsing, thinning of long
 * series, axis ticks and labels, grouping into panels, and the SVG and HTML output. The SVG is
 * parsed back as XML, so the checks look at elements and attributes rather than raw text. The
 * tests share two small helpers and no state, so they can run in any order.
 */
#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/DOM/NodeList.h>
#include <Poco/SAX/InputSource.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "CAxisScale.h"
#include "CChartPage.h"
#include "CResourceSample.h"
#include "CSeriesThinner.h"
#include "CSvgChart.h"
#include "CTimeAxis.h"

using namespace TargetAgent::HostTool;

namespace {
// The parser throws on text that is not well-formed, which is what the ASSERT_NO_THROW around this
// call detects. The AutoPtr takes over the reference that parseString() returns.
Poco::AutoPtr<Poco::XML::Document> parseXml(const std::string& text) {
    Poco::XML::DOMParser parser;
    return parser.parseString(text);
}

// Counts the words between white space, so each point must be written without a space inside it,
// as in "1,2 3,4" for two points.
size_t countPoints(const std::string& points) {
    std::istringstream in(points);
    std::string pair;
    size_t count = 0;
    while (in >> pair) ++count;
    return count;
}
}  // namespace

TEST(tahost_ResourceSample, ParsesNumericPairsAndSkipsTheRest) {
    // Spaces and a tab both separate pairs, the percent sign of load=3% is dropped and an exponent
    // is understood. Left out are text values, a missing name or value, a word without '=', and
    // nan and inf, which a chart could not place.
    const auto values = CResourceSample::parse(
        "  cpu=12.5 mem_total_kb=16303412\tmem_available_kb=9876543 name=eth0 load=3% =5 "
        "bare nan=nan inf=inf neg=-2e3 empty= ");
    const CResourceSample::Values expected = {{"cpu", 12.5},
                                              {"mem_total_kb", 16303412},
                                              {"mem_available_kb", 9876543},
                                              {"load", 3},
                                              {"neg", -2000}};
    EXPECT_EQ(values, expected);
    EXPECT_TRUE(CResourceSample::parse("").empty());
}

TEST(tahost_AxisScale, TicksAreRoundAndCoverTheData) {
    // {0, 0} and {5, 5} have no width, so a step taken from the width alone would be 0; the axis
    // must still widen to two different ends.
    const struct {
        double min, max;
    } ranges[] = {{0, 100}, {12.3, 12.9}, {0, 0}, {5, 5}, {-3, 7}, {9876543, 16303412}, {0, 0.003}};
    for (const auto& r : ranges) {
        const CAxisScale scale(r.min, r.max, 6);
        // An ASSERT, because the step below is read from the first two ticks.
        ASSERT_GE(scale.ticks().size(), 2u) << r.min << ".." << r.max;
        EXPECT_LE(scale.lower(), r.min);
        EXPECT_GE(scale.upper(), r.max);
        EXPECT_LT(scale.lower(), scale.upper());
        EXPECT_LE(scale.ticks().size(), 12u);
        const double step = scale.ticks()[1] - scale.ticks()[0];
        // Dividing by the power of ten at or below the step leaves its leading factor: for 0.0005
        // the floor of the logarithm is -4, and 0.0005 / 0.0001 is 5. Only 1, 2 and 5 count as
        // round.
        const double mantissa = step / std::pow(10.0, std::floor(std::log10(step)));
        EXPECT_TRUE(std::fabs(mantissa - 1) < 1e-6 || std::fabs(mantissa - 2) < 1e-6 ||
                    std::fabs(mantissa - 5) < 1e-6)
            << "step " << step;
    }
    EXPECT_EQ(CAxisScale::label(0), "0");
    EXPECT_EQ(CAxisScale::label(2.5), "2.5");
    EXPECT_EQ(CAxisScale::label(150000), "150k");
    EXPECT_EQ(CAxisScale::label(16000000), "16M");
}

TEST(tahost_SvgChart, GroupsSeriesThatShareAUnit) {
    // The two kb series are apart in the list on purpose: they must share one panel, at the place
    // of the first, while each percentage keeps its own.
    const std::vector<CSvgChart::Series> series = {
        {"cpu", {}}, {"mem_total_kb", {}}, {"swap_pct", {}}, {"mem_available_kb", {}}};
    const auto panels = CSvgChart::groupByUnit(series);
    ASSERT_EQ(panels.size(), 3u);
    EXPECT_EQ(panels[0].axisLabel, "cpu (%)");
    EXPECT_EQ(panels[1].axisLabel, "kB");
    ASSERT_EQ(panels[1].series.size(), 2u);
    EXPECT_EQ(panels[1].series[1].name, "mem_available_kb");
    EXPECT_EQ(panels[2].axisLabel, "swap_pct (%)");
}

TEST(tahost_SvgChart, IsValidXmlWithOnePolylinePointPerSample) {
    CSvgChart chart("Resource <monitor> & co", "3 samples", CTimeAxis(0, 2000, 5000, false));
    chart.addPanel({"cpu", {{"cpu", {{0, 1}, {1, 50}, {2, 100}}}}});
    // These names would break the XML if written raw: markup characters and a quote in the first,
    // and in the second a byte that is not valid UTF-8 and a control character that XML 1.0
    // forbids.
    chart.addPanel({"kb",
                    {{"a<b&\"c\"", {{0, 5}, {2, 5}}},
                     {"bad\xff\x01name", {{1, 7}}}}});  // one sample: still drawn
    const std::string svg = chart.svg();
    Poco::AutoPtr<Poco::XML::Document> document;
    ASSERT_NO_THROW(document = parseXml(svg)) << svg;
    EXPECT_EQ(document->documentElement()->tagName(), "svg");
    Poco::AutoPtr<Poco::XML::NodeList> polylines = document->getElementsByTagName("polyline");
    ASSERT_EQ(polylines->length(), 3u);
    // In the order the series were added: three samples in the first panel, then two and one in
    // the second.
    const size_t expectedPoints[] = {3, 2, 1};
    for (unsigned long i = 0; i < polylines->length(); ++i) {
        auto* line = static_cast<Poco::XML::Element*>(polylines->item(i));
        EXPECT_EQ(countPoints(line->getAttribute("points")), expectedPoints[i]);
    }
    // The parser undoes the escaping, so the original name must come back unchanged.
    EXPECT_EQ(static_cast<Poco::XML::Element*>(polylines->item(1))->getAttribute("data-series"),
              "a<b&\"c\"");
    Poco::AutoPtr<Poco::XML::NodeList> titles = document->getElementsByTagName("title");
    ASSERT_EQ(titles->length(), 1u);
    EXPECT_EQ(titles->item(0)->innerText(), "Resource <monitor> & co");
    // Axes carry tick labels and both panels carry the x label and a legend entry per series.
    Poco::AutoPtr<Poco::XML::NodeList> texts = document->getElementsByTagName("text");
    // Three series give three legend entries, and two panels give two x labels.
    size_t legends = 0, xLabels = 0;
    for (unsigned long i = 0; i < texts->length(); ++i) {
        auto* text = static_cast<Poco::XML::Element*>(texts->item(i));
        if (text->getAttribute("class") == "legend") ++legends;
        if (text->innerText() == "seconds since the first sample") ++xLabels;
    }
    EXPECT_EQ(legends, 3u);
    EXPECT_EQ(xLabels, 2u);
    EXPECT_GT(texts->length(), 20u);

    const std::string html = CChartPage::html(chart);
    // Searching backwards from position 0 can match only at the very start, so this tests how the
    // page begins.
    EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_EQ(html.find("<?xml"), std::string::npos);
    EXPECT_NE(html.find("<svg"), std::string::npos);
    // A series name cannot end the page's data early.
    EXPECT_EQ(CChartPage::dataJson(chart).find('<'), std::string::npos);
}

// A million samples come out as about one low and one high point per bucket, with the
// extremes, in x order; a short series keeps every sample.
TEST(tahost_SeriesThinner, KeepsLowAndHighOfEachBucketInBoundedSpace) {
    CSeriesThinner thinner(680);
    // i % 100 stays within 0 to 99, which makes the planted -5 and 250 the only extremes. Each
    // occurs in a single sample out of a million, so thinning that dropped or averaged samples
    // would lose them.
    for (int64_t i = 0; i < 1000000; ++i)
        thinner.add(i * 10, i == 123457   ? -5.0
                            : i == 876543 ? 250.0
                                          : static_cast<double>(i % 100));
    EXPECT_EQ(thinner.samples(), 1000000u);
    // One thinner must serve several widths. With 1 bucket at most two points may come back, so
    // they have to be exactly the low and the high.
    for (size_t buckets : {680u, 100u, 1u}) {
        const std::vector<CSvgChart::Point> points = thinner.points(buckets);
        EXPECT_LE(points.size(), 2 * buckets);
        // For 1 bucket this bound is 0 and asks nothing; for 680 it asks for at least 340 points.
        EXPECT_GE(points.size(), buckets / 2);
        EXPECT_TRUE(std::is_sorted(points.begin(), points.end(),
                                   [](const auto& a, const auto& b) { return a.x < b.x; }));
        const auto extremes = std::minmax_element(
            points.begin(), points.end(), [](const auto& a, const auto& b) { return a.y < b.y; });
        EXPECT_EQ(extremes.first->y, -5.0);
        EXPECT_EQ(extremes.first->x, 1234570.0);
        EXPECT_EQ(extremes.second->y, 250.0);
    }

    CSeriesThinner few(680);
    const int64_t xs[] = {500, -20, 0, 7};  // out of order, one before the first
    for (int64_t x : xs) few.add(x, static_cast<double>(x));
    const std::vector<CSvgChart::Point> points = few.points(680);
    // Four samples are far fewer than the buckets, so none may be merged away.
    ASSERT_EQ(points.size(), 4u);
    EXPECT_EQ(points.front().x, -20.0);
    EXPECT_EQ(points.back().x, 500.0);
}

TEST(tahost_TimeAxis, LabelsWallClockTimesInUtcAndUpTimeInSeconds) {
    const int64_t tenOClock = 1797588000000;  // 2026-12-18 10:00:00 UTC
    // first and last are milliseconds counted from tenOClock. The span decides the label format:
    // 900 ms needs milliseconds, 40 s needs seconds, an hour only minutes, 25 hours the date as
    // well, and 30 days the date alone.
    const struct {
        double first, last;
        bool wallClock;
        std::string title;
        std::string firstLabel;
        std::string secondLabel;
    } cases[] = {
        {0, 3600000, true, "time (UTC), 2026-12-18", "10:00", "10:10"},
        {250, 40000, true, "time (UTC), 2026-12-18", "10:00:00", "10:00:05"},
        {0, 900, true, "time (UTC), 2026-12-18", "10:00:00.000", "10:00:00.200"},
        {0, 86400000.0 + 3600000, true, "time (UTC), 2026-12-18 to 2026-12-19", "12-18 06:00",
         "12-18 12:00"},
        {0, 30 * 86400000.0, true, "time (UTC), 2026-12-18 to 2027-01-17", "2026-12-17",
         "2026-12-24"},
        {0, 12000, false, "seconds since the first sample", "0", "2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title + " " + std::to_string(c.last));
        const CTimeAxis axis(c.first, c.last, tenOClock, c.wallClock);
        EXPECT_EQ(axis.title(), c.title);
        ASSERT_GE(axis.ticks().size(), 2u);
        EXPECT_LE(axis.ticks().size(), static_cast<size_t>(axis.maxTicks()) + 1);
        // The first tick may lie before the data: six-hour steps from 10:00 start at 06:00. In the
        // 30-day case steps are seven days, and 2026-12-17 is day 20804 since 1970, exactly 2972
        // weeks.
        EXPECT_EQ(axis.ticks()[0].label, c.firstLabel);
        EXPECT_EQ(axis.ticks()[1].label, c.secondLabel);
        EXPECT_LE(axis.lower(), c.first);
        EXPECT_GE(axis.upper(), c.last);
    }
    EXPECT_EQ(CTimeAxis::utcText(tenOClock + 250), "2026-12-18 10:00:00.250");
    EXPECT_TRUE(CTimeAxis::looksLikeWallClock(tenOClock));
    EXPECT_FALSE(CTimeAxis::looksLikeWallClock(123456789));  // 34 hours of up-time
}
