#include "CSeriesCollector.h"

#include <algorithm>

#include "CResourceSample.h"
#include "CTimeAxis.h"

namespace TargetAgent {
namespace HostTool {

namespace {
void remember(std::set<std::string>& names, const std::string& name) {
    if (names.size() < CSeriesCollector::kMaxListedKeys) names.insert(name);
}
}  // namespace

CSeriesCollector::CSeriesCollector(std::set<std::string> wanted, size_t buckets)
    : mWanted(std::move(wanted)), mBuckets(buckets) {}

int64_t CSeriesCollector::position(int64_t timestamp) const {
    const int64_t limit = static_cast<int64_t>(CTimeAxis::kMaxPosition);
    // Unsigned differences cannot overflow, whatever a damaged file holds.
    if (timestamp >= mFirstTimestamp) {
        const uint64_t later =
            static_cast<uint64_t>(timestamp) - static_cast<uint64_t>(mFirstTimestamp);
        return later > static_cast<uint64_t>(limit) ? limit : static_cast<int64_t>(later);
    }
    const uint64_t earlier =
        static_cast<uint64_t>(mFirstTimestamp) - static_cast<uint64_t>(timestamp);
    return earlier > static_cast<uint64_t>(limit) ? -limit : -static_cast<int64_t>(earlier);
}

void CSeriesCollector::add(int64_t timestamp, const std::string& payload) {
    if (mRecords++ == 0) mFirstTimestamp = timestamp;
    const int64_t x = position(timestamp);
    bool kept = false;
    CResourceSample::forEach(payload, [&](std::string_view key, double value) {
        auto found = mSeries.find(key);
        if (found == mSeries.end()) {
            const std::string name(key);
            remember(mListedKeys, name);
            if (!mWanted.empty()) {
                if (mWanted.count(name) == 0) return;
                mSeenWanted.insert(name);
            }
            if (mSeries.size() >= kMaxSeries) {
                remember(mKeysLeftOut, name);
                return;
            }
            found = mSeries.try_emplace(name, mBuckets).first;
            mOrder.push_back(name);
        }
        found->second.add(x, value);
        kept = true;
    });
    if (!kept) return;
    const double at = static_cast<double>(x);
    mEarliest = mHaveExtent ? std::min(mEarliest, at) : at;
    mLatest = mHaveExtent ? std::max(mLatest, at) : at;
    mHaveExtent = true;
}

bool CSeriesCollector::seen(const std::string& key) const {
    return mSeenWanted.count(key) != 0 || mListedKeys.count(key) != 0;
}

std::vector<CSvgChart::Series> CSeriesCollector::series(size_t drawnBuckets, bool detail) const {
    std::vector<CSvgChart::Series> result;
    for (const std::string& key : mOrder) {
        const CSeriesThinner& thinner = mSeries.at(key);
        result.push_back({key, thinner.points(drawnBuckets),
                          detail ? thinner.points(mBuckets) : std::vector<CSvgChart::Point>()});
    }
    return result;
}

}  // namespace HostTool
}  // namespace TargetAgent
