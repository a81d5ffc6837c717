#ifndef TARGET_AGENT_HOST_TOOL_C_SERIES_COLLECTOR_H
#define TARGET_AGENT_HOST_TOOL_C_SERIES_COLLECTOR_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "CSeriesThinner.h"
#include "CSvgChart.h"

namespace TargetAgent {
namespace HostTool {

// Gathers the numeric key=value pairs of resource-monitor payloads into one thinned series
// per key, in bounded memory whatever the input: at most kMaxSeries series (keys after those
// are counted, not kept) and at most kMaxListedKeys key names remembered for messages.
class CSeriesCollector {
public:
    static constexpr size_t kMaxSeries = 20;
    static constexpr size_t kMaxListedKeys = 50;

    // `wanted`: the keys to keep (empty: all); `buckets`: the buckets of each series.
    CSeriesCollector(std::set<std::string> wanted, size_t buckets);

    void add(int64_t timestamp, const std::string& payload);
    // The next sample begins a new run of the agent: the lines break before it.
    void startRun() { mRunBegins = true; }

    uint64_t records() const { return mRecords; }
    bool empty() const { return mOrder.empty(); }
    int64_t firstTimestamp() const { return mFirstTimestamp; }
    // The extent of the samples in ms since the first one (earlier ones are negative).
    double earliest() const { return mEarliest; }
    double latest() const { return mLatest; }
    // Whether a payload held `key`; the keys seen, the first kMaxListedKeys of them.
    bool seen(const std::string& key) const;
    const std::set<std::string>& listedKeys() const { return mListedKeys; }
    // Keys left out because kMaxSeries series were kept already (the first kMaxListedKeys).
    const std::set<std::string>& keysLeftOut() const { return mKeysLeftOut; }

    // The series in the order their keys first came, each with at most `drawnBuckets`
    // buckets drawn; with `detail` also all kept buckets, for a page that zooms in. Where the
    // samples pause (a new run, or far longer than their usual interval) a break point
    // (CSvgChart::isBreak) lies between the points on either side.
    std::vector<CSvgChart::Series> series(size_t drawnBuckets, bool detail) const;

    // A pause this many times the usual interval (the median) breaks the lines.
    static constexpr int64_t kGapFactor = 10;

private:
    using Gap = std::pair<int64_t, int64_t>;  // the positions of the samples either side
    // Where the lines break, in position order.
    std::vector<Gap> gaps() const;
    void noteInterval(int64_t from, int64_t to);
    static std::vector<CSvgChart::Point> withBreaks(const std::vector<CSvgChart::Point>& points,
                                                    const std::vector<Gap>& gaps);

    // ms since the first sample, limited to what a chart position can hold exactly.
    int64_t position(int64_t timestamp) const;

    std::set<std::string> mWanted;
    size_t mBuckets;
    std::map<std::string, CSeriesThinner, std::less<>> mSeries;  // found by string_view
    std::vector<std::string> mOrder;
    std::set<std::string> mListedKeys;
    std::set<std::string> mSeenWanted;
    std::set<std::string> mKeysLeftOut;
    uint64_t mRecords = 0;
    int64_t mFirstTimestamp = 0;
    double mEarliest = 0;
    double mLatest = 0;
    bool mHaveExtent = false;

    // The intervals between samples, in bounded memory: how many fall into each quarter of a
    // doubling (for the median), and the longest kMaxGaps of them with where they lie.
    static constexpr size_t kMaxGaps = 4096;
    static constexpr int kStepsPerDoubling = 4;
    std::array<uint64_t, 64 * kStepsPerDoubling> mIntervalCounts{};
    std::multimap<int64_t, Gap> mLongestIntervals;
    std::vector<Gap> mRunGaps;
    int64_t mPrevious = 0;
    bool mHavePrevious = false;
    bool mRunBegins = false;
};

}  // namespace HostTool
}  // namespace TargetAgent

#endif
