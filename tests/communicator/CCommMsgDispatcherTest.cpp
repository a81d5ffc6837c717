// The dispatcher against a real loopback connection whose agent end writes through a scripted
// socket: the script decides, per write call, how much of the pending bytes really goes out
// and whether the call fails, which shows queue order, failure counting and the handling of
// partly written frames byte for byte on the host end.
#include <Poco/AutoPtr.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/StreamSocketImpl.h>
#include <Poco/NotificationQueue.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CAgentClock.h"
#include "CCommMsgDispatcher.h"
#include "CFrameAssembler.h"
#include "CFrameCodec.h"
#include "CInboundBudget.h"
#include "CMessage.h"
#include "CUpTimeTsProvider.h"
#include "HostClient.h"
#include "ProtocolMessage.h"

using TargetAgent::Communicator::CCommMsgDispatcher;
using TargetAgent::Communicator::CHostPathLimits;
using TargetAgent::Communicator::CMessage;
using TargetAgent::PluginInterface::MessageType;
using TargetAgent::PluginInterface::ProtocolMessage;
using TargetAgent::Protocol::CFrameCodec;
using TargetAgent::Testing::Frame;
using TargetAgent::Testing::HostClient;

namespace {

const MessageType kPluginType = static_cast<MessageType>(5);
const MessageType kResourceMonitor =
    TargetAgent::Protocol::CommonDefinitions::MSG_TYPE_RESOURCE_MONITOR;

// What one write call of the agent does with the bytes it was given.
struct WriteDecision {
    enum Kind { kWrite, kThrow, kReturnError } kind;
    size_t bytes;  // for kWrite: how many of the pending bytes really go out
};
using WritePolicy = std::function<WriteDecision(const std::string& pending)>;

class ScriptedSocketImpl : public Poco::Net::StreamSocketImpl {
public:
    ScriptedSocketImpl(int fd, WritePolicy policy)
        : Poco::Net::StreamSocketImpl(fd), mPolicy(std::move(policy)) {}

    int sendBytes(const Poco::Net::SocketBufVec& buffers, int flags) override {
        std::string pending;
        for (const Poco::Net::SocketBuf& piece : buffers)
            pending.append(static_cast<const char*>(piece.iov_base), piece.iov_len);
        return scripted(pending, flags);
    }
    int sendBytes(const void* buffer, int length, int flags) override {
        return scripted(std::string(static_cast<const char*>(buffer), length), flags);
    }

    std::atomic<int> calls{0};

private:
    int scripted(const std::string& pending, int flags) {
        ++calls;
        const WriteDecision decision = mPolicy(pending);
        if (decision.kind == WriteDecision::kThrow)
            throw Poco::Net::ConnectionResetException("scripted reset");
        if (decision.kind == WriteDecision::kReturnError) return -1;
        size_t written = 0;
        while (written < decision.bytes)
            written += static_cast<size_t>(Poco::Net::StreamSocketImpl::sendBytes(
                pending.data() + written, static_cast<int>(decision.bytes - written), flags));
        return static_cast<int>(written);
    }

