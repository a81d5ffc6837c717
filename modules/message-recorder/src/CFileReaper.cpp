/*
 * Takes the slow part of deleting files off the caller's thread. remove() unlinks at once and
 * queues the open descriptor, while removeWhen() queues a path with a condition; run() closes the
 * former and polls the latter. Both queues are guarded by mMutex, and the thread starts with the
 * first entry.
 */
#include "CFileReaper.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>

namespace TargetAgent {
namespace MessageRecorder {

CFileReaper::~CFileReaper() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStopping = true;
    }
    mWork.notify_one();
    // Joined without the lock, which run() needs to finish. Queued descriptors are closed first;
    // paths whose condition still does not hold stay on disk.
    if (mThread.joinable()) mThread.join();
}

bool CFileReaper::remove(const std::string& path) {
    // Open, the file outlives its name until the descriptor is closed; the storage is
    // released then.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (::unlink(path.c_str()) != 0) {
        if (descriptor >= 0) ::close(descriptor);
        return false;
    }
    if (descriptor < 0) return true;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // The limit bounds the descriptors held open; beyond it the caller closes its own and
        // bears the wait.
        if (mWaiting.size() < kMaxWaiting) {
            mWaiting.push_back(descriptor);
            startThread();
            mWork.notify_one();
            return true;
        }
    }
    ::close(descriptor);
    return true;
}

void CFileReaper::startThread() {
    // Callers hold mMutex, so two of them cannot both start a thread.
    if (!mThread.joinable()) mThread = std::thread([this] { run(); });
}

void CFileReaper::removeWhen(const std::string& path, std::function<bool()> due) {
    std::lock_guard<std::mutex> lock(mMutex);
    mConditional.emplace_back(path, std::move(due));
    startThread();
    mWork.notify_one();
}

std::vector<std::string> CFileReaper::takeWaitingPaths() {
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<std::string> paths;
    for (const auto& entry : mConditional) paths.push_back(entry.first);
    mConditional.clear();
    return paths;
}

// Needs mMutex held. The conditions run under it, so they must not call back into this object.
std::vector<std::string> CFileReaper::takeDue() {
    std::vector<std::string> due;
    for (auto it = mConditional.begin(); it != mConditional.end();) {
        if (it->second()) {
            due.push_back(it->first);
            it = mConditional.erase(it);
        } else {
            ++it;
        }
    }
    return due;
}

void CFileReaper::run() {
    pthread_setname_np(pthread_self(), "FileReaper");
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
        const auto work = [this] { return mStopping || !mWaiting.empty(); };
        // Nothing signals that a condition has come true, so pending ones are polled; without them
        // the thread sleeps until notified.
        if (mConditional.empty())
            mWork.wait(lock, [&] { return work() || !mConditional.empty(); });
        else
            mWork.wait_for(lock, std::chrono::milliseconds(kConditionPollMs), work);
        std::vector<int> batch;
        batch.swap(mWaiting);
        // Under the lock, so that takeWaitingPaths() never hands out a path being removed.
        for (const std::string& path : takeDue()) ::unlink(path.c_str());
        lock.unlock();
        // Closing may take long, so it happens unlocked and remove() can go on queueing.
        for (int descriptor : batch) ::close(descriptor);
        lock.lock();
        if (mStopping && mWaiting.empty()) return;
    }
}

}  // namespace MessageRecorder
}  // namespace TargetAgent
