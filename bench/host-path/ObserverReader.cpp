/*
 * Follows one agent connection on a background thread and turns what arrives into finished runs
 * that other threads can wait for. read() takes the frames in, check() holds each data frame
 * against its producer's expected sequence, and count() adds up the accepted ones until a burst is
 * whole. connect(), drain() and waitForRun() sleep in waitFor(), which watches the atomic mFrames
 * for progress; mMutex guards the flags, the error text, the heartbeat count and the runs.
 * connect() comes first, since it starts the thread.
 */
#include "ObserverReader.h"

#include <chrono>

#include "FrameScan.h"
#include "ReadPace.h"

using Clock = std::chrono::steady_clock;

namespace {

const int kSequenceBytes = 8;
const int kBurstBytes = 4;
// How long one read waits before the reader looks whether it is to stop.
const int kReadWaitMs = 100;
// A stream that came to an end: nothing for this long.
const int kSettleMs = 200;

}  // namespace

ObserverReader::ObserverReader(const Stream& stream) : mStream(stream) {}

ObserverReader::~ObserverReader() {
    mStop = true;
    // The thread reads from mHost, so it must be finished before the connection is closed. If
    // connect() failed early, there is nothing to join.
    if (mThread.joinable()) mThread.join();
    mHost.close();
}

bool ObserverReader::connect(unsigned short port, int timeoutMs) {
    if (!mHost.connect(port, timeoutMs)) return false;
    // Once this has run, connect() must not be called again: assigning to a joinable std::thread
    // terminates the program.
    mThread = std::thread([this] { read(); });
    std::string why;
    return waitFor([this] { return mServed; }, timeoutMs, why);
}

bool ObserverReader::drain(int quietMs) {
    uint64_t before = 0;
    {
        // Read before the request goes out, so an answer that comes back at once still counts as
        // new.
        std::lock_guard<std::mutex> lock(mMutex);
        before = mHeartbeatAnswers;
    }
    if (!mHost.sendHeartbeatRequest()) return false;
    std::string why;
    if (!waitFor([&] { return mHeartbeatAnswers > before; }, quietMs, why)) return false;
    // The answer may overtake frames queued for this host, but none is copied to it after the
    // answer: what is still on its way comes at once.
    uint64_t seen = mFrames.load(std::memory_order_relaxed);
    // Two equal counts 200 ms apart end the loop: 500, 520, 520 takes two rounds. It has no time
    // limit, so the producers must have stopped.
    while (true) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
        const uint64_t frames = mFrames.load(std::memory_order_relaxed);
        if (frames == seen) return true;
        seen = frames;
    }
}

size_t ObserverReader::runs() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRuns.size();
}

RunResult ObserverReader::waitForRun(size_t runs, int quietMs) {
    RunResult failed;
    if (!waitFor([&] { return mRuns.size() > runs; }, quietMs, failed.error)) return failed;
    std::lock_guard<std::mutex> lock(mMutex);
    // The earlier count serves as the index: with runs 2, the third entry is returned. The list
    // only grows, so the index holds although the lock was released in between.
    return mRuns[runs];
}

bool ObserverReader::closedByAgent() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mClosedByAgent;
}

bool ObserverReader::waitFor(const std::function<bool()>& done, int quietMs, std::string& why) {
    std::unique_lock<std::mutex> lock(mMutex);
    uint64_t seen = mFrames.load(std::memory_order_relaxed);
    Clock::time_point progress = Clock::now();
    // done() runs with mMutex held and must not lock it. It is tested before mEnded, so a result
    // that came just before the end still counts.
    while (!done()) {
        if (mEnded) {
            why = mError;
            return false;
        }
        // Ordinary data frames do not notify, so the wait also wakes by time to compare mFrames; a
        // change restarts the quiet period.
        mChanged.wait_for(lock, std::chrono::milliseconds(kReadWaitMs));
        const uint64_t frames = mFrames.load(std::memory_order_relaxed);
        if (frames != seen) {
            seen = frames;
            progress = Clock::now();
        } else if (Clock::now() - progress > std::chrono::milliseconds(quietMs) && !done()) {
            why = "no data for " + std::to_string(quietMs / 1000) + " s after " +
                  std::to_string(frames) + " frames";
            return false;
        }
    }
    return true;
}

