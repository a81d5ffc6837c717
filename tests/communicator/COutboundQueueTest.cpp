// The outbound queue without threads: each case queues records and takes them in a scripted
// order, as the sender does (the urgent records, then the frames in the log), and checks the
// order in which they come out.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "CFrameLog.h"
#include "COutboundQueue.h"
#include "CRecordFrameCodec.h"
#include "CRecordMemory.h"
#include "CountedRecord.h"
#include "WaitUntil.h"

using TargetAgent::Communicator::CFrameLog;
using TargetAgent::Communicator::COutboundQueue;
using TargetAgent::PluginInterface::CRecordFrameCodec;
using TargetAgent::PluginInterface::ProtocolMessage;
using TargetAgent::Testing::CountedRecord;

namespace {

struct QueueCase {
    const char* name;
    // A lower-case letter queues a record, an upper-case letter an urgent one; '|' pops one
    // urgent record, '*' takes a batch and the frames, '#' clears the queue. A take at the end
    // takes what is left.
    const char* script;
    // The markers of the records each take gave, every take ended by '/'.
    const char* taken;
};

void PrintTo(const QueueCase& param, std::ostream* out) { *out << param.name; }

std::string markers(const std::vector<const ProtocolMessage*>& records) {
    std::string text;
    for (const ProtocolMessage* record : records) {
        text += CountedRecord::markerOf(*record);
        delete record;
    }
    return text + "/";
}

// The markers of the frames the sender takes now (the frames of CountedRecords), each frame
// found where the frame ends handed with them say.
std::string frameMarkers(COutboundQueue& queue) {
    std::string text;
    for (COutboundQueue::Frames run = queue.takeFrames(); !run.empty(); run = queue.takeFrames()) {
        std::vector<size_t> headerEnds;
        CFrameLog::visitFrames(run.data, run.size,
                               [&](size_t, size_t end) { headerEnds.push_back(end); });
        EXPECT_EQ(*run.frameEnds, headerEnds);
        EXPECT_EQ(run.count, run.frameEnds->size());
        // A CountedRecord's payload is its marker repeated: the frame's last byte.
        for (size_t end : *run.frameEnds) text += static_cast<char>(run.data[end - 1]);
    }
    return text;
}

// What one pass of the sender takes: the urgent records, then the frames behind them.
std::string takeAll(COutboundQueue& queue, std::vector<const ProtocolMessage*>& batch) {
    queue.takeBatch(batch);
    std::string urgent = markers(batch);
    urgent.pop_back();
    const std::string taken = urgent + frameMarkers(queue) + "/";
    queue.finishBatch();
    batch.clear();
    return taken;
}

std::string run(COutboundQueue& queue, const std::string& script) {
    std::string taken;
    std::vector<const ProtocolMessage*> batch;
    for (char step : script) {
        if (step == '|') {
            const ProtocolMessage* record = queue.pop();
            taken += markers(record ? std::vector<const ProtocolMessage*>{record}
                                    : std::vector<const ProtocolMessage*>{});
        } else if (step == '*') {
            taken += takeAll(queue, batch);
        } else if (step == '#') {
            queue.clear();
        } else {
            queue.push(new CountedRecord(step, std::isupper(static_cast<unsigned char>(step))));
        }
    }
    return taken + takeAll(queue, batch);
}

class OutboundQueueOrderTest : public ::testing::TestWithParam<QueueCase> {};

TEST_P(OutboundQueueOrderTest, TakesRecordsInOrder) {
    {
        COutboundQueue queue;
        EXPECT_EQ(run(queue, GetParam().script), GetParam().taken);
    }
    EXPECT_EQ(CountedRecord::alive(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutboundQueueOrderTest,
    ::testing::Values(QueueCase{"PlainRecordsKeepTheirOrder", "abc", "abc/"},
                      QueueCase{"UrgentRecordsGoFirstAndTheLastUrgentFirst", "0*abXY", "0/YXab/"},
                      QueueCase{"NothingOvertakesTheFirstRecordWhileItWaits", "CXY", "CYX/"},
                      QueueCase{"UrgentRecordsGoAheadOfPlainOnesWaiting", "aXb", "Xab/"},
                      QueueCase{"APlainFirstRecordLeavesNoUrgentOneBehindIt", "aXY", "YXa/"},
                      QueueCase{"OncePoppedTheFirstRecordHoldsNoUrgentOneBack", "A|bX", "A/Xb/"},
                      QueueCase{"OnceTakenInABatchTheFirstRecordHoldsNoUrgentOneBack", "A*bX",
                                "A/Xb/"},
                      QueueCase{"OnlyTheFirstRecordEverQueuedIsProtected", "A#BX", "XB/"},
                      QueueCase{"AClearDropsThePlainRecordsToo", "ab#cD", "Dc/"},
                      QueueCase{"PoppingGivesNoPlainRecord", "|a|", "//a/"}),
    [](const ::testing::TestParamInfo<QueueCase>& info) { return info.param.name; });

TEST(OutboundQueueBatches, TakeAtMostTheBatchLimitOfUrgentRecords) {
    const size_t kRecords = 2 * COutboundQueue::kMaxBatchRecords + 76;
    COutboundQueue queue;
    for (size_t i = 0; i < kRecords; ++i) queue.push(new CountedRecord('A', true));
    std::vector<const ProtocolMessage*> batch;
    for (size_t expected : {COutboundQueue::kMaxBatchRecords, COutboundQueue::kMaxBatchRecords,
                            size_t(76), size_t(0)}) {
        queue.takeBatch(batch);
        EXPECT_EQ(batch.size(), expected);
        for (const ProtocolMessage* record : batch) delete record;
    }
    EXPECT_EQ(queue.size(), 0u);
    EXPECT_EQ(queue.urgentWaiting(), 0u);
}

TEST(OutboundQueueOwnership, ClearAndDestructionDeleteTheQueuedRecords) {
    {
        COutboundQueue queue;
        queue.push(new CountedRecord('a'));
        queue.push(new CountedRecord('B', true));
        queue.clear();
        EXPECT_EQ(CountedRecord::alive(), 0);
        EXPECT_EQ(queue.size(), 0u);
        queue.push(new CountedRecord('c'));
    }
    EXPECT_EQ(CountedRecord::alive(), 0);
}

TEST(OutboundQueueFlag, StaysSetWhileRecordsWait) {
    // A sender that waited now would sleep with records queued: urgent ones, or frames.
    for (const bool urgent : {true, false}) {
        COutboundQueue queue;
        queue.push(new CountedRecord(urgent ? 'A' : 'a', urgent));
        queue.notifyAvailable();
        queue.updateAvailableFlag();
        queue.waitAvailable();
        queue.notifyAvailable();  // already set: no second wake-up needed
        queue.waitAvailable();
        EXPECT_EQ(queue.size(), urgent ? 1u : 0u);
        EXPECT_GT(queue.waitingBytes(), 0u);
    }
}

// What a record of `size` payload bytes counts as while it waits: an urgent one its memory, a
// plain one the bytes of its frame's entry in a lane.
size_t recordBytes(int size) {
    const CountedRecord record('X', true, size);
    return TargetAgent::Communicator::CRecordMemory::cost(record);
}
size_t frameBytes(int size) {
    return CFrameLog::entryBytesFor(CRecordFrameCodec::frameSize(CountedRecord('x', false, size)));
}

void deleteAll(std::vector<const ProtocolMessage*>& batch) {
    for (const ProtocolMessage* record : batch) delete record;
    batch.clear();
}

TEST(OutboundQueueBytes, CountWhatWaitsUntilThePassThatTookItIsWritten) {
    // An urgent record costs at least its object and payload and a queue slot.
    EXPECT_GE(recordBytes(1000), sizeof(ProtocolMessage) + 1000 + sizeof(void*));
    COutboundQueue queue;
    std::vector<const ProtocolMessage*> batch;
    queue.push(new CountedRecord('a', false, 1000));
    queue.push(new CountedRecord('B', true, 10));
    queue.push(new CountedRecord('c', false, 300));
    const size_t all = frameBytes(1000) + recordBytes(10) + frameBytes(300);
    EXPECT_EQ(queue.waitingBytes(), all);
    queue.takeBatch(batch);
    EXPECT_EQ(frameMarkers(queue), "ac");
    EXPECT_EQ(queue.waitingBytes(), all) << "what is being written still waits for the host";
    queue.push(new CountedRecord('d', false, 50));
    EXPECT_EQ(queue.finishBatch(), frameBytes(50));
    EXPECT_EQ(queue.waitingBytes(), frameBytes(50));
    deleteAll(batch);
    EXPECT_EQ(queue.pop(), nullptr);
    EXPECT_EQ(frameMarkers(queue), "d");
    EXPECT_EQ(queue.finishBatch(), 0u);
    // Cleared while a batch is on its way: that batch still counts until it is finished.
    queue.push(new CountedRecord('E', true, 70));
    queue.takeBatch(batch);
    queue.push(new CountedRecord('f', false, 90));
    queue.push(new CountedRecord('G', true, 90));
    EXPECT_EQ(queue.clear(), 2u);
    EXPECT_EQ(queue.waitingBytes(), recordBytes(70));
    EXPECT_EQ(queue.finishBatch(), 0u);
    deleteAll(batch);
}

// The drain signal: a script of steps on a queue whose mark is 2 records of 100 bytes.
// 'p' pushes a record, 't' takes a pass (everything queued), 'f' finishes the pass,
// 'a' arms the signal, 's' shuts it; each raise appends '!' to the trace after the step.
struct DrainCase {
    const char* name;
    const char* script;
    const char* trace;
};

void PrintTo(const DrainCase& param, std::ostream* out) { *out << param.name; }

class OutboundQueueDrainTest : public ::testing::TestWithParam<DrainCase> {};

TEST_P(OutboundQueueDrainTest, RaisesOncePerArmWhenTheBytesFallBelowTheMark) {
    COutboundQueue queue;
    std::string trace;
    queue.setDrainSignal(2 * frameBytes(100), [&trace] { trace += '!'; });
    std::vector<const ProtocolMessage*> batch;
    for (const char* step = GetParam().script; *step != '\0'; ++step) {
        trace += *step;
        switch (*step) {
            case 'p':
                queue.push(new CountedRecord('x', false, 100));
                break;
            case 't':
                deleteAll(batch);
                queue.takeBatch(batch);
                frameMarkers(queue);
                break;
            case 'f':
                queue.finishBatch();
                break;
            case 'a':
                queue.armDrainSignal();
                break;
            case 's':
                queue.shutDrainSignal();
                break;
        }
    }
    deleteAll(batch);
    EXPECT_EQ(trace, GetParam().trace);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutboundQueueDrainTest,
    ::testing::Values(DrainCase{"ArmedBelowTheMarkRaisesAtOnce", "pa", "pa!"},
                      DrainCase{"ArmedAtTheMarkWaitsForTheWrittenBatch", "ppatf", "ppatf!"},
                      DrainCase{"RaisesOnlyOncePerArm", "pppatfptf", "pppatf!ptf"},
                      DrainCase{"ArmsAgainAfterARaise", "pppatfpppatf", "pppatf!pppatf!"},
                      DrainCase{"NotArmedNeverRaises", "ppptfptf", "ppptfptf"},
                      DrainCase{"BytesStillAboveTheMarkAfterABatchDoNotRaise", "ptppppaf",
                                "ptppppaf"},
                      DrainCase{"ShutNeverRaisesAgain", "pppastfa", "pppastfa"}),
    [](const ::testing::TestParamInfo<DrainCase>& info) { return info.param.name; });

// The sender sleeps on an empty queue and must be woken by whatever it has to act on: the
// record that makes the queue non-empty (an urgent one, or a plain one after the linger), or a
// wake-up without records (its stop). A lost wake-up leaves the waiting thread asleep for good.
TEST(OutboundQueueWakeUp, TheSenderWaitingForABatchIsWokenByEveryReason) {
    const struct {
        const char* name;
        std::function<void(COutboundQueue&)> wake;
    } cases[] = {
        {"a plain record", [](COutboundQueue& q) { q.push(new CountedRecord('a')); }},
        {"a frame",
         [](COutboundQueue& q) {
             q.appendFrame(5, 3, reinterpret_cast<const unsigned char*>("abc"), 1);
         }},
        {"an urgent record", [](COutboundQueue& q) { q.push(new CountedRecord('A', true)); }},
        {"a burst",
         [](COutboundQueue& q) {
             for (int i = 0; i < 2000; ++i) q.push(new CountedRecord('b'));
         }},
        {"a wake-up without records", [](COutboundQueue& q) { q.notifyAvailable(); }},
        {"frames offered",
         [](COutboundQueue& q) {
             COutboundQueue primary;
             primary.shareFrames();
             primary.push(new CountedRecord('a'));
             EXPECT_TRUE(q.offerFrames(primary.takeFrames(), 1 << 20));
             primary.finishBatch();
         }},
    };
    for (const auto& c : cases) {
        COutboundQueue queue;
        std::atomic<bool> woken{false};
        std::thread sender([&] {
            queue.waitForBatch();
            woken = true;
        });
        c.wake(queue);
        EXPECT_TRUE(TargetAgent::Testing::waitUntil([&] { return woken.load(); })) << c.name;
        if (!woken) queue.notifyAvailable();  // lets the thread end after a failure
        sender.join();
    }
}

// A sender that sleeps between passes and a producer that appends at random moments: a
// wake-up lost between the sender's last look and its sleep leaves frames waiting for good.
TEST(OutboundQueueWakeUp, NoFrameIsLeftWaitingBehindASleepingSender) {
    COutboundQueue queue;
    const int kFrames = 20000;
    std::atomic<int> taken{0};
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        std::vector<const ProtocolMessage*> batch;
        while (!stop.load()) {
            queue.waitForBatch();
            taken += static_cast<int>(takeAll(queue, batch).size()) - 1;
            queue.updateAvailableFlag();
        }
    });
    unsigned int pause = 12345;
    for (int i = 0; i < kFrames; ++i) {
        queue.push(new CountedRecord('p', false, 1 + i % 40));
        pause = pause * 1103515245u + 12345u;
        if ((pause >> 16) % 7 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(pause % 60));
    }
    EXPECT_TRUE(TargetAgent::Testing::waitUntil([&] { return taken.load() == kFrames; }))
        << taken.load() << " of " << kFrames;
    stop = true;
    queue.notifyAvailable();
    sender.join();
    EXPECT_EQ(CountedRecord::alive(), 0);
}

}  // namespace

