#ifndef TARGET_AGENT_LOGGER_C_ASYNC_CHANNEL_H
#define TARGET_AGENT_LOGGER_C_ASYNC_CHANNEL_H

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Message.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

namespace TargetAgent {
namespace logger {

// The asynchronous stage of the log chain: log() queues a copy of the message and returns,
// a writer thread of its own hands the messages to the output in order. The queue is
// bounded, so an output that cannot keep up (a slow disk, a flood of messages) costs at most
// queueLimit messages of memory; what does not fit is dropped and counted, and the writer
// reports the count (a warning of the "TargetAgent" logger) once it has caught up.
class CAsyncChannel : public Poco::Channel {
public:
    static constexpr size_t kDefaultQueueLimit = 10000;

    explicit CAsyncChannel(const Poco::AutoPtr<Poco::Channel>& output,
                           size_t queueLimit = kDefaultQueueLimit);

    // Starts the writer; log() does so too.
    void open() override;
    // Writes out what is queued, then ends and joins the writer. A later log() starts it anew.
    void close() override;
    void log(const Poco::Message& message) override;

    // Waits at most timeoutMs until every message queued before the call has been written.
    bool drain(long timeoutMs);
    // Messages dropped so far because the queue was full.
    std::uint64_t droppedMessages() const;

protected:
    ~CAsyncChannel() override;

private:
    void startWriterLocked();
    void writeLoop();
    void reportDropped(std::uint64_t count);

    Poco::AutoPtr<Poco::Channel> mOutput;
    const size_t mQueueLimit;
    mutable std::mutex mMutex;
    std::condition_variable mQueued;
    std::condition_variable mWritten;
    std::deque<Poco::Message> mQueue;
    std::uint64_t mAccepted = 0;           // messages queued so far
    std::uint64_t mHandled = 0;            // of them written (or failed) so far
    std::uint64_t mDropped = 0;            // dropped in all
    std::uint64_t mDroppedUnreported = 0;  // dropped since the last report
    bool mStopping = false;                // the running writer ends once the queue is empty
    bool mClosing = false;                 // close() is joining the writer: log() starts none
    std::thread mWriter;
    std::mutex mLifecycleMutex;  // serialises open and close
};

}  // namespace logger
}  // namespace TargetAgent

#endif