std::string ObserverReader::check(Producer& producer, int type, uint64_t sequence, uint64_t burst,
                                  size_t length) const {
    const std::string which =
        " of type " + std::to_string(type) + " burst " + std::to_string(burst);
    if (length != mStream.payloadSize)
        return "frame " + std::to_string(sequence) + which + " has " + std::to_string(length) +
               " bytes";
    // With 1000 frames per producer, a first frame 400 sets next to 400, and the burst must run on
    // to 999. Then next is 1000, so a new burst id is accepted, but it has to start at 0.
    if (!producer.seen || burst != producer.burst) {
        if (producer.seen && producer.next != mStream.countPerProducer)
            return "burst " + std::to_string(producer.burst) + " of type " + std::to_string(type) +
                   " ended after frame " + std::to_string(producer.next - 1);
        if (producer.seen && sequence != 0)
            return "frame 0" + which + " arrived as " + std::to_string(sequence);
        producer.seen = true;
        producer.burst = burst;
        producer.next = sequence;
    }
    // Catches gaps and repeats, as after frame 5 next is 6, and also a frame past the end: with
    // 1000 per producer, sequence 1000 may equal next but is out of range.
    if (sequence != producer.next || sequence >= mStream.countPerProducer)
        return "frame " + std::to_string(producer.next) + which + " arrived as " +
               std::to_string(sequence);
    ++producer.next;
    return "";
}

void ObserverReader::count(Burst& burst, uint64_t id, size_t wireBytes) {
    const Clock::time_point now = Clock::now();
    // One counter serves all producers and a changed id restarts it, so bursts must not overlap.
    // With 4 producers of 1000 frames a run needs 4000; a burst joined 500 frames late stops at
    // 3500 and is replaced by the next.
    if (!burst.open || burst.id != id) {
        // A new burst; one that this host joined late ends here unseen as a run.
        burst = Burst();
        burst.open = true;
        burst.id = id;
        burst.run.firstFrame = now;
    }
    ++burst.run.frames;
    burst.run.bytes += wireBytes;
    const uint64_t whole = mStream.countPerProducer * static_cast<uint64_t>(mStream.producers);
    if (burst.run.frames < whole) return;
    burst.run.ok = true;
    burst.run.lastFrame = now;
    burst.run.seconds =
        std::chrono::duration<double>(burst.run.lastFrame - burst.run.firstFrame).count();
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mRuns.push_back(burst.run);
    }
    mChanged.notify_all();
    burst.open = false;
}

void ObserverReader::read() {
    TargetAgent::Testing::ReadPace pace(mStream.bytesPerSecond);
    std::vector<Producer> producers(static_cast<size_t>(mStream.producers));
    Burst burst;
    uint64_t frames = 0;
    std::string error;
    auto onFrame = [&](const FrameScan::Frame& frame) {
        if (frames == 0) {
            std::lock_guard<std::mutex> lock(mMutex);
            mServed = true;
            mChanged.notify_all();
        }
        mFrames.store(++frames, std::memory_order_relaxed);
        const int producer = frame.type - mStream.firstType;
        if (producer >= 0 && producer < mStream.producers) {
            // Must come before the decoding below, which reads 12 bytes of payload; check()
            // compares the size only afterwards.
            if (frame.length < static_cast<size_t>(kSequenceBytes + kBurstBytes)) {
                error = "a frame of type " + std::to_string(frame.type) + " has " +
                        std::to_string(frame.length) + " bytes";
                return FrameScan::Step::Fail;
            }
            const uint64_t sequence = FrameScan::littleEndian(frame.payload, kSequenceBytes);
            const uint64_t id =
                FrameScan::littleEndian(frame.payload + kSequenceBytes, kBurstBytes);
            error = check(producers[static_cast<size_t>(producer)], frame.type, sequence, id,
                          frame.length);
            if (!error.empty()) return FrameScan::Step::Fail;
            count(burst, id, frame.wireBytes);
        } else if (FrameScan::isHeartbeatAnswer(frame)) {
            std::lock_guard<std::mutex> lock(mMutex);
            ++mHeartbeatAnswers;
            mChanged.notify_all();
        }
        return FrameScan::Step::More;
    };
    const FrameScan::End end = FrameScan::scanFrames(mHost.connection(), pace, kReadWaitMs, onFrame,
                                                     [this] { return !mStop; });
    // The reason and mEnded are set under one lock, so a waiter that sees the end also finds its
    // text.
    std::lock_guard<std::mutex> lock(mMutex);
    const std::string after = " after " + std::to_string(frames) + " frames";
    if (end == FrameScan::End::Failed) mError = error;
    if (end == FrameScan::End::Closed) mError = "connection closed by the agent" + after;
    if (end == FrameScan::End::BadHeader) mError = "bad header" + after;
    if (end == FrameScan::End::Quiet) mError = "the observer was stopped" + after;
    mClosedByAgent = end == FrameScan::End::Closed;
    mEnded = true;
    mChanged.notify_all();
}
