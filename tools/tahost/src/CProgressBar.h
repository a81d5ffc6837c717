#ifndef TARGET_AGENT_HOST_TOOL_C_PROGRESS_BAR_H
#define TARGET_AGENT_HOST_TOOL_C_PROGRESS_BAR_H

#include <cstdint>
#include <string>

namespace TargetAgent {
namespace HostTool {

// A one-line progress bar on stderr for reading large files; it draws only when stderr is a
// terminal, the file is large enough for the wait to be noticeable, and the bar would not be
// torn up by lines streaming to the same terminal on stdout.
class CProgressBar {
public:
    static constexpr uint64_t kMinimumBytes = 16ull << 20;

    CProgressBar(const std::string& label, uint64_t total, bool streamsToStdout);
    ~CProgressBar();
    CProgressBar(const CProgressBar&) = delete;
    CProgressBar& operator=(const CProgressBar&) = delete;

    void update(uint64_t done);
    // Clears the line so that the next message starts at the left margin.
    void finish();

    // The bar as drawn for `done` of `total` bytes, without the carriage return.
    static std::string render(const std::string& label, uint64_t done, uint64_t total,
                              int width = 30);

private:
    std::string mLabel;
    uint64_t mTotal;
    bool mEnabled;
    int mLastPercent = -1;
};

}  // namespace HostTool
}  // namespace TargetAgent

#endif
