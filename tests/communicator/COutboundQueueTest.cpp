// The outbound queue without threads: each case queues records and takes them in a scripted
// order and checks the order in which they come out.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "COutboundQueue.h"
#include "CRecordFrameCodec.h"
#include "CRecordMemory.h"
#include "CountedRecord.h"
#include "WaitUntil.h"

using TargetAgent::Communicator::COutboundQueue;
using TargetAgent::PluginInterface::CRecordFrameCodec;
using TargetAgent::PluginInterface::ProtocolMessage;
using TargetAgent::Testing::CountedRecord;

namespace {

struct QueueCase {
    const char* name;
    // A lower-case letter queues a record, an upper-case letter an urgent one; '|' pops one
    // record, '*' takes a batch, '#' clears the queue. A batch takes what is left at the end.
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

std::string run(COutboundQueue& queue, const std::string& script) {
    std::string taken;
    std::vector<const ProtocolMessage*> batch;
    for (char step : script) {
        if (step == '|') {
            const ProtocolMessage* record = queue.pop();
            taken += markers(record ? std::vector<const ProtocolMessage*>{record}
                                    : std::vector<const ProtocolMessage*>{});
        } else if (step == '*') {
            queue.takeBatch(batch);
            taken += markers(batch);
        } else if (step == '#') {
            queue.clear();
        } else {
            queue.push(new CountedRecord(step, std::isupper(static_cast<unsigned char>(step))));
        }
    }
    queue.takeBatch(batch);
    return taken + markers(batch);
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
                      QueueCase{"UrgentRecordsGoFirstAndTheLastUrgentFirst", "0|abXY", "0/YXab/"},
                      QueueCase{"NothingOvertakesTheFirstRecordWhileItWaits", "CXY", "CYX/"},
                      QueueCase{"APlainFirstRecordIsNotOvertakenEither", "aXb", "aXb/"},
                      QueueCase{"OncePoppedTheFirstRecordHoldsNoUrgentOneBack", "a|bX", "a/Xb/"},
                      QueueCase{"OnceTakenInABatchTheFirstRecordHoldsNoUrgentOneBack", "a*bX",
                                "a/Xb/"},
                      QueueCase{"OnlyTheFirstRecordEverQueuedIsProtected", "a#bX", "Xb/"},
                      QueueCase{"PoppingAnEmptyQueueGivesNothing", "|a", "/a/"}),
    [](const ::testing::TestParamInfo<QueueCase>& info) { return info.param.name; });

TEST(OutboundQueueBatches, TakeAtMostTheBatchLimitInQueueOrder) {
    const size_t kRecords = 2 * COutboundQueue::kMaxBatchRecords + 76;
    COutboundQueue queue;
    for (size_t i = 0; i < kRecords; ++i)
        queue.push(new CountedRecord(static_cast<char>('a' + i % 26)));
    std::vector<const ProtocolMessage*> batch;
    size_t next = 0;
    for (size_t expected : {COutboundQueue::kMaxBatchRecords, COutboundQueue::kMaxBatchRecords,
                            size_t(76), size_t(0)}) {
        queue.takeBatch(batch);
        ASSERT_EQ(batch.size(), expected);
        for (const ProtocolMessage* record : batch) {
            EXPECT_EQ(CountedRecord::markerOf(*record), static_cast<char>('a' + next % 26));
            ++next;
            delete record;
        }
    }
    EXPECT_EQ(queue.size(), 0u);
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
    // A sender that waited now would sleep with records queued.
    COutboundQueue queue;
    queue.push(new CountedRecord('a'));
    queue.notifyAvailable();
    queue.updateAvailableFlag();
    queue.waitAvailable();
    queue.notifyAvailable();  // already set: no second wake-up needed
    queue.waitAvailable();
    EXPECT_EQ(queue.size(), 1u);
}

// Frame bytes of a CountedRecord with a payload of `size` bytes.
// What a record of `size` payload bytes counts as while it waits: its memory.
size_t frameBytes(int size) {
    const CountedRecord record('x', false, size);
    return TargetAgent::Communicator::CRecordMemory::cost(record);
}

void deleteAll(std::vector<const ProtocolMessage*>& batch) {
    for (const ProtocolMessage* record : batch) delete record;
    batch.clear();
}

TEST(OutboundQueueBytes, CountTheRecordsMemoryUntilTheBatchThatTookThemIsWritten) {
    // A record costs at least its object and payload and a queue slot, however small its frame.
    const CountedRecord sample('x', false, 1000);
    EXPECT_GE(frameBytes(1000), sizeof(ProtocolMessage) + 1000 + sizeof(void*));
    EXPECT_GE(frameBytes(2), 4 * CRecordFrameCodec::frameSize(CountedRecord('y', false, 2)));
    COutboundQueue queue;
    std::vector<const ProtocolMessage*> batch;
    queue.push(new CountedRecord('a', false, 1000));
    queue.push(new CountedRecord('B', true, 10));
    queue.push(new CountedRecord('c', false, 300));
    const size_t all = frameBytes(1000) + frameBytes(10) + frameBytes(300);
    EXPECT_EQ(queue.waitingBytes(), all);
    queue.takeBatch(batch);
    EXPECT_EQ(queue.waitingBytes(), all) << "a batch being written still waits for the host";
    queue.push(new CountedRecord('d', false, 50));
    EXPECT_EQ(queue.finishBatch(), frameBytes(50));
    EXPECT_EQ(queue.waitingBytes(), frameBytes(50));
    deleteAll(batch);
    delete queue.pop();
    EXPECT_EQ(queue.waitingBytes(), 0u);
    // Cleared while a batch is on its way: that batch still counts until it is finished.
    queue.push(new CountedRecord('e', false, 70));
    queue.takeBatch(batch);
    queue.push(new CountedRecord('f', false, 90));
    EXPECT_EQ(queue.clear(), 1u);
    EXPECT_EQ(queue.waitingBytes(), frameBytes(70));
    EXPECT_EQ(queue.finishBatch(), 0u);
    deleteAll(batch);
}

// The drain signal: a script of steps on a queue whose mark is 2 records of 100 bytes.
// 'p' pushes a record, 't' takes a batch (everything queued), 'f' finishes the batch,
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
        size_t queued;
    } cases[] = {
        {"a plain record", [](COutboundQueue& q) { q.push(new CountedRecord('a')); }, 1},
        {"an urgent record", [](COutboundQueue& q) { q.push(new CountedRecord('A', true)); }, 1},
        {"a burst",
         [](COutboundQueue& q) {
             for (int i = 0; i < 200; ++i) q.push(new CountedRecord('b'));
         },
         200},
        {"a wake-up without records", [](COutboundQueue& q) { q.notifyAvailable(); }, 0},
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
        EXPECT_EQ(queue.size(), c.queued) << c.name;
    }
}

}  // namespace
