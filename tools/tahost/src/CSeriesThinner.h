#ifndef TARGET_AGENT_HOST_TOOL_C_SERIES_THINNER_H
#define TARGET_AGENT_HOST_TOOL_C_SERIES_THINNER_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "CSvgChart.h"

namespace TargetAgent {
namespace HostTool {

// Keeps a series of any length in bounded memory while it is read: the x axis is cut into
// buckets of equal width, and each bucket keeps its lowest and its highest sample. The width
// starts at 1 and doubles (merging neighbours) whenever the buckets in use would span more
// than the limit, so a chart drawn from them has about one low-high pair per bucket and
// still shows every peak and every dip.
class CSeriesThinner {
public:
    explicit CSeriesThinner(size_t maxBuckets);
    // It keeps an iterator into its own buckets.
    CSeriesThinner(const CSeriesThinner&) = delete;
    CSeriesThinner& operator=(const CSeriesThinner&) = delete;

    // x in whole units (ms); samples may come in any order.
    void add(int64_t x, double y);

    uint64_t samples() const { return mSamples; }
    int64_t bucketWidth() const { return mWidth; }

    // The kept samples in x order, merged further into at most `maxBuckets` buckets: a
    // bucket's lowest and highest sample, or its one sample.
    std::vector<CSvgChart::Point> points(size_t maxBuckets) const;

private:
    struct Bucket {
        double lowX, lowY, highX, highY;
        uint64_t count;
        void merge(const Bucket& other);
    };
    using Buckets = std::map<int64_t, Bucket>;

    static int64_t floorDivide(int64_t value, int64_t divisor);
    static bool fits(const Buckets& buckets, size_t maxBuckets);
    // Doubles the width of `buckets` until they span at most `maxBuckets`.
    static void coarsen(Buckets& buckets, int64_t& width, size_t maxBuckets);

    size_t mMaxBuckets;
    int64_t mWidth = 1;
    Buckets mBuckets;
    Buckets::iterator mLast;  // the bucket of the previous sample, the next one's likely bucket
    uint64_t mSamples = 0;
};

}  // namespace HostTool
}  // namespace TargetAgent

#endif
