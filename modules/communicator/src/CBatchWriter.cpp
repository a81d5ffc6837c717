#include "CBatchWriter.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "CAgentMetrics.h"
#include "CDispatcherLog.h"
#include "LogWriter.h"

namespace TargetAgent {
namespace Communicator {

using logger::LoggerId;
using logger::LogWriter;
using PluginInterface::ProtocolMessage;

namespace {

// A buffer not complete after this many further sends is given up.
const int kMaxSendTurns = 100;

void logWriteError(int result, int turn, int line) {
    LogWriter::logf(LoggerId::CommunicationHandler, Poco::Message::PRIO_ERROR,
                    "writtenBytes %d turn %d %s %d", result, turn,
                    CDispatcherLog::fileName(__FILE__), line);
}

// The socket's send time-out passed without a byte going out: a vectored send reports it as
// an I/O error with EAGAIN, a plain one as a time-out.
bool timedOut(const Poco::Exception& exception) {
    return dynamic_cast<const Poco::TimeoutException*>(&exception) != nullptr ||
           exception.code() == EAGAIN || exception.code() == EWOULDBLOCK;
}

// The records of a batch: deleted as they are done with.
class RecordFrames : public CBatchWriter::Frames {
public:
    explicit RecordFrames(std::vector<const ProtocolMessage*>& batch) : mBatch(batch) {}
    size_t count() const override { return mBatch.size(); }
    size_t layOut(CWriteGroup& group, size_t first) override { return group.build(mBatch, first); }
    uint64_t release(size_t first, size_t end, bool tried) override {
        uint64_t inOrder = 0;
        for (size_t index = first; index < end; ++index) {
            if (tried && !mBatch[index]->isUrgent()) ++inOrder;
            delete mBatch[index];
            mBatch[index] = nullptr;
        }
        return inOrder;
    }

private:
    std::vector<const ProtocolMessage*>& mBatch;
};

// Frames that lie ready: they stay where they are.
class ReadyFrames : public CBatchWriter::Frames {
public:
    ReadyFrames(const unsigned char* data, const std::vector<size_t>& frameEnds)
        : mData(data), mFrameEnds(frameEnds) {}
    size_t count() const override { return mFrameEnds.size(); }
    size_t layOut(CWriteGroup& group, size_t first) override {
        return group.build(mData, mFrameEnds, first);
    }
    uint64_t release(size_t first, size_t end, bool tried) override {
        return tried ? end - first : 0;
    }

private:
    const unsigned char* mData;
    const std::vector<size_t>& mFrameEnds;
};

}  // namespace

CBatchWriter::CBatchWriter(CByteSink& sink, Poco::Int64 maxFailures,
                           std::atomic<uint64_t>* finished)
    : mSink(sink), mMaxFailures(maxFailures), mFailures(0), mFinished(finished) {}

bool CBatchWriter::transmit(std::vector<const ProtocolMessage*>& batch) {
    RecordFrames frames(batch);
    const bool usable = transmitAll(frames);
    batch.clear();
    return usable;
}

bool CBatchWriter::transmitFrames(const unsigned char* data, const std::vector<size_t>& frameEnds) {
    ReadyFrames frames(data, frameEnds);
    return transmitAll(frames);
}

bool CBatchWriter::transmitAll(Frames& frames) {
    // An empty take from the queue counts like a success.
    if (frames.count() == 0) mFailures = 0;
    size_t next = 0;
    const bool usable = transmitGroups(frames, next);
    // What is left was not tried: the connection was given up or abandoned before.
    const size_t untried = frames.count() - next;
    mUntried += untried;
    countLost(untried);
    frames.release(next, frames.count(), false);
    return usable;
}

void CBatchWriter::countLost(size_t frames) {
    if (mCountsLosses) Metrics::metrics().droppedSendFailure.add(frames);
}

void CBatchWriter::releaseTried(Frames& frames, size_t first, size_t end) {
    const uint64_t inOrder = frames.release(first, end, true);
    if (mFinished != nullptr && inOrder != 0)
        mFinished->fetch_add(inOrder, std::memory_order_release);
}

bool CBatchWriter::transmitGroups(Frames& frames, size_t& next) {
    next = 0;
    while (next < frames.count()) {
        if (mAbandoned.load(std::memory_order_acquire)) return false;
        const size_t end = frames.layOut(mGroup, next);
        size_t sent = 0;
        bool partial = false;
        // An empty group means the header of frame `next` could not be encoded: nothing of it
        // was written.
        const bool written = end > next && writeGroup(sent, partial);
        // Records are deleted as soon as they have been tried, which frees their memory for
        // the producers while the rest of a large batch goes out.
        releaseTried(frames, next, next + sent);
        Metrics::metrics().framesSent.add(sent);
        if (sent > 0) {
            mFailures = 0;
            Metrics::metrics().hostLastRead.stamp();
        }
        next += sent;
        if (written) continue;
        LogWriter::logf(LoggerId::CommunicationHandler, Poco::Message::PRIO_ERROR,
                        "Fail to transmit message %s %d drop message",
                        CDispatcherLog::fileName(__FILE__), __LINE__);
        // A write cut short by the connection's close is no record the host got, nor one lost
        // to the link: it counts as dropped unsent, like the rest of the batch.
        if (mAbandoned.load(std::memory_order_acquire))
            frames.release(next, next + 1, false);
        else
            releaseTried(frames, next, next + 1);
        ++next;
        countLost(1);
        if (mHostStalled) return false;
        if (partial) {
            // The host's stream now ends inside a frame; anything written behind it would be
            // misread, so the connection is given up at once.
            LogWriter::log(LoggerId::CommunicationHandler, Poco::Message::PRIO_ERROR,
                           "Frame written in part, the stream to the host is broken");
            return false;
        }
        if (++mFailures == mMaxFailures) return false;
    }
    return true;
}

bool CBatchWriter::writeGroup(size_t& sentFrames, bool& partial) {
    sentFrames = 0;
    partial = false;
    const size_t frames = mGroup.frameCount();
    size_t written = 0;
    int turn = 0;
    while (sentFrames < frames) {
        int result = -1;
        if (!sendPending(result)) break;
        if (result < 0 || turn > kMaxSendTurns) {
            logWriteError(result, turn, __LINE__);
            if (result > 0) written += static_cast<size_t>(result);
            break;
        }
        ++turn;
        written += static_cast<size_t>(result);
        Metrics::metrics().bytesSent.add(static_cast<uint64_t>(result));
        mGroup.consume(static_cast<size_t>(result));
        // The turns are counted per frame.
        for (; sentFrames < frames && mGroup.frameEnd(sentFrames) <= written; ++sentFrames)
            turn = 0;
    }
    if (sentFrames == frames) return true;
    const size_t frameStart = sentFrames == 0 ? 0 : mGroup.frameEnd(sentFrames - 1);
    partial = written > frameStart;
    return false;
}

bool CBatchWriter::sendPending(int& result) {
    const auto stalledSince = std::chrono::steady_clock::now();
    for (;;) {
        try {
            result = mSink.send(mGroup.pending());
            return true;
        } catch (Poco::Exception& exception) {
            if (timedOut(exception) && waitLonger(stalledSince)) continue;
            if (!mHostStalled) CDispatcherLog::caught(exception, __FILE__, __LINE__);
            return false;
        }
    }
}

bool CBatchWriter::waitLonger(std::chrono::steady_clock::time_point stalledSince) {
    if (mStallLimit.count() <= 0 || mAbandoned.load(std::memory_order_acquire)) return false;
    const auto stalled = std::chrono::steady_clock::now() - stalledSince;
    if (stalled < mStallLimit) return true;
    // Its receive window has stayed shut: a host that sends but never reads holds the host
    // slot and the agent's memory for nothing.
    mHostStalled = true;
    LogWriter::logf(LoggerId::CommunicationHandler, Poco::Message::PRIO_ERROR,
                    "The host has taken no data for %Ld s: giving the connection up",
                    static_cast<Poco::Int64>(
                        std::chrono::duration_cast<std::chrono::seconds>(stalled).count()));
    return false;
}

bool CBatchWriter::writeAll(const unsigned char* data, int count) const {
    int written = 0;
    int turn = 0;
    try {
        while (written < count) {
            const int result = mSink.send(data + written, count - written);
            if (result < 0 || turn > kMaxSendTurns) {
                logWriteError(result, turn, __LINE__);
                return false;
            }
            ++turn;
            written += result;
        }
    } catch (Poco::Exception& exception) {
        CDispatcherLog::caught(exception, __FILE__, __LINE__);
        return false;
    }
    return true;
}

}  // namespace Communicator
}  // namespace TargetAgent
