#include "CWorkerThread.h"

#include <pthread.h>

namespace TargetAgent {
namespace Communicator {

namespace {
// The worker whose loop runs on this thread, so that a loop that waits for itself returns.
thread_local const CWorkerThread* tCurrentWorker = nullptr;
}  // namespace

CWorkerThread::CWorkerThread(std::string name, std::function<void()> loop)
    : mName(std::move(name)), mLoop(std::move(loop)) {}

CWorkerThread::~CWorkerThread() {
    stop();
    wait();
}

void CWorkerThread::start() {
    if (tCurrentWorker == this) return;
    std::lock_guard<std::mutex> lock(mThreadMutex);
    if (mRunning.load(std::memory_order_acquire)) return;
    join();
    mStopRequested.store(false, std::memory_order_release);
    mRunning.store(true, std::memory_order_release);
    mThread = std::thread([this] {
        tCurrentWorker = this;
        pthread_setname_np(pthread_self(), mName.substr(0, 15).c_str());
        try {
            mLoop();
        } catch (...) {
            // The loops catch and log what they expect; nothing may end the process here.
        }
        mRunning.store(false, std::memory_order_release);
    });
}

void CWorkerThread::stop() { mStopRequested.store(true, std::memory_order_release); }

void CWorkerThread::wait() {
    if (tCurrentWorker == this) return;
    std::lock_guard<std::mutex> lock(mThreadMutex);
    join();
}

void CWorkerThread::join() {
    if (mThread.joinable()) mThread.join();
}

}  // namespace Communicator
}  // namespace TargetAgent
