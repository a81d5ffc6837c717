/*
 * Gathers resource samples into one thinned series per key and later turns them into chart series
 * that are broken at pauses. add() places a record on an axis relative to the first one, feeds its
 * values to the thinners and passes the distance from the previous kept record to noteInterval().
 * That method keeps interval counts and a bounded set of the longest intervals, so that pauses can
 * be found without storing all of them. gaps() measures these against the median, and series()
 * inserts the breaks through withBreaks().
 */
#include "CSeriesCollector.h"

#include <algorithm>
#include <cmath>

#include "CResourceSample.h"
#include "CTimeAxis.h"

namespace TargetAgent {
namespace HostTool {

namespace {
// A full set keeps the names it met first and drops later ones.
void remember(std::set<std::string>& names, const std::string& name) {
    if (names.size() < CSeriesCollector::kMaxListedKeys) names.insert(name);
}
}  // namespace

CSeriesCollector::CSeriesCollector(std::set<std::string> wanted, size_t buckets)
    : mWanted(std::move(wanted)), mBuckets(buckets) {}

// Distance from the first record's timestamp, clamped to kMaxPosition on both sides. With a first
// timestamp of 1000, a timestamp of 400 gives -600.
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
    // A record that fed no series must not count here, or it would split a pause between kept
    // values into shorter intervals.
    if (!kept) return;
    if (mHavePrevious) noteInterval(mPrevious, x);
    mPrevious = x;
    mHavePrevious = true;
    mRunBegins = false;
    const double at = static_cast<double>(x);
    mEarliest = mHaveExtent ? std::min(mEarliest, at) : at;
    mLatest = mHaveExtent ? std::max(mLatest, at) : at;
    mHaveExtent = true;
}

void CSeriesCollector::noteInterval(int64_t from, int64_t to) {
    if (to <= from) return;  // the same moment, or out of order: no pause
    // The step into a new run is a pause whatever its length. It stays out of the counts so that
    // it does not shift the median.
    if (mRunBegins) {
        if (mRunGaps.size() < kMaxGaps) mRunGaps.push_back({from, to});
        return;
    }
    const int64_t interval = to - from;
    // A logarithmic scale: interval 1 falls in step 0, interval 1024 in step 10 *
    // kStepsPerDoubling, and the last counter also takes everything beyond the range.
    const auto step =
        static_cast<size_t>(std::log2(static_cast<double>(interval)) * kStepsPerDoubling);
    ++mIntervalCounts[std::min(step, mIntervalCounts.size() - 1)];
    // A regular series has its intervals at about the shortest kept: nothing to do.
    if (mLongestIntervals.size() == kMaxGaps && interval <= mLongestIntervals.begin()->first)
        return;
    mLongestIntervals.emplace(interval, Gap{from, to});
    if (mLongestIntervals.size() > kMaxGaps) mLongestIntervals.erase(mLongestIntervals.begin());
}

std::vector<CSeriesCollector::Gap> CSeriesCollector::gaps() const {
    std::vector<Gap> result = mRunGaps;
    uint64_t intervals = 0;
    for (uint64_t count : mIntervalCounts) intervals += count;
    if (intervals > 0) {
        uint64_t below = 0;
        size_t step = 0;
        // Walks to the step that holds the median. With 2 intervals in step 4 and 3 in step 10 the
        // rank is 3, so step 4 is passed and the walk stops at step 10.
        while (below + mIntervalCounts[step] < (intervals + 1) / 2)
            below += mIntervalCounts[step++];
        const double median =
            std::exp2((static_cast<double>(step) + 1.0) / kStepsPerDoubling);  // its upper end
        for (const auto& interval : mLongestIntervals)
            if (static_cast<double>(interval.first) > median * kGapFactor)
                result.push_back(interval.second);
    }
    // withBreaks() goes through the pauses once, forwards, and needs them in time order.
    std::sort(result.begin(), result.end());
    return result;
}

// Points at 0, 100 and 900 with a pause from 100 to 900 become 0, 100, a break, 900. Several
// pauses between two points give one break. `next` only moves forward, so points and gaps must
// both be sorted.
std::vector<CSvgChart::Point> CSeriesCollector::withBreaks(
    const std::vector<CSvgChart::Point>& points, const std::vector<Gap>& gaps) {
    std::vector<CSvgChart::Point> result;
    size_t next = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        if (i > 0) {
            const double before = points[i - 1].x, after = points[i].x;
            while (next < gaps.size() && static_cast<double>(gaps[next].first) < before) ++next;
            bool pause = false;
            for (; next < gaps.size() && static_cast<double>(gaps[next].second) <= after; ++next)
                pause = true;
            // A pause within one bucket does not show at this width.
            if (pause) result.push_back(CSvgChart::breakBetween(before, after));
        }
        result.push_back(points[i]);
    }
    return result;
}

// mListedKeys stops growing at its cap, so a wanted key that turns up later is found through
// mSeenWanted.
bool CSeriesCollector::seen(const std::string& key) const {
    return mSeenWanted.count(key) != 0 || mListedKeys.count(key) != 0;
}

// The pauses are computed once and apply to all keys, so a key that is missing from some records
// gets no break of its own there.
std::vector<CSvgChart::Series> CSeriesCollector::series(size_t drawnBuckets, bool detail) const {
    const std::vector<Gap> pauses = gaps();
    std::vector<CSvgChart::Series> result;
    for (const std::string& key : mOrder) {
        const CSeriesThinner& thinner = mSeries.at(key);
        result.push_back({key, withBreaks(thinner.points(drawnBuckets), pauses),
                          detail ? withBreaks(thinner.points(mBuckets), pauses)
                                 : std::vector<CSvgChart::Point>()});
    }
    return result;
}

}  // namespace HostTool
}  // namespace TargetAgent
