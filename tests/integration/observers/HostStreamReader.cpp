/*
 * Reads one host's stream on a separate thread into a ReceivedStream, then judges the finished
 * record. read() fills mReceived without a lock, so the record may be looked at only through
 * result(), which joins the thread first. While the thread runs, only the atomics mLast and
 * mFramesSoFar are shared with it. runsOnFrom() checks one record for gaps and strays, and
 * isTailOf() builds on it to compare two records by digest.
 */
#include "HostStreamReader.h"

#include "HostProducer.h"

namespace TargetAgent {
namespace Testing {

namespace {

// How long a host must get nothing after the end for the stream to count as over.
const int kQuietMs = 300;

// Each byte is folded in by xor and then multiply, so the order of the bytes counts; the product
// wraps modulo 2^64.
uint64_t digestOf(const std::string& bytes) {
    uint64_t digest = 14695981039346656037ull;  // 64-bit FNV-1a
    for (unsigned char byte : bytes) digest = (digest ^ byte) * 1099511628211ull;
    return digest;
}

}  // namespace

// The thread starts in the last initializer, and mThread is declared last, so read() finds the
// other members ready. mQuietAfterEnd is settled here: a later endAt() does not turn the quiet
// check on.
HostStreamReader::HostStreamReader(HostClient& host, uint64_t last, uint64_t heartbeatEvery)
    : mHost(host),
      mLast(last),
      mQuietAfterEnd(last != kOpenEnd),
      mHeartbeatEvery(heartbeatEvery),
      mThread([this] { read(); }) {}

// Blocks until read() returns, so the host must outlive the reader.
HostStreamReader::~HostStreamReader() {
    if (mThread.joinable()) mThread.join();
}

// A second call finds the thread already joined and returns the same record at once.
const ReceivedStream& HostStreamReader::result() {
    if (mThread.joinable()) mThread.join();
    return mReceived;
}

void HostStreamReader::read() {
    Frame frame;
    bool ended = false;
    while (!ended || mReceived.heartbeatAnswers < mReceived.heartbeatRequests) {
        if (!mHost.readFrame(frame)) {
            mReceived.failure = ended ? "a heartbeat answer is missing" : "the stream stopped";
            return;
        }
        if (HostClient::isHeartbeatResponse(frame)) {
            ++mReceived.heartbeatAnswers;
            continue;
        }
        if (frame.header.type() != HostProducer::kType) {
            ++mReceived.otherFrames;
            continue;
        }
        const uint64_t sequence = HostProducer::sequenceOf(frame);
        mReceived.sequences.push_back(sequence);
        mReceived.digests.push_back(digestOf(frame.raw));
        ++mFramesSoFar;
        // Loaded once, so that both comparisons below see the same end even if endAt() changes it
        // in between.
        const uint64_t last = mLast;
        // Also reached when endAt() names a frame already passed, or when frames follow the end
        // while a heartbeat answer is outstanding.
        if (sequence > last) {
            mReceived.failure = "the stream went past its end";
            return;
        }
        ended = ended || sequence == last;
        // Counts frames, not sequences: with 20000, a request follows the 20000th frame, the
        // 40000th and so on, but none follows the end.
        if (!ended && mHeartbeatEvery != 0 && mReceived.sequences.size() % mHeartbeatEvery == 0) {
            if (!mHost.sendHeartbeatRequest()) {
                mReceived.failure = "a heartbeat request could not be sent";
                return;
            }
            ++mReceived.heartbeatRequests;
        }
    }
    // Skipped for an open end, where more frames are expected behind the last one.
    while (mQuietAfterEnd && mHost.readFrame(frame, kQuietMs)) {
        if (frame.header.type() == HostProducer::kType)
            ++mReceived.framesAfterEnd;
        else
            ++mReceived.otherFrames;
    }
}

::testing::AssertionResult runsOnFrom(const ReceivedStream& stream, uint64_t first, uint64_t last) {
    if (!stream.failure.empty())
        return ::testing::AssertionFailure()
               << stream.failure << " after " << stream.sequences.size() << " frames";
    for (size_t at = 0; at < stream.sequences.size(); ++at)
        if (stream.sequences[at] != first + at)
            return ::testing::AssertionFailure()
                   << "frame " << at << " has sequence " << stream.sequences[at] << " instead of "
                   << first + at;
    if (stream.sequences.size() != last - first + 1)
        return ::testing::AssertionFailure()
               << stream.sequences.size() << " frames instead of " << last - first + 1;
    if (stream.framesAfterEnd != 0 || stream.otherFrames != 0)
        return ::testing::AssertionFailure()
               << stream.framesAfterEnd << " producer frames behind the last one and "
               << stream.otherFrames << " frames of other kinds";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult isTailOf(const ReceivedStream& observer, const ReceivedStream& primary) {
    if (observer.sequences.empty())
        return ::testing::AssertionFailure() << "no frames: " << observer.failure;
    if (primary.sequences.empty()) return ::testing::AssertionFailure() << "the primary got none";
    // If the primary has 0 to 9 and the observer starts at 6, the run must be 6 to 9, four frames,
    // matched with the primary's digests 6 to 9.
    const uint64_t first = observer.sequences.front();
    const uint64_t last = primary.sequences.back();
    const ::testing::AssertionResult run = runsOnFrom(observer, first, last);
    if (!run) return run;
    // The primary's stream runs from 0 (checked by the caller): its frame `first` is at `first`.
    for (size_t at = 0; at < observer.digests.size(); ++at)
        if (first + at >= primary.digests.size() ||
            observer.digests[at] != primary.digests[first + at])
            return ::testing::AssertionFailure()
                   << "frame with sequence " << first + at << " differs from the primary's";
    return ::testing::AssertionSuccess();
}

}  // namespace Testing
}  // namespace TargetAgent
