/*
 * Throttles a reader by capping its reads and sleeping after each one.
 */
#include "ReadPace.h"

#include <algorithm>
#include <thread>

namespace TargetAgent {
namespace Testing {

namespace {
const size_t kPacedReadBytes = 64 << 10;
}  // namespace

ReadPace::ReadPace(double bytesPerSecond)
    : mBytesPerSecond(bytesPerSecond), mBegan(std::chrono::steady_clock::now()) {}

size_t ReadPace::readSize(size_t room) const {
    return mBytesPerSecond > 0 ? std::min(room, kPacedReadBytes) : room;
}

void ReadPace::read(size_t bytes) {
    mRead += bytes;
    if (mBytesPerSecond <= 0) return;
    // The wake-up time follows from the total since mBegan, so lost time is caught up: at 1000
    // bytes per second, 2500 bytes in all wait until 2.5 s.
    std::this_thread::sleep_until(mBegan +
                                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(mRead / mBytesPerSecond)));
}

}  // namespace Testing
}  // namespace TargetAgent