    WritePolicy mPolicy;
};

// Sizes of the complete frames at the start of `bytes`, and the first payload byte of each.
struct FrameSpan {
    size_t size;
    char marker;
};
std::vector<FrameSpan> framesIn(const std::string& bytes) {
    std::vector<FrameSpan> frames;
    TargetAgent::Protocol::CFrameAssembler assembler;
    assembler.append(bytes.data(), bytes.size());
    TargetAgent::Protocol::FrameRecord frame;
    while (assembler.next(frame) == TargetAgent::Protocol::CFrameAssembler::kFrame)
        frames.push_back({frame.raw.size(), frame.payload.empty() ? '\0' : frame.payload[0]});
    return frames;
}

// Frames whose payload starts with 'F' fail by an exception and 'E' by an error result,
// before any of their bytes went out; the good frames in front of them are written.
WriteDecision failMarkedFrames(const std::string& pending) {
    size_t good = 0;
    for (const FrameSpan& frame : framesIn(pending)) {
        if (frame.marker == 'F' || frame.marker == 'E') {
            if (good > 0) break;
            return {frame.marker == 'F' ? WriteDecision::kThrow : WriteDecision::kReturnError, 0};
        }
        good += frame.size;
    }
    return {WriteDecision::kWrite, good};
}

class DispatcherTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        TargetAgent::PluginInterface::CAgentClock::install(
            Poco::SharedPtr<TargetAgent::PluginInterface::CTimestampProvider>(
                new TargetAgent::PluginManagement::CUpTimeTsProvider()));
    }

    void TearDown() override {
        stopDispatcher();
        ProtocolMessage::setPayloadAllocator(nullptr);
    }

    void startDispatcher(WritePolicy policy, const CHostPathLimits& limits = CHostPathLimits(),
                         TargetAgent::Communicator::CInboundBudget* inbound = nullptr) {
        Poco::Net::ServerSocket listener(Poco::Net::SocketAddress("127.0.0.1", 0));
        ASSERT_TRUE(mHost.connect(listener.address().port()));
        Poco::Net::StreamSocket accepted = listener.acceptConnection();
        mImpl = new ScriptedSocketImpl(::dup(accepted.impl()->sockfd()), std::move(policy));
        mSocket.reset(new Poco::Net::StreamSocket(mImpl));
        mDispatcher.reset(
            new CCommMsgDispatcher(mEvents, mSocket.get(), limits, nullptr, nullptr, inbound));
    }

    void stopDispatcher() {
        if (mDispatcher) mDispatcher->closeConnection();
        mDispatcher.reset();
        while (Poco::Notification* notification = mEvents.dequeueNotification()) {
            if (CMessage* event = dynamic_cast<CMessage*>(notification))
                delete event->mProtocolMessage;
            notification->release();
        }
    }

    static ProtocolMessage* record(char marker, bool urgent = false, int size = 16,
                                   MessageType type = kPluginType,
                                   unsigned long long timestamp = 1234) {
        std::string payload(static_cast<size_t>(size), marker);
        return new ProtocolMessage(type, size, reinterpret_cast<unsigned char*>(&payload[0]),
                                   urgent, timestamp);
    }

    // Next event code, or 0 when none arrives within the time-out.
    int nextEvent(long timeoutMs = 5000) {
        Poco::AutoPtr<Poco::Notification> notification(
            timeoutMs > 0 ? mEvents.waitDequeueNotification(timeoutMs)
                          : mEvents.dequeueNotification());
        CMessage* event = dynamic_cast<CMessage*>(notification.get());
        if (event == nullptr) return 0;
        delete event->mProtocolMessage;
        return event->mEventId;
    }

    // The next event's record as "<type>:<payload>" (the record deleted), empty when none
    // comes; the event stays in `held`, not yet done with, until the caller lets it go.
    std::string holdNextRecord(Poco::AutoPtr<Poco::Notification>& held) {
        held = mEvents.waitDequeueNotification(5000);
        CMessage* event = dynamic_cast<CMessage*>(held.get());
        if (event == nullptr || event->mProtocolMessage == nullptr) return "";
        std::unique_ptr<const ProtocolMessage> received(event->mProtocolMessage);
        event->mProtocolMessage = nullptr;
        return std::to_string(received->getMessageType()) + ":" +
               std::string(reinterpret_cast<const char*>(received->getPayloadData()),
                           static_cast<size_t>(received->getMessageLength()));
    }

    std::string markers(const std::vector<Frame>& frames) {
        std::string text;
        for (const Frame& frame : frames) text += frame.payload.empty() ? '-' : frame.payload[0];
        return text;
    }

    HostClient mHost;
    TargetAgent::Communicator::CInboundBudget mInbound;
    Poco::NotificationQueue mEvents;
    ScriptedSocketImpl* mImpl = nullptr;  // owned by mSocket
    std::unique_ptr<Poco::Net::StreamSocket> mSocket;
    std::unique_ptr<CCommMsgDispatcher> mDispatcher;
};

