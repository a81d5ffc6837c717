#include "CFileReaper.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace TargetAgent {
namespace MessageRecorder {

CFileReaper::~CFileReaper() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStopping = true;
    }
    mWork.notify_one();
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
        if (mWaiting.size() < kMaxWaiting) {
            mWaiting.push_back(descriptor);
            if (!mThread.joinable()) mThread = std::thread([this] { run(); });
            mWork.notify_one();
            return true;
        }
    }
    ::close(descriptor);
    return true;
}

void CFileReaper::run() {
    pthread_setname_np(pthread_self(), "FileReaper");
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
        mWork.wait(lock, [this] { return mStopping || !mWaiting.empty(); });
        std::vector<int> batch;
        batch.swap(mWaiting);
        lock.unlock();
        for (int descriptor : batch) ::close(descriptor);
        lock.lock();
        if (mStopping && mWaiting.empty()) return;
    }
}

}  // namespace MessageRecorder
}  // namespace TargetAgent
