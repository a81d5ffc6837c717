#ifndef TARGET_AGENT_HOST_TOOL_C_SERIES_COLLECTOR_H
#define TARGET_AGENT_HOST_TOOL_C_SERIES_COLLECTOR_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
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
    // buckets drawn; with `detail` also all kept buckets, for a page that zooms in.
    std::vector<CSvgChart::Series> series(size_t drawnBuckets, bool detail) const;

private:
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
};

}  // namespace HostTool
}  // namespace TargetAgent

#endif
