#ifndef TARGET_AGENT_HOST_TOOL_C_AXIS_SCALE_H
#define TARGET_AGENT_HOST_TOOL_C_AXIS_SCALE_H

#include <string>
#include <vector>

namespace TargetAgent {
namespace HostTool {

// A chart axis over a data range: rounded limits and ticks at 1, 2 or 5 times a power of ten.
class CAxisScale {
public:
    CAxisScale(double dataMin, double dataMax, int maxTicks = 6);

    double lower() const { return mLower; }
    double upper() const { return mUpper; }
    const std::vector<double>& ticks() const { return mTicks; }
    // Where `value` lies between lower (0) and upper (1).
    double fraction(double value) const;

    // A short tick label: "0", "2.5", "150k", "1.5M".
    static std::string label(double value);

private:
    static double niceNumber(double value, bool round);

    double mLower;
    double mUpper;
    std::vector<double> mTicks;
};

}  // namespace HostTool
}  // namespace TargetAgent

#endif