// An observer's queue gets the frames another queue's sender took: they go out behind its own
// urgent records, byte for byte and in the order offered, while the other queue goes on merging
// into buffers of its own; past the bound nothing is queued.
TEST(OutboundQueueOffers, AnObserverWritesWhatThePrimaryTookAfterItsOwnAnswers) {
    COutboundQueue primary;
    primary.shareFrames();
    COutboundQueue observer;
    observer.push(new CountedRecord('C', true, 10));  // its calibration
    std::string offered;
    for (const char* pass : {"abc", "de", "f"}) {
        for (const char* marker = pass; *marker != 0; ++marker)
            primary.push(new CountedRecord(*marker, false, 200));
        const COutboundQueue::Frames frames = primary.takeFrames();
        ASSERT_EQ(frames.count, std::string(pass).size());
        offered.append(reinterpret_cast<const char*>(frames.data), frames.size);
        ASSERT_TRUE(observer.offerFrames(frames, 1 << 20));
        primary.finishBatch();
    }
    EXPECT_EQ(observer.waitingBytes(), recordBytes(10) + offered.size());
    std::vector<const ProtocolMessage*> batch;
    observer.takeBatch(batch);
    EXPECT_EQ(markers(batch), "C/");
    std::string written;
    for (COutboundQueue::Frames run = observer.takeFrames(); !run.empty();
         run = observer.takeFrames()) {
        written.append(reinterpret_cast<const char*>(run.data), run.size);
        ASSERT_EQ(run.frameEnds->size(), run.count) << "the primary's frame ends come along";
        EXPECT_EQ(run.frameEnds->back(), run.size);
        observer.finishBatch();
    }
    EXPECT_EQ(written, offered) << "the buffers the observer held were not merged into again";
    EXPECT_EQ(observer.waitingBytes(), 0u);

    // The bound counts what waits already: a pass that would pass it is refused whole.
    primary.push(new CountedRecord('g', false, 1000));
    const COutboundQueue::Frames big = primary.takeFrames();
    observer.push(new CountedRecord('H', true, 10));
    const size_t limit = recordBytes(10) + big.size;
    EXPECT_FALSE(observer.offerFrames(big, limit - 1));
    EXPECT_EQ(observer.waitingBytes(), recordBytes(10));
    EXPECT_TRUE(observer.offerFrames(big, limit));
    primary.finishBatch();
    EXPECT_EQ(observer.clear(), 2u) << "the urgent record and the offered frame";
    EXPECT_EQ(observer.waitingBytes(), 0u);
}
