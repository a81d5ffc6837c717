#ifndef TARGET_AGENT_COMMUNICATOR_C_WORKER_THREAD_H
#define TARGET_AGENT_COMMUNICATOR_C_WORKER_THREAD_H

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace TargetAgent {
namespace Communicator {

// A long-running loop on a thread of its own. The loop polls isStopped(); stop() only asks,
// wait() joins the thread. Once wait() has returned the thread has ended completely, so the
// owner may free everything the loop used, itself included. (A pool-based activity signals
// its end while its thread still touches the activity, which makes deleting the owner right
// after the wait a write into freed memory.)
class CWorkerThread {
public:
    // `name` is the thread's name as the system shows it (at most 15 characters).
    CWorkerThread(std::string name, std::function<void()> loop);
    // Asks the loop to stop and joins it.
    ~CWorkerThread();

    CWorkerThread(const CWorkerThread&) = delete;
    CWorkerThread& operator=(const CWorkerThread&) = delete;

    // Starts the loop unless it is running; a loop that has ended is joined and started anew.
    void start();
    // Asks the loop to end; returns at once.
    void stop();
    // Joins the thread; returns at once when it was not started or is already joined, and
    // when called from the loop itself.
    void wait();

    bool isStopped() const { return mStopRequested.load(std::memory_order_acquire); }
    // True from start() until the loop has returned.
    bool isRunning() const { return mRunning.load(std::memory_order_acquire); }

private:
    void join();

    const std::string mName;
    const std::function<void()> mLoop;
    std::atomic<bool> mStopRequested{false};
    std::atomic<bool> mRunning{false};
    std::mutex mThreadMutex;  // guards mThread against concurrent start, wait and join
    std::thread mThread;
};

}  // namespace Communicator
}  // namespace TargetAgent

#endif
