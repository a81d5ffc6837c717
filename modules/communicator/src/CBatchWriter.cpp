#include "CBatchWriter.h"

#include <Poco/Exception.h>

#include <algorithm>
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

// Records of the batch still in it (not yet written nor dropped).
size_t recordsLeftIn(const std::vector<const ProtocolMessage*>& batch) {
    return batch.size() - static_cast<size_t>(std::count(batch.begin(), batch.end(), nullptr));
}

}  // namespace

CBatchWriter::CBatchWriter(CByteSink& sink, Poco::Int64 maxFailures,
                           std::atomic<uint64_t>* finished)
    : mSink(sink), mMaxFailures(maxFailures), mFailures(0), mFinished(finished) {}

bool CBatchWriter::transmit(std::vector<const ProtocolMessage*>& batch) {
    // An empty take from the queue counts like a success.
    if (batch.empty()) mFailures = 0;
    const bool usable = transmitGroups(batch);
    // What is left was not tried: the connection was given up or abandoned before.
    const size_t untried = recordsLeftIn(batch);
    mUntried += untried;
    Metrics::metrics().droppedSendFailure.add(untried);
    release(batch, 0, batch.size());
    batch.clear();
    return usable;
}

void CBatchWriter::release(std::vector<const ProtocolMessage*>& batch, size_t first, size_t end) {
    for (size_t index = first; index < end; ++index) {
        delete batch[index];
        batch[index] = nullptr;
    }
}

void CBatchWriter::releaseTried(std::vector<const ProtocolMessage*>& batch, size_t first,
                                size_t end) {
    if (mFinished != nullptr) {
        uint64_t inOrder = 0;
        for (size_t index = first; index < end; ++index)
            if (batch[index] != nullptr && !batch[index]->isUrgent()) ++inOrder;
        if (inOrder != 0) mFinished->fetch_add(inOrder, std::memory_order_release);
    }
    release(batch, first, end);
}

bool CBatchWriter::transmitGroups(std::vector<const ProtocolMessage*>& batch) {
    size_t next = 0;
    while (next < batch.size()) {
        if (mAbandoned.load(std::memory_order_acquire)) return false;
        const size_t end = mGroup.build(batch, next);
        size_t sent = 0;
        bool partial = false;
        // An empty group means the header of batch[next] could not be encoded: nothing of it
        // was written.
        const bool written = end > next && writeGroup(sent, partial);
        // Records are deleted as soon as they have been tried, which frees their memory for
        // the producers while the rest of a large batch goes out.
        releaseTried(batch, next, next + sent);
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
            release(batch, next, next + 1);
        else
            releaseTried(batch, next, next + 1);
        ++next;
        Metrics::metrics().droppedSendFailure.add(1);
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
    try {
        result = mSink.send(mGroup.pending());
        return true;
    } catch (Poco::Exception& exception) {
        CDispatcherLog::caught(exception, __FILE__, __LINE__);
        return false;
    }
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
