/*
 * Turns the extent of the data into axis bounds, labelled ticks and a title, all computed once in
 * the constructor. Depending on the clock, the rounding is left to CAxisScale in seconds or done
 * here on a table of calendar-like steps. Wall-clock ticks are chosen in absolute milliseconds so
 * that they fall on round UTC times, then stored relative to the origin like every other position.
 */
#include "CTimeAxis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "CAxisScale.h"

namespace TargetAgent {
namespace HostTool {

namespace {
const int64_t kSecond = 1000;
const int64_t kMinute = 60 * kSecond;
const int64_t kHour = 60 * kMinute;
const int64_t kDay = 24 * kHour;
// Round steps of a wall clock, the smallest that keeps the ticks few enough is taken.
// clang-format off
const int64_t kWallClockSteps[] = {
    1, 2, 5, 10, 20, 50, 100, 200, 500,
    kSecond, 2 * kSecond, 5 * kSecond, 10 * kSecond, 15 * kSecond, 30 * kSecond,
    kMinute, 2 * kMinute, 5 * kMinute, 10 * kMinute, 15 * kMinute, 30 * kMinute,
    kHour, 2 * kHour, 3 * kHour, 6 * kHour, 12 * kHour,
    kDay, 2 * kDay, 7 * kDay, 30 * kDay, 365 * kDay};
// clang-format on

int64_t floorTo(int64_t value, int64_t step) {
    const int64_t quotient = value / step;
    // Division truncates toward zero, so a negative remainder needs one step more: -1 with step
    // 1000 gives quotient 0, corrected to -1, hence -1000.
    return (value % step < 0 ? quotient - 1 : quotient) * step;
}

// A tick label as precise as the step needs: "10:15", "10:15:30", "10:15:30.250", with the
// date in front ("12-18 10:15") when the axis spans more than one day; parts of utcText.
std::string tickLabel(int64_t ms, int64_t step, bool severalDays) {
    const std::string text = CTimeAxis::utcText(ms);  // "2026-12-18 10:15:30.250"
    if (step >= kDay) return text.substr(0, 10);
    // Lengths of "10:15", "10:15:30" and "10:15:30.250", which begin at index 11 of the text.
    // These fixed positions hold only for four-digit years.
    const size_t timeLength = step >= kMinute ? 5 : step >= kSecond ? 8 : 12;
    return (severalDays ? text.substr(5, 6) : std::string()) + text.substr(11, timeLength);
}

std::string dateText(int64_t ms) { return CTimeAxis::utcText(ms).substr(0, 10); }
}  // namespace

CTimeAxis::CTimeAxis(double first, double last, int64_t origin, bool wallClock)
    : mOrigin(origin), mWallClock(wallClock) {
    if (last < first) std::swap(first, last);
    if (mWallClock)
        buildWallClock(first, last);
    else
        buildSeconds(first, last);
}

double CTimeAxis::fraction(double position) const {
    // An axis without extent puts everything in the middle instead of dividing by zero. Positions
    // outside the bounds give values below 0 or above 1.
    return mUpper > mLower ? (position - mLower) / (mUpper - mLower) : 0.5;
}

std::string CTimeAxis::utcText(int64_t ms) {
    // Rounding down keeps the millisecond part between 0 and 999 before 1970 too: -1 becomes
    // 1969-12-31 23:59:59.999.
    const std::time_t seconds = static_cast<std::time_t>(floorTo(ms, kSecond) / kSecond);
    std::tm t{};
    gmtime_r(&seconds, &t);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                  static_cast<int>(ms - floorTo(ms, kSecond)));
    return text;
}

void CTimeAxis::buildSeconds(double first, double last) {
    const CAxisScale scale(first / 1000.0, last / 1000.0, kMaxSecondTicks);
    mLower = scale.lower() * 1000.0;
    mUpper = scale.upper() * 1000.0;
    for (double tick : scale.ticks()) mTicks.push_back({tick * 1000.0, CAxisScale::label(tick)});
    mTitle = "seconds since the first sample";
}

void CTimeAxis::buildWallClock(double first, double last) {
    // Rounding outwards to whole milliseconds keeps the first and last sample inside the axis.
    const int64_t start = mOrigin + static_cast<int64_t>(std::floor(first));
    const int64_t end = mOrigin + static_cast<int64_t>(std::ceil(last));
    int64_t step = kWallClockSteps[sizeof kWallClockSteps / sizeof kWallClockSteps[0] - 1];
    // For one hour of data, 5 minutes gives 12 intervals, too many, while 10 minutes gives 6 and
    // is taken.
    for (int64_t candidate : kWallClockSteps)
        if ((end - start) / candidate < kMaxWallClockTicks) {
            step = candidate;
            break;
        }
    // Beyond the round steps (centuries of damaged timestamps): whole years, still few ticks.
    if ((end - start) / step >= kMaxWallClockTicks)
        step *= (end - start) / step / (kMaxWallClockTicks - 1) + 1;
    const int64_t lower = floorTo(start, step);
    int64_t upper = floorTo(end, step);
    // The upper bound must cover the end of the data, and a single moment lying exactly on a step
    // still gets an axis one step wide.
    if (upper < end || upper == lower) upper += step;
    // The upper bound itself is left out, so an axis from 18:00 to midnight counts as one day and
    // its labels stay short.
    const bool severalDays = dateText(lower) != dateText(upper - 1);
    for (int64_t tick = lower; tick <= upper; tick += step)
        mTicks.push_back({static_cast<double>(tick - mOrigin), tickLabel(tick, step, severalDays)});
    mLower = static_cast<double>(lower - mOrigin);
    mUpper = static_cast<double>(upper - mOrigin);
    // The title names the dates of the data, not those of the rounded bounds.
    const std::string firstDate = dateText(start);
    const std::string lastDate = dateText(end);
    mTitle = "time (UTC), " + firstDate + (firstDate == lastDate ? "" : " to " + lastDate);
}

}  // namespace HostTool
}  // namespace TargetAgent
