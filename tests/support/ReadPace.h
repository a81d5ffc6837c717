#ifndef TARGET_AGENT_TESTS_READ_PACE_H
#define TARGET_AGENT_TESTS_READ_PACE_H

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace TargetAgent {
namespace Testing {

// A host that reads no faster than a given rate, as one behind a slower link would: at most
// 64 KiB per read, then a wait until its average since the start is back at the rate. A rate
// of 0 reads as fast as it can.
class ReadPace {
public:
    explicit ReadPace(double bytesPerSecond);

    // How much the next read may take, of the `room` there is.
    size_t readSize(size_t room) const;
    // After a read of `bytes`: waits as long as the rate asks.
    void read(size_t bytes);

private:
    const double mBytesPerSecond;
    const std::chrono::steady_clock::time_point mBegan;
    uint64_t mRead = 0;
};

}  // namespace Testing
}  // namespace TargetAgent

#endif
