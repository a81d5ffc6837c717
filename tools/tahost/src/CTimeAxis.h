#ifndef TARGET_AGENT_HOST_TOOL_C_TIME_AXIS_H
#define TARGET_AGENT_HOST_TOOL_C_TIME_AXIS_H

#include <cstdint>
#include <string>
#include <vector>

namespace TargetAgent {
namespace HostTool {

// The time axis of a chart. Positions are milliseconds since the first sample, whose agent
// timestamp is the origin. Timestamps of the up-time clock are labelled as seconds since the
// first sample; timestamps of the absolute clock (milliseconds since 1970) as UTC wall-clock
// times at round steps (10 s, 1 min, 15 min, 6 h, ...).
class CTimeAxis {
public:
    struct Tick {
        double position;
        std::string label;
    };

    // A timestamp from 2000-01-01 on is taken for wall-clock time: an up-time clock would
    // have to have run for thirty years to reach it. One from the year 3000 on is damage.
    static constexpr int64_t kEarliestWallClockMs = 946684800000;
    static constexpr int64_t kLatestWallClockMs = 32503680000000;
    // Positions further than this from the origin are drawn at this distance.
    static constexpr int kMaxSecondTicks = 10;
    static constexpr int kMaxWallClockTicks = 8;
    static constexpr double kMaxPosition = 4503599627370496.0;  // 2^52 ms, exact in a double

    // `first` and `last`: the extent of the data, in ms since `origin`.
    CTimeAxis(double first, double last, int64_t origin, bool wallClock);

    static bool looksLikeWallClock(int64_t timestamp) {
        return timestamp >= kEarliestWallClockMs && timestamp < kLatestWallClockMs;
    }

    bool wallClock() const { return mWallClock; }
    int64_t origin() const { return mOrigin; }
    double lower() const { return mLower; }
    double upper() const { return mUpper; }
    const std::vector<Tick>& ticks() const { return mTicks; }
    // "seconds since the first sample", "time (UTC), 2026-12-18"
    const std::string& title() const { return mTitle; }
    // The most ticks the axis gets (wall-clock labels are wider).
    int maxTicks() const { return mWallClock ? kMaxWallClockTicks : kMaxSecondTicks; }
    // Where `position` lies between lower (0) and upper (1).
    double fraction(double position) const;

    // "2026-12-18 10:00:00.250" for milliseconds since 1970, in UTC.
    static std::string utcText(int64_t ms);

private:
    void buildSeconds(double first, double last);
    void buildWallClock(double first, double last);

    int64_t mOrigin;
    bool mWallClock;
    double mLower = 0;
    double mUpper = 1;
    std::vector<Tick> mTicks;
    std::string mTitle;
};

}  // namespace HostTool
}  // namespace TargetAgent

#endif
