#ifndef TARGET_AGENT_TESTS_LOG_CAPTURE_H
#define TARGET_AGENT_TESTS_LOG_CAPTURE_H

#include <Poco/Channel.h>
#include <Poco/Message.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "WaitUntil.h"

namespace TargetAgent {
namespace Testing {

// A Poco channel that keeps every message text, for tests that wait on log lines.
class LogCapture : public Poco::Channel {
public:
    void log(const Poco::Message& message) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mTexts.push_back(message.getText());
        mChanged.notify_all();
    }

    // Lines that contain `needle`.
    size_t count(const std::string& needle) const {
        std::lock_guard<std::mutex> lock(mMutex);
        return countLocked(needle);
    }

    // Waits until at least `n` lines contain `needle`; woken by every new line.
    bool waitFor(const std::string& needle, size_t n = 1, int timeoutMs = kEventTimeoutMs) const {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return countLocked(needle) >= n; });
    }

    std::vector<std::string> texts() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mTexts;
    }

private:
    size_t countLocked(const std::string& needle) const {
        size_t n = 0;
        for (const std::string& text : mTexts)
            if (text.find(needle) != std::string::npos) ++n;
        return n;
    }

    mutable std::mutex mMutex;
    mutable std::condition_variable mChanged;
    std::vector<std::string> mTexts;
};

}  // namespace Testing
}  // namespace TargetAgent

#endif
