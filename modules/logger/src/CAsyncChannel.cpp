/*
 * Decouples the threads that log from the output: log() puts messages in a queue under mMutex and
 * a single writer thread takes them out, calling the output with the mutex released. The writer is
 * started on demand and ended by close(), after which a late message starts another. Two running
 * counts, accepted and handled, let drain() wait for a point in the stream without stopping the
 * writer. Where both mutexes are taken, mLifecycleMutex comes first.
 */
#include "CAsyncChannel.h"

#include <Poco/Format.h>
#include <Poco/Logger.h>
#include <pthread.h>

#include <chrono>

namespace TargetAgent {
namespace logger {

// A limit of 0 becomes 1, since log() would otherwise find the queue full every time and drop
// everything.
CAsyncChannel::CAsyncChannel(const Poco::AutoPtr<Poco::Channel>& output, size_t queueLimit)
    : mOutput(output), mQueueLimit(queueLimit == 0 ? 1 : queueLimit) {}

CAsyncChannel::~CAsyncChannel() {
    try {
        close();
    } catch (...) {
        // A destructor must not throw.
    }
}

void CAsyncChannel::open() {
    std::lock_guard<std::mutex> lifecycle(mLifecycleMutex);
    std::lock_guard<std::mutex> lock(mMutex);
    startWriterLocked();
}

// The caller holds mMutex. mStopping is reset before the thread starts, or a new writer would end
// as soon as its queue ran empty.
void CAsyncChannel::startWriterLocked() {
    if (mWriter.joinable() || mClosing) return;
    mStopping = false;
    mWriter = std::thread([this] { writeLoop(); });
}

void CAsyncChannel::close() {
    std::lock_guard<std::mutex> lifecycle(mLifecycleMutex);
    std::thread writer;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (!mWriter.joinable()) return;
        mStopping = true;
        mClosing = true;
        // Moved out so that the join below runs without mMutex, which the writer needs to finish;
        // mClosing meanwhile keeps log() from starting a second writer beside it.
        writer = std::move(mWriter);
    }
    mQueued.notify_all();
    writer.join();
    std::lock_guard<std::mutex> lock(mMutex);
    // Cleared first, because startWriterLocked() does nothing while it is set.
    mClosing = false;
    // Messages that came while the writer was ending are written by a new one.
    if (!mQueue.empty()) startWriterLocked();
}

void CAsyncChannel::log(const Poco::Message& message) {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // A full queue drops the new message and keeps the older ones; dropped messages never
        // enter mAccepted, so drain() does not wait for them.
        if (mQueue.size() >= mQueueLimit) {
            ++mDropped;
            ++mDroppedUnreported;
            return;
        }
        mQueue.push_back(message);
        ++mAccepted;
        // Late messages (after close()) are still written: the writer starts anew.
        startWriterLocked();
    }
    mQueued.notify_one();
}

bool CAsyncChannel::drain(long timeoutMs) {
    std::unique_lock<std::mutex> lock(mMutex);
    // Fixed at the call, so later messages do not prolong the wait: with 12 accepted and 9
    // handled, it ends after three more.
    const std::uint64_t target = mAccepted;
    return mWritten.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return mHandled >= target; });
}

std::uint64_t CAsyncChannel::droppedMessages() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mDropped;
}

void CAsyncChannel::writeLoop() {
    pthread_setname_np(pthread_self(), "LogWriter");
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
        mQueued.wait(lock, [&] { return !mQueue.empty() || mStopping; });
        if (mQueue.empty()) {
            // Checked only on an empty queue, so a stop still writes out what is queued.
            if (mStopping) break;
            continue;
        }
        Poco::Message message(std::move(mQueue.front()));
        mQueue.pop_front();
        const std::uint64_t dropped = mQueue.empty() ? mDroppedUnreported : 0;
        if (dropped > 0) mDroppedUnreported = 0;
        // The output may be slow, and the drop report may come back into log(), which locks this
        // mutex itself.
        lock.unlock();
        try {
            mOutput->log(message);
            if (dropped > 0) reportDropped(dropped);
        } catch (...) {
            // An output that fails loses this line, not the writer.
        }
        lock.lock();
        // Counted after the output returns or throws, so a failing output cannot leave drain()
        // waiting for its line.
        ++mHandled;
        mWritten.notify_all();
    }
}

void CAsyncChannel::reportDropped(std::uint64_t count) {
    // Through the logger, so that the report is formatted like every other line.
    Poco::Logger::get("TargetAgent")
        .warning(Poco::format("%Lu log messages dropped: the log outputs could not keep up",
                              static_cast<Poco::UInt64>(count)));
}

}  // namespace logger
}  // namespace TargetAgent
