#ifndef TARGET_AGENT_BENCH_OBSERVER_READER_H
#define TARGET_AGENT_BENCH_OBSERVER_READER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HostClient.h"
#include "HostRunResult.h"

// One observer host beside the primary: reads everything the agent copies to it on a thread of
// its own (started where the caller runs, so on the host's cores), checking every frame as the
// primary's reader does: count, order, size. It joins wherever the stream is: each producer's
// first burst may begin at any sequence, every later burst at 0, and every burst runs without
// a gap to its last message. A burst it saw whole (every producer's, 0 to the last) is a run.
class ObserverReader {
public:
    struct Stream {
        int producers = 1;
        int firstType = 5;  // the producers' message types follow on from it
        uint64_t countPerProducer = 0;
        size_t payloadSize = 64;    // at least 12: the sequence and the burst
        double bytesPerSecond = 0;  // the reader's pace; 0: as fast as it can
    };

    explicit ObserverReader(const Stream& stream);
    // Stops the reader, then closes the connection.
    ~ObserverReader();
    ObserverReader(const ObserverReader&) = delete;
    ObserverReader& operator=(const ObserverReader&) = delete;

    // Connects and waits (up to `timeoutMs`) for the agent's first frame to it, its calibration:
    // false when none came.
    bool connect(unsigned short port, int timeoutMs);
    // Once nothing is copied to this host any more: sends a heartbeat request, waits for the
    // answer, then until the stream has settled. False when the answer did not come because
    // the stream ended or stalled for `quietMs`.
    bool drain(int quietMs);
    // The runs seen so far.
    size_t runs();
    // The run after the first `runs`, once it is whole; when the stream ends, breaks or stalls
    // for `quietMs` first, a failed run with the reason.
    RunResult waitForRun(size_t runs, int quietMs);
    // True when the agent closed the connection (an observer it cut off).
    bool closedByAgent();

private:
    struct Producer {
        bool seen = false;
        uint64_t burst = 0;
        uint64_t next = 0;
    };
    struct Burst {
        bool open = false;
        uint64_t id = 0;
        RunResult run;
    };

    void read();
    // The checks of one data frame of `producer`; an empty text when it is right.
    std::string check(Producer& producer, int type, uint64_t sequence, uint64_t burst,
                      size_t length) const;
    void count(Burst& burst, uint64_t id, size_t wireBytes);
    // Waits until `done()` holds (under the lock) or the stream ends or stalls for `quietMs`;
    // false, with the reason in `why`, when it did not come.
    bool waitFor(const std::function<bool()>& done, int quietMs, std::string& why);

    const Stream mStream;
    TargetAgent::Testing::HostClient mHost;
    std::thread mThread;
    std::atomic<bool> mStop{false};
    std::atomic<uint64_t> mFrames{0};  // every frame read: the waiters' sign of progress

    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mServed = false;
    bool mEnded = false;
    bool mClosedByAgent = false;
    std::string mError;
    uint64_t mHeartbeatAnswers = 0;
    std::vector<RunResult> mRuns;
};

#endif
