/*
 * Keeps one line on stderr up to date while a large input is read. The constructor decides once
 * whether to draw at all; after that update() redraws when the whole percentage changes, and
 * finish() erases the line. A last percentage of -1 means nothing is on screen, which makes a
 * repeated finish() harmless.
 */
#include "CProgressBar.h"

#include <unistd.h>

#include <cstdio>

namespace TargetAgent {
namespace HostTool {

CProgressBar::CProgressBar(const std::string& label, uint64_t total, bool streamsToStdout)
    : mLabel(label),
      mTotal(total),
      mEnabled(total >= kMinimumBytes && ::isatty(2) == 1 &&
               !(streamsToStdout && ::isatty(1) == 1)) {}

// Clears the line also when an exception ends the read, so the error message starts on an empty
// line.
CProgressBar::~CProgressBar() { finish(); }

std::string CProgressBar::render(const std::string& label, uint64_t done, uint64_t total,
                                 int width) {
    // A total of 0 counts as done, which avoids dividing by zero.
    const double fraction = total == 0 ? 1.0 : static_cast<double>(done) / total;
    // The bar rounds to the nearest cell but the percentage is cut off: at 0.99 of 30 cells all 30
    // are filled while the text still says 99%.
    const int filled = static_cast<int>(fraction * width + 0.5);
    std::string bar = label + " [";
    for (int i = 0; i < width; ++i) bar += i < filled ? '#' : '.';
    char tail[64];
    std::snprintf(tail, sizeof tail, "] %3d%% %llu/%llu MiB", static_cast<int>(fraction * 100),
                  static_cast<unsigned long long>(done >> 20),
                  static_cast<unsigned long long>(total >> 20));
    return bar + tail;
}

void CProgressBar::update(uint64_t done) {
    if (!mEnabled) return;
    const int percent = mTotal == 0 ? 100 : static_cast<int>(done * 100 / mTotal);
    if (percent == mLastPercent) return;
    mLastPercent = percent;
    std::fprintf(stderr, "\r%s", render(mLabel, done, mTotal).c_str());
    std::fflush(stderr);
}

void CProgressBar::finish() {
    if (!mEnabled || mLastPercent < 0) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    mLastPercent = -1;
}

}  // namespace HostTool
}  // namespace TargetAgent