// Holds the first write of the sender until released, so that records can be queued behind
// a frame that is on its way.
class WriteGate {
public:
    WriteDecision operator()(const std::string& pending) {
        std::unique_lock<std::mutex> lock(mMutex);
        if (!mEntered) {
            mEntered = true;
            mChanged.notify_all();
            mChanged.wait(lock, [this] { return mReleased; });
        }
        return {WriteDecision::kWrite, pending.size()};
    }
    bool entered() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mEntered;
    }
    void waitEntered() {
        std::unique_lock<std::mutex> lock(mMutex);
        mChanged.wait(lock, [this] { return mEntered; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mMutex);
        mReleased = true;
        mChanged.notify_all();
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mEntered = false;
    bool mReleased = false;
};

TEST_F(DispatcherTest, UrgentRecordsOvertakeQueuedOnesAndTheLastUrgentGoesFirst) {
    auto gate = std::make_shared<WriteGate>();
    startDispatcher([gate](const std::string& pending) { return (*gate)(pending); });
    mDispatcher->sendMessage(record('0'));
    gate->waitEntered();
    mDispatcher->sendMessage(record('A'));
    mDispatcher->sendMessage(record('B'));
    mDispatcher->sendMessage(record('1', true));
    mDispatcher->sendMessage(record('2', true));
    gate->release();
    EXPECT_EQ(markers(mHost.readFrames(5)), "021AB");
}

TEST_F(DispatcherTest, NothingOvertakesTheFirstRecordOfAConnection) {
    // The calibration message opens every connection; a heartbeat answer queued before the
    // sender took it must go out behind it, not ahead.
    startDispatcher([](const std::string& pending) {
        return WriteDecision{WriteDecision::kWrite, pending.size()};
    });
    mDispatcher->sendMessage(record('C', true));
    for (int i = 0; i < 20; ++i) mDispatcher->sendMessage(record('h', true));
    const std::vector<Frame> frames = mHost.readFrames(21);
    ASSERT_EQ(frames.size(), 21u);
    EXPECT_EQ(markers({frames.front()}), "C");
}

TEST_F(DispatcherTest, WaitingFramesGoOutTogetherInFewWrites) {
    auto gate = std::make_shared<WriteGate>();
    startDispatcher([gate](const std::string& pending) { return (*gate)(pending); });
    mDispatcher->sendMessage(record('0'));
    gate->waitEntered();
    const int kRecords = 2000;
    for (int i = 0; i < kRecords; ++i)
        mDispatcher->sendMessage(record(static_cast<char>('a' + i % 26), false, 1 + i % 600));
    gate->release();
    const std::vector<Frame> frames = mHost.readFrames(kRecords + 1, 10000);
    ASSERT_EQ(frames.size(), static_cast<size_t>(kRecords + 1));
    for (int i = 0; i < kRecords; ++i) {
        ASSERT_EQ(frames[i + 1].payload,
                  std::string(static_cast<size_t>(1 + i % 600), static_cast<char>('a' + i % 26)))
            << "frame " << i;
    }
    EXPECT_LE(mImpl->calls.load(), kRecords / 50);
}

TEST_F(DispatcherTest, FailuresInARowAreCountedPerRecordAndASuccessResetsTheCount) {
    startDispatcher(failMarkedFrames);
    auto sendBad = [this](int count) {
        for (int i = 0; i < count; ++i) mDispatcher->sendMessage(record(i % 2 ? 'F' : 'E'));
    };
    sendBad(99);
    mDispatcher->sendMessage(record('G'));
    sendBad(99);
    mDispatcher->sendMessage(record('H'));
    EXPECT_EQ(markers(mHost.readFrames(2)), "GH");
    EXPECT_EQ(nextEvent(0), 0) << "99 failures in a row must not give the connection up";
}

TEST_F(DispatcherTest, AHundredFailuresInARowGiveTheConnectionUpOnce) {
    // All records are queued while the sender is held in its first write, so that no empty
    // take from the queue (which resets the count) comes between them.
    auto gate = std::make_shared<WriteGate>();
    startDispatcher([gate](const std::string& pending) {
        return gate->entered() ? failMarkedFrames(pending) : (*gate)(pending);
    });
    mDispatcher->sendMessage(record('0'));
    gate->waitEntered();
    for (int i = 0; i < 100; ++i) mDispatcher->sendMessage(record(i % 2 ? 'F' : 'E'));
    mDispatcher->sendMessage(record('I'));
    gate->release();
    EXPECT_EQ(nextEvent(), 3);
    EXPECT_EQ(markers(mHost.drain(300)), "0") << "nothing goes out after the hundredth failure";
    EXPECT_EQ(nextEvent(0), 0) << "exactly one close event";
}

struct PartialWriteCase {
    const char* name;
    int cut;  // bytes of the first frame that go out; -1: exactly its header
    WriteDecision::Kind failure;
};

void PrintTo(const PartialWriteCase& param, std::ostream* out) { *out << param.name; }

class PartialWriteTest : public DispatcherTest,
                         public ::testing::WithParamInterface<PartialWriteCase> {};

TEST_P(PartialWriteTest, GivesTheConnectionUpAtOnce) {
    const PartialWriteCase param = GetParam();
    auto calls = std::make_shared<int>(0);
    auto cutAt = std::make_shared<size_t>(0);
    startDispatcher([param, calls, cutAt](const std::string& pending) -> WriteDecision {
        if ((*calls)++ > 0) return {param.failure, 0};
        const size_t headerSize = 1 + static_cast<unsigned char>(pending[0]);
        *cutAt = param.cut < 0 ? headerSize : static_cast<size_t>(param.cut);
        return {WriteDecision::kWrite, *cutAt};
    });
    mDispatcher->sendMessage(record('P', false, 400));
    mDispatcher->sendMessage(record('Q'));
    EXPECT_EQ(nextEvent(), 3);
    mDispatcher->sendMessage(record('R'));
    mHost.drain(300);
    EXPECT_EQ(mHost.bytesReceived(), *cutAt) << "nothing may follow a broken frame";
    EXPECT_EQ(nextEvent(0), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PartialWriteTest,
    ::testing::Values(PartialWriteCase{"HeaderOutPayloadThrows", -1, WriteDecision::kThrow},
                      PartialWriteCase{"HeaderOutPayloadError", -1, WriteDecision::kReturnError},
                      PartialWriteCase{"OneByteOut", 1, WriteDecision::kThrow},
                      PartialWriteCase{"HalfThePayloadOut", 200, WriteDecision::kReturnError}),
    [](const ::testing::TestParamInfo<PartialWriteCase>& info) { return info.param.name; });

TEST(DispatcherConstruction, NeedsTheControllerOrAConnectedSocket) {
    // Only the controller knows the host socket; a plain queue cannot say which one to serve.
    Poco::NotificationQueue plainQueue;
    EXPECT_THROW({ CCommMsgDispatcher dispatcher(plainQueue); }, Poco::NullPointerException);
    EXPECT_THROW({ CCommMsgDispatcher dispatcher(plainQueue, nullptr); },
                 Poco::NullPointerException);
    EXPECT_TRUE(plainQueue.empty());
}

TEST(ResourceMonitorSequence, ReportsTimestampsThatDoNotRise) {
    CCommMsgDispatcher::checkResourceMonitorSequence(100);
    const struct {
        unsigned long long current;
        long long diff;
    } steps[] = {{105, 5}, {105, 0}, {107, 2}, {106, -1}, {1, -105}, {50, 49}};
    for (const auto& step : steps)
        EXPECT_EQ(CCommMsgDispatcher::checkResourceMonitorSequence(step.current), step.diff)
            << "at " << step.current;
}

TEST_F(DispatcherTest, ResourceMonitorRecordsAreSentAnywayAndTheLastOneOutlivesTheConnection) {
    startDispatcher([](const std::string& pending) {
        return WriteDecision{WriteDecision::kWrite, pending.size()};
    });
    CCommMsgDispatcher::checkResourceMonitorSequence(5);
    mDispatcher->sendMessage(record('a', false, 8, kResourceMonitor, 7));
    mDispatcher->sendMessage(record('b', false, 8, kResourceMonitor, 6));
    const std::vector<Frame> frames = mHost.readFrames(2);
    ASSERT_EQ(markers(frames), "ab");
    EXPECT_EQ(frames[1].header.timestamp(), 6);
    stopDispatcher();
    // A new connection's first resource-monitor record is compared with the old one's last.
    EXPECT_EQ(CCommMsgDispatcher::checkResourceMonitorSequence(9), 3);
}

TEST_F(DispatcherTest, ReceivedPayloadThatCannotBeAllocatedGivesTheConnectionUp) {
    startDispatcher([](const std::string& pending) {
        return WriteDecision{WriteDecision::kWrite, pending.size()};
    });
    ProtocolMessage::setPayloadAllocator([](int) -> unsigned char* { return nullptr; });
    ASSERT_TRUE(mHost.sendFrame(5, "0123456789"));
    EXPECT_EQ(nextEvent(), 3);
    EXPECT_EQ(nextEvent(0), 0);
}

WriteDecision writeEverything(const std::string& pending) {
    return {WriteDecision::kWrite, pending.size()};
}

// A heartbeat request goes to the event loop like any message until the dispatcher is told to
// answer them itself. From then on it is answered on receipt, unless something the host sent
// before it is still with the event loop: the answer tells the host that was handled.
TEST_F(DispatcherTest, AnswersHeartbeatsOnReceiptOnceTheHostsEarlierMessagesAreHandled) {
    startDispatcher(writeEverything, CHostPathLimits(), &mInbound);
    const std::string request = "3:" + HostClient::heartbeatRequestPayload();
    Poco::AutoPtr<Poco::Notification> first, second;
    ASSERT_TRUE(mHost.sendHeartbeatRequest());
    EXPECT_EQ(holdNextRecord(first), request);
    first = nullptr;

    mDispatcher->answerHeartbeatsOnReceipt();
    Frame answer;
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(mHost.sendHeartbeatRequest());
        ASSERT_TRUE(mHost.readFrame(answer)) << "round " << round;
        EXPECT_TRUE(HostClient::isHeartbeatResponse(answer)) << "round " << round;
        EXPECT_EQ(nextEvent(0), 0) << "round " << round;

        // While the event loop holds a message for a plugin, the request follows it there.
        ASSERT_TRUE(mHost.sendFrame(5, "for a plugin"));
        ASSERT_TRUE(mHost.sendHeartbeatRequest());
        EXPECT_EQ(holdNextRecord(first), "5:for a plugin") << "round " << round;
        EXPECT_EQ(holdNextRecord(second), request) << "round " << round;
        first = nullptr;
        second = nullptr;
    }
}

TEST_F(DispatcherTest, SignalsOnceTheHostHasTakenTheWaitingBytesBelowHalfTheLimit) {
    CHostPathLimits limits;
    limits.sendQueueLimitBytes = 64 * 1024;
    auto gate = std::make_shared<WriteGate>();
    startDispatcher([gate](const std::string& pending) { return (*gate)(pending); }, limits);
    mDispatcher->sendMessage(record('0'));
    gate->waitEntered();
    const int kRecords = 60;
    for (int i = 0; i < kRecords; ++i) mDispatcher->sendMessage(record('a', false, 1024));
    std::unique_ptr<ProtocolMessage> probe(record('p', false, 8 * 1024));
    EXPECT_FALSE(mDispatcher->hasRoomFor(*probe));
    EXPECT_GT(mDispatcher->waitingBytes(), static_cast<size_t>(kRecords * 1024));
    // Nothing can drain while the first write is held.
    mDispatcher->requestDrainSignal();
    EXPECT_EQ(nextEvent(0), 0);
    gate->release();
    EXPECT_EQ(mHost.readFrames(kRecords + 1).size(), static_cast<size_t>(kRecords + 1));
    EXPECT_EQ(nextEvent(), TargetAgent::Communicator::EVT_QUEUE_DRAINED);
    EXPECT_TRUE(
        TargetAgent::Testing::waitUntil([this] { return mDispatcher->waitingBytes() == 0; }));
    EXPECT_TRUE(mDispatcher->hasRoomFor(*probe));
    // Below the mark already: raised at once, and once per request.
    mDispatcher->requestDrainSignal();
    EXPECT_EQ(nextEvent(0), TargetAgent::Communicator::EVT_QUEUE_DRAINED);
    EXPECT_EQ(nextEvent(0), 0);
}

TEST_F(DispatcherTest, WithoutALimitThereIsAlwaysRoom) {
    CHostPathLimits limits;
    limits.sendQueueLimitBytes = 0;
    auto gate = std::make_shared<WriteGate>();
    startDispatcher([gate](const std::string& pending) { return (*gate)(pending); }, limits);
    mDispatcher->sendMessage(record('0'));
    gate->waitEntered();
    for (int i = 0; i < 100; ++i) mDispatcher->sendMessage(record('a', false, 64 * 1024));
    std::unique_ptr<ProtocolMessage> probe(record('p', false, 64 * 1024));
    EXPECT_TRUE(mDispatcher->hasRoomFor(*probe));
    mDispatcher->requestDrainSignal();
    EXPECT_EQ(nextEvent(0), TargetAgent::Communicator::EVT_QUEUE_DRAINED);
    gate->release();
}

// The host reads nothing: the sender blocks in a write that the send time-out (minutes) would
// end. Closing must not wait for it, and is not reported as the host's loss.
TEST_F(DispatcherTest, ClosingEndsAWriteTheHostNeverTakes) {
    startDispatcher(writeEverything);
    const int kRecords = 256;
    for (int i = 0; i < kRecords; ++i) mDispatcher->sendMessage(record('a', false, 256 * 1024));
    const size_t queued = mDispatcher->waitingBytes();
    // The batch holds every record: the sender is in its writes until the host has read it
    // all, which it never does.
    ASSERT_TRUE(TargetAgent::Testing::waitUntil([&] { return mImpl->calls.load() > 0; }));
    EXPECT_EQ(mDispatcher->waitingBytes(), queued);
    mDispatcher->closeConnection();
    for (int event = nextEvent(0); event != 0; event = nextEvent(0))
        EXPECT_NE(event, TargetAgent::Communicator::EVT_CONNECTION_CLOSED);
}

TEST_F(DispatcherTest, FrameWithAPauseInsideIsDeliveredWhole) {
    startDispatcher([](const std::string& pending) {
        return WriteDecision{WriteDecision::kWrite, pending.size()};
    });
    const std::string frame = HostClient::encodeFrame(5, std::string(300, 'x'));
    for (size_t cut : {size_t(1), size_t(5), frame.size() - 10}) {
        ASSERT_TRUE(mHost.sendRaw(frame.substr(0, cut)));
        usleep(1100 * 1000);  // the gap under test: longer than the 0.5 s receive time-out
        ASSERT_TRUE(mHost.sendRaw(frame.substr(cut)));
        Poco::AutoPtr<Poco::Notification> notification(mEvents.waitDequeueNotification(5000));
        CMessage* event = dynamic_cast<CMessage*>(notification.get());
        ASSERT_NE(event, nullptr) << "cut at " << cut;
        ASSERT_EQ(event->mEventId, 2);
        std::unique_ptr<const ProtocolMessage> received(event->mProtocolMessage);
        EXPECT_EQ(received->getMessageType(), 5);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(received->getPayloadData()),
                              received->getMessageLength()),
                  std::string(300, 'x'));
    }
}

}  // namespace
