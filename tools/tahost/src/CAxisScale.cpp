/*
 * Picks rounded limits and evenly spaced ticks for a chart axis, and formats the tick labels. The
 * constructor does the work through niceNumber(): first a rounded range, then a rounded step, then
 * limits widened to multiples of that step. The script in CChartPage.cpp repeats the rounding and
 * the labels, so the two have to change together.
 */
#include "CAxisScale.h"

#include <cmath>
#include <cstdio>

namespace TargetAgent {
namespace HostTool {

// The value must be above 0 for the logarithm. With round set it takes a nearby nice number, 34
// giving 50 and 22 giving 20; otherwise the next one up, 22 giving 50.
double CAxisScale::niceNumber(double value, bool round) {
    const double exponent = std::floor(std::log10(value));
    const double fraction = value / std::pow(10.0, exponent);
    double nice;
    if (round)
        nice = fraction < 1.5 ? 1 : fraction < 3 ? 2 : fraction < 7 ? 5 : 10;
    else
        nice = fraction <= 1 ? 1 : fraction <= 2 ? 2 : fraction <= 5 ? 5 : 10;
    return nice * std::pow(10.0, exponent);
}

CAxisScale::CAxisScale(double dataMin, double dataMax, int maxTicks) {
    if (dataMax < dataMin) std::swap(dataMin, dataMax);
    if (dataMax - dataMin <= std::fabs(dataMax) * 1e-12) {
        // A flat series still gets an axis around its value.
        const double pad = dataMax == 0 ? 1 : std::fabs(dataMax) * 0.1;
        dataMin -= pad;
        dataMax += pad;
    }
    // For 0 to 87 and 6 ticks the range becomes 100, the step 100 / 5 = 20 and the limits 0 and
    // 100. maxTicks is an aim, not a limit: -1 to 99 gives seven ticks from -20 to 100.
    const double range = niceNumber(dataMax - dataMin, false);
    const double step = niceNumber(range / (maxTicks > 1 ? maxTicks - 1 : 1), true);
    mLower = std::floor(dataMin / step) * step;
    mUpper = std::ceil(dataMax / step) * step;
    // The half step of slack keeps the last tick when repeated adding drifts past mUpper. Drift
    // near zero is snapped to 0 so that its label reads "0".
    for (double tick = mLower; tick <= mUpper + step * 0.5; tick += step)
        mTicks.push_back(std::fabs(tick) < step * 1e-9 ? 0.0 : tick);
}

// Not clamped: a value outside the limits gives a result below 0 or above 1.
double CAxisScale::fraction(double value) const {
    return mUpper > mLower ? (value - mLower) / (mUpper - mLower) : 0.5;
}

std::string CAxisScale::label(double value) {
    const double magnitude = std::fabs(value);
    const char* suffix = "";
    // The size is judged without the sign, so -150000 becomes "-150k". Thousands are shortened
    // from 10000 on: 9999 stays in full, 12500 becomes "12.5k".
    if (magnitude >= 1e9) {
        value /= 1e9;
        suffix = "G";
    } else if (magnitude >= 1e6) {
        value /= 1e6;
        suffix = "M";
    } else if (magnitude >= 1e4) {
        value /= 1e3;
        suffix = "k";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.4g%s", value, suffix);
    return text;
}

}  // namespace HostTool
}  // namespace TargetAgent
