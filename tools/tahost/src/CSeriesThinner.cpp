/*
 * Each sample becomes a one-sample bucket and is merged into the map entry of its index; when the
 * entries span too much, neighbouring pairs are folded together and the width doubles. Reading
 * works on a copy and folds that further, so the collected buckets stay as they are and adding can
 * go on afterwards.
 */
#include "CSeriesThinner.h"

#include <algorithm>

namespace TargetAgent {
namespace HostTool {

void CSeriesThinner::Bucket::merge(const Bucket& other) {
    if (other.lowY < lowY) {
        lowX = other.lowX;
        lowY = other.lowY;
    }
    if (other.highY > highY) {
        highX = other.highX;
        highY = other.highY;
    }
    count += other.count;
}

CSeriesThinner::CSeriesThinner(size_t maxBuckets)
    : mMaxBuckets(std::max<size_t>(maxBuckets, 1)), mLast(mBuckets.end()) {}

// C++ division truncates toward zero, which would put -1 and 1 into one bucket at width 2.
// Rounding down gives -1 and 0, so buckets are equally wide on both sides of zero.
int64_t CSeriesThinner::floorDivide(int64_t value, int64_t divisor) {
    const int64_t quotient = value / divisor;
    return value % divisor < 0 ? quotient - 1 : quotient;
}

// Empty buckets in between count as well: indices 3 and 10 span 7, which needs a limit of at least
// 8.
bool CSeriesThinner::fits(const Buckets& buckets, size_t maxBuckets) {
    return buckets.empty() ||
           static_cast<uint64_t>(buckets.rbegin()->first - buckets.begin()->first) < maxBuckets;
}

void CSeriesThinner::coarsen(Buckets& buckets, int64_t& width, size_t maxBuckets) {
    while (!fits(buckets, maxBuckets)) {
        Buckets merged;
        for (const auto& bucket : buckets) {
            const auto placed = merged.emplace(floorDivide(bucket.first, 2), bucket.second);
            if (!placed.second) placed.first->second.merge(bucket.second);
        }
        buckets.swap(merged);
        width *= 2;
    }
}

void CSeriesThinner::add(int64_t x, double y) {
    ++mSamples;
    const int64_t index = floorDivide(x, mWidth);
    const Bucket sample{static_cast<double>(x), y, static_cast<double>(x), y, 1};
    if (mLast != mBuckets.end() && mLast->first == index) {
        mLast->second.merge(sample);
        return;
    }
    const auto placed = mBuckets.emplace(index, sample);
    if (!placed.second) placed.first->second.merge(sample);
    mLast = placed.first;
    if (fits(mBuckets, mMaxBuckets)) return;
    coarsen(mBuckets, mWidth, mMaxBuckets);
    // The swap in coarsen leaves mLast pointing into a map that is gone, so the next sample must
    // look its bucket up.
    mLast = mBuckets.end();
}

std::vector<CSvgChart::Point> CSeriesThinner::points(size_t maxBuckets) const {
    Buckets buckets = mBuckets;
    int64_t width = mWidth;
    coarsen(buckets, width, std::max<size_t>(maxBuckets, 1));
    std::vector<CSvgChart::Point> points;
    for (const auto& entry : buckets) {
        const Bucket& bucket = entry.second;
        // A run of equal values yields one point, because merge replaces only on a strictly lower
        // or higher value.
        if (bucket.count == 1 || (bucket.lowX == bucket.highX && bucket.lowY == bucket.highY)) {
            points.push_back({bucket.lowX, bucket.lowY});
        } else if (bucket.lowX <= bucket.highX) {
            points.push_back({bucket.lowX, bucket.lowY});
            points.push_back({bucket.highX, bucket.highY});
        } else {
            points.push_back({bucket.highX, bucket.highY});
            points.push_back({bucket.lowX, bucket.lowY});
        }
    }
    return points;
}

}  // namespace HostTool
}  // namespace TargetAgent
