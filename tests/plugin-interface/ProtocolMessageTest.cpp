/*
 * Checks how ProtocolMessage records take, copy, replace and release their payload, and where
 * their timestamps come from. Two things shared by the whole process steer the results: the
 * installed timestamp source and the payload allocator. The fixture's ScopedTimestampSource and
 * the FailingAllocation guard replace them for a scope and put them back, so the order of
 * construction and destruction matters in these tests. Records start from a constructor or from
 * create(), go through copying, assignment or setupMessageBuffer, and are then judged through
 * their getters. The tests that need a missing source run outside the fixture.
 */
#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ProtocolMessage.h"
#include "ScopedTimestampSource.h"

namespace {

using namespace TargetAgent;
using PluginInterface::MessageType;
using PluginInterface::ProtocolMessage;
namespace Common = Protocol::CommonDefinitions;

// Differs from the timestamps the tests pass explicitly, so a stamped record cannot be mistaken
// for one that kept its argument.
const unsigned long long kNow = 424242;

// Gives the record interface the mutable byte pointer it asks for. The pointer is into the string
// itself and holds only while the string lives and is not resized.
unsigned char* bytesOf(std::string& text) { return reinterpret_cast<unsigned char*>(&text[0]); }

// Reads as many bytes as the record's length says, and gives an empty string for a null payload.
// It does not suit a record whose buffer came from setupMessageBuffer, because that call leaves
// the length alone.
std::string payloadOf(const ProtocolMessage& record) {
    if (record.getPayloadData() == nullptr) return std::string();
    return std::string(reinterpret_cast<const char*>(record.getPayloadData()),
                       static_cast<size_t>(record.getMessageLength()));
}

// Payload allocation that fails, counting the requests; restores the real allocator after.
class FailingAllocation {
public:
    // The count is shared by all instances, so it is cleared here and each guard starts from 0.
    FailingAllocation() {
        sRequests = 0;
        ProtocolMessage::setPayloadAllocator(&refuse);
    }
    // Passing null brings the default allocator back. Being in the destructor, this also happens
    // when an ASSERT leaves the test early.
    ~FailingAllocation() { ProtocolMessage::setPayloadAllocator(nullptr); }
    static int requests() { return sRequests; }

private:
    // Static because the allocator is a plain function pointer and carries no object; the count
    // has to be static for the same reason.
    static unsigned char* refuse(int) {
        ++sRequests;
        return nullptr;
    }
    static int sRequests;
};
int FailingAllocation::sRequests = 0;

// The runtime's shared source answers kNow while a test runs and is gone afterwards.
class ProtocolMessageTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so the source is installed before the body
    // runs and a change made with set() does not reach the next test.
    Testing::ScopedTimestampSource mClock{kNow};
};

// A length of 0 makes an empty record; a negative one an invalid record (type, length and
// payload read as 0, 0 and null). Neither reads the payload pointer.
TEST_F(ProtocolMessageTest, EmptyAndNegativeLengthsNeverReadThePayloadPointer) {
    unsigned char* bogus = reinterpret_cast<unsigned char*>(0x1);  // must not be dereferenced
    // INT_MIN is included because it has no positive counterpart in an int, so code that negated
    // the length would overflow on it.
    const struct {
        int length;
        bool valid;
    } cases[] = {{0, true}, {-1, false}, {-1000, false}, {INT_MIN, false}};
    for (const auto& c : cases) {
        // The short form has no urgency argument, and such records are expected to be not urgent.
        ProtocolMessage record(Common::MSG_TYPE_7, c.length, bogus, 5);
        EXPECT_EQ(record.isValid(), c.valid) << c.length;
        EXPECT_EQ(record.getPayloadData(), nullptr) << c.length;
        EXPECT_EQ(record.getMessageLength(), 0) << c.length;
        // An invalid record hides the type it was given and answers MSG_TYPE_0, so the type alone
        // cannot tell it from a real record of type 0; isValid() can.
        EXPECT_EQ(record.getMessageType(), c.valid ? Common::MSG_TYPE_7 : Common::MSG_TYPE_0);
        EXPECT_FALSE(record.isUrgent());
        const ProtocolMessage copy(record);
        EXPECT_EQ(copy.isValid(), c.valid) << c.length;
    }
    ProtocolMessage empty(Common::MSG_TYPE_0, 0, nullptr, true, 5);
    EXPECT_EQ(empty.getMessageLength(), 0);
    EXPECT_TRUE(empty.isUrgent());
}

TEST_F(ProtocolMessageTest, PayloadIsCopiedAtConstruction) {
    std::string text = "payload";
    ProtocolMessage record(Common::MSG_TYPE_4, 7, bytesOf(text), 1);
    // Overwrites the caller's bytes in place at the same length, so a record that had kept the
    // pointer would now read X's.
    text.assign("XXXXXXX");
    EXPECT_TRUE(record.isValid());
    EXPECT_EQ(record.getMessageLength(), 7);
    EXPECT_EQ(payloadOf(record), "payload");
    EXPECT_EQ(record.getVersionToken(), 4477);
}

TEST_F(ProtocolMessageTest, ZeroTimestampIsStampedFromTheRuntimeSource) {
    struct Case {
        unsigned long long given;
        unsigned long long expected;
    };
    // Only 0 asks for a stamp. The value 1 is its nearest neighbour, 1 << 40 does not fit into 32
    // bits, and ~0 is the largest value; all three must come back unchanged from both constructor
    // forms.
    for (Case c : {Case{0, kNow}, Case{1, 1}, Case{1ULL << 40, 1ULL << 40}, Case{~0ULL, ~0ULL}}) {
        ProtocolMessage shortForm(Common::MSG_TYPE_1, 0, nullptr, c.given);
        ProtocolMessage fullForm(Common::MSG_TYPE_1, 0, nullptr, true, c.given);
        EXPECT_EQ(shortForm.getTimestamp(), c.expected) << c.given;
        EXPECT_EQ(fullForm.getTimestamp(), c.expected) << c.given;
    }
    ProtocolMessage record(Common::MSG_TYPE_1, 0, nullptr, 7);
    // Moving the clock shows that setTimestamp(0) asks the source at the time of the call and
    // gives 424243, not a value remembered from earlier.
    mClock.set(kNow + 1);
    record.setTimestamp(0);
    EXPECT_EQ(record.getTimestamp(), kNow + 1);
    record.setTimestamp(99);
    EXPECT_EQ(record.getTimestamp(), 99u);
    // A source that yields 0 is not asked again: 0 is then a normal value.
    mClock.set(0);
    const unsigned long long callsBefore = mClock.source().calls();
    record.setTimestamp(0);
    EXPECT_EQ(record.getTimestamp(), 0u);
    // Exactly one more call: the source was asked, and its answer of 0 was accepted.
    EXPECT_EQ(mClock.source().calls(), callsBefore + 1);
}

TEST(ProtocolMessageWithoutSource, ZeroTimestampThrowsNullPointerException) {
    // The precondition of the whole test. A source left installed by another test would supply a
    // timestamp and the expected exceptions would not come.
    ASSERT_TRUE(PluginInterface::CAgentClock::installed().isNull());
    std::string text = "abc";
    EXPECT_THROW(ProtocolMessage(Common::MSG_TYPE_4, 3, bytesOf(text), 0),
                 Poco::NullPointerException);
    // An empty payload makes no difference: the timestamp is needed for a record of any length.
    EXPECT_THROW(ProtocolMessage(Common::MSG_TYPE_4, 0, nullptr, true, 0),
                 Poco::NullPointerException);
    ProtocolMessage record(Common::MSG_TYPE_4, 3, bytesOf(text), 12);
    EXPECT_THROW(record.setTimestamp(0), Poco::NullPointerException);
    // The failed call must leave the old timestamp in place. A nonzero value, as in the next call,
    // needs no source at all.
    EXPECT_EQ(record.getTimestamp(), 12u);
    record.setTimestamp(13);
    EXPECT_EQ(record.getTimestamp(), 13u);
}

TEST_F(ProtocolMessageTest, CopyOwnsItsPayloadAndOutlivesTheSource) {
    std::string text = "0123456789";
    // Created on the heap so that it can be destroyed before the copy is read. If the two shared a
    // payload, the checks after the delete would touch freed memory.
    auto* source =
        new ProtocolMessage(Common::MSG_TYPE_RESOURCE_MONITOR, 10, bytesOf(text), true, 77);
    ProtocolMessage copy(*source);
    EXPECT_NE(copy.getPayloadData(), source->getPayloadData());
    delete source;
    EXPECT_TRUE(copy.isValid());
    EXPECT_TRUE(copy.isUrgent());
    EXPECT_EQ(copy.getTimestamp(), 77u);
    EXPECT_EQ(copy.getMessageType(), Common::MSG_TYPE_RESOURCE_MONITOR);
    EXPECT_EQ(payloadOf(copy), "0123456789");
    EXPECT_EQ(copy.getVersionToken(), 4477);
}

// Assignment differs from copy construction, which takes over urgency and timestamp as well. Code
// that needs an exact duplicate has to copy-construct it.
TEST_F(ProtocolMessageTest, AssignmentTakesTypeAndPayloadButKeepsUrgencyAndTimestamp) {
    std::string first = "first payload";
    std::string second = "2nd";
    // The two records differ in type, length, urgency and timestamp, so each check below shows
    // which side a value came from: type and 3-byte payload from the source, true and 111 from the
    // target.
    ProtocolMessage target(Common::MSG_TYPE_5, 13, bytesOf(first), true, 111);
    const ProtocolMessage source(Common::MSG_TYPE_6, 3, bytesOf(second), false, 222);
    target = source;
    EXPECT_TRUE(target.isValid());
    EXPECT_EQ(target.getMessageType(), Common::MSG_TYPE_6);
    EXPECT_EQ(target.getMessageLength(), 3);
    EXPECT_EQ(payloadOf(target), "2nd");
    EXPECT_NE(target.getPayloadData(), source.getPayloadData());
    EXPECT_TRUE(target.isUrgent());
    EXPECT_EQ(target.getTimestamp(), 111u);

    const ProtocolMessage empty(Common::MSG_TYPE_8, 0, nullptr, 333);
    // An empty source is still a valid one, so the target drops its 3 bytes and stays valid,
    // unlike after assignment from an invalid record.
    target = empty;
    EXPECT_TRUE(target.isValid());
    EXPECT_EQ(target.getPayloadData(), nullptr);
    EXPECT_EQ(target.getMessageLength(), 0);
    EXPECT_EQ(target.getTimestamp(), 111u);

    ProtocolMessage& self = target;
    target = source;
    // Self-assignment must keep the payload. An assignment that released its own buffer before
    // copying would read from freed memory here.
    target = self;
    EXPECT_EQ(payloadOf(target), "2nd");
}

TEST_F(ProtocolMessageTest, FailedAllocationLeavesAnInvalidRecordWithoutPayload) {
    std::string text = "abcdef";
    // Must be in place before the record is built, since the constructor is what asks for the
    // payload memory.
    FailingAllocation failing;
    ProtocolMessage record(Common::MSG_TYPE_9, 6, bytesOf(text), true, 0);
    EXPECT_EQ(FailingAllocation::requests(), 1);
    EXPECT_FALSE(record.isValid());
    EXPECT_EQ(record.getMessageType(), Common::MSG_TYPE_0);
    EXPECT_EQ(record.getMessageLength(), 0);
    EXPECT_EQ(record.getPayloadData(), nullptr);
    EXPECT_TRUE(record.isUrgent());
    // The record is stamped even though its payload failed, and its urgency is kept too; only
    // type, length and payload read as empty.
    EXPECT_EQ(record.getTimestamp(), kNow);
    EXPECT_EQ(record.getVersionToken(), 4477);

    // An empty payload needs no allocation, so it stays valid.
    ProtocolMessage empty(Common::MSG_TYPE_9, 0, nullptr, 1);
    EXPECT_TRUE(empty.isValid());
    // Still 1, which shows that the allocator was not even asked for a length of 0.
    EXPECT_EQ(FailingAllocation::requests(), 1);
}

// create() puts the payload into the record's own allocation: the record must read, copy,
// assign and replace its payload exactly like a constructed one, and be freed by delete
// (the sanitizer builds check that nothing is freed twice or by the wrong function).
TEST_F(ProtocolMessageTest, CreatedRecordsBehaveLikeConstructedOnes) {
    std::string text = "created payload";
    // Covers a full payload, the shortest one, none, and a negative length. For the last two the
    // payload pointer is null, as with the constructors.
    const struct {
        int length;
        bool valid;
        const char* payload;
    } cases[] = {{15, true, "created payload"}, {1, true, "c"}, {0, true, ""}, {-1, false, ""}};
    for (const auto& c : cases) {
        std::unique_ptr<ProtocolMessage> record(
            ProtocolMessage::create(Common::MSG_TYPE_7, c.length, bytesOf(text), true, 0));
        EXPECT_EQ(record->isValid(), c.valid) << c.length;
        EXPECT_EQ(payloadOf(*record), c.payload) << c.length;
        EXPECT_EQ(record->getPayloadData() == nullptr, c.length <= 0) << c.length;
        EXPECT_TRUE(record->isUrgent());
        EXPECT_EQ(record->getTimestamp(), kNow);
        EXPECT_EQ(record->getVersionToken(), 4477);
        const ProtocolMessage copy(*record);
        EXPECT_EQ(payloadOf(copy), c.payload) << c.length;
    }
    // The cases above are done with the text; from here it supplies X's, which cannot be confused
    // with "other".
    text.assign("XXXXXXXXXXXXXXX");

    std::string other = "other";
    // Starts with 3 bytes and is then assigned 5, so the new payload is longer than the one the
    // record was created with. The timestamp stays 9, the assignment rule for constructed records.
    std::unique_ptr<ProtocolMessage> target(
        ProtocolMessage::create(Common::MSG_TYPE_7, 3, bytesOf(text), false, 9));
    const ProtocolMessage source(Common::MSG_TYPE_8, 5, bytesOf(other), 1);
    *target = source;
    EXPECT_EQ(payloadOf(*target), "other");
    EXPECT_EQ(target->getTimestamp(), 9u);
    std::unique_ptr<ProtocolMessage> replaced(
        ProtocolMessage::create(Common::MSG_TYPE_7, 3, bytesOf(text), false, 9));
    ASSERT_TRUE(replaced->setupMessageBuffer(5, bytesOf(other)));
    // The size is given by hand because setupMessageBuffer does not change the length, which is
    // still 3; payloadOf would return just "oth".
    EXPECT_EQ(std::string(reinterpret_cast<char*>(replaced->getPayloadData()), 5), "other");
}

// With the allocator replaced every record takes the constructors' road, so a failing
// allocator reaches records made by create() too.
TEST_F(ProtocolMessageTest, CreateUsesAReplacedAllocator) {
    std::string text = "abcdef";
    FailingAllocation failing;
    std::unique_ptr<ProtocolMessage> record(
        ProtocolMessage::create(Common::MSG_TYPE_9, 6, bytesOf(text), false, 0));
    // One request proves the replaced allocator was used. A payload placed in the record's own
    // allocation would have left the count at 0.
    EXPECT_EQ(FailingAllocation::requests(), 1);
    EXPECT_FALSE(record->isValid());
    EXPECT_EQ(record->getTimestamp(), kNow);
}

TEST(ProtocolMessageWithoutSource, CreateStampsLikeTheConstructors) {
    std::string text = "abc";
    // The payload is good here, so the exception can come only from the missing source. With a
    // timestamp of 12, create() works without one.
    EXPECT_THROW(ProtocolMessage::create(Common::MSG_TYPE_4, 3, bytesOf(text), false, 0),
                 Poco::NullPointerException);
    std::unique_ptr<ProtocolMessage> stamped(
        ProtocolMessage::create(Common::MSG_TYPE_4, 3, bytesOf(text), false, 12));
    EXPECT_EQ(stamped->getTimestamp(), 12u);
}

TEST_F(ProtocolMessageTest, InvalidnessCarriesOverToCopiesAndAssignments) {
    std::string text = "abcdef";
    ProtocolMessage* invalid = nullptr;
    {
        // The block limits the failure to this one record. The real allocator is back before the
        // copy and the assignment below, so their invalid state can come only from the source.
        FailingAllocation failing;
        // A plain pointer lets the record outlive the block; the test deletes it itself once it
        // has served as a source.
        invalid = new ProtocolMessage(Common::MSG_TYPE_9, 6, bytesOf(text), 5);
    }
    ProtocolMessage copy(*invalid);
    EXPECT_FALSE(copy.isValid());
    EXPECT_EQ(copy.getPayloadData(), nullptr);
    EXPECT_EQ(copy.getTimestamp(), 5u);

    ProtocolMessage target(Common::MSG_TYPE_4, 6, bytesOf(text), 9);
    // The target gives up its own 6 bytes and becomes invalid, rather than keeping old data that
    // no longer matches the source.
    target = *invalid;
    EXPECT_FALSE(target.isValid());
    EXPECT_EQ(target.getPayloadData(), nullptr);
    EXPECT_EQ(target.getMessageLength(), 0);
    delete invalid;

    // A valid source makes the record valid again.
    target = ProtocolMessage(Common::MSG_TYPE_4, 6, bytesOf(text), 9);
    EXPECT_TRUE(target.isValid());
    EXPECT_EQ(payloadOf(target), "abcdef");

    // Copying and assigning fail cleanly when their own allocation fails.
    FailingAllocation failing;
    ProtocolMessage failedCopy(target);
    EXPECT_FALSE(failedCopy.isValid());
    // A length of 0 needs no allocation, so this record starts out valid even now, and it is the
    // assignment that makes it invalid.
    ProtocolMessage other(Common::MSG_TYPE_5, 0, nullptr, 9);
    other = target;
    EXPECT_FALSE(other.isValid());
    EXPECT_EQ(other.getPayloadData(), nullptr);
}

TEST_F(ProtocolMessageTest, SetupMessageBufferFillsAndReplacesOnlyTheBuffer) {
    ProtocolMessage record(Common::MSG_TYPE_4, 0, nullptr, 1);
    // Reads 4 bytes whatever the record's length says. The length stays 0 throughout this test, so
    // payloadOf would always return an empty string.
    auto buffer = [&record] {
        return std::string(reinterpret_cast<const char*>(record.getPayloadData()), 4);
    };
    std::string text = "wxyz";
    ASSERT_TRUE(record.setupMessageBuffer(4, bytesOf(text)));
    ASSERT_NE(record.getPayloadData(), nullptr);
    EXPECT_NE(record.getPayloadData(), bytesOf(text));
    EXPECT_EQ(buffer(), "wxyz");
    EXPECT_EQ(record.getMessageLength(), 0);  // the length is not touched
    EXPECT_TRUE(record.isValid());
    std::string other = "WXYZ";
    ASSERT_TRUE(record.setupMessageBuffer(4, bytesOf(other)));  // the old buffer is released
    EXPECT_EQ(buffer(), "WXYZ");
    {
        // A failed replacement must leave the record as it was, so the new memory has to be
        // obtained before the old buffer is released. The different capitals show which text
        // survived.
        FailingAllocation failing;
        EXPECT_FALSE(record.setupMessageBuffer(4, bytesOf(text)));
        EXPECT_EQ(buffer(), "WXYZ");
        EXPECT_TRUE(record.isValid());
    }
    // A length of 0 counts as success and removes the buffer, leaving a null payload.
    EXPECT_TRUE(record.setupMessageBuffer(0, nullptr));
    EXPECT_EQ(record.getPayloadData(), nullptr);
}

// Records are created on many threads at once, each taking a copy of the shared source.
TEST_F(ProtocolMessageTest, RecordsAreStampedConcurrently) {
    // Atomic because eight threads may count into it at once. The threads only count, and the
    // single check follows after they are joined.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&wrong] {
            // Eight threads with 2000 records each make 16000 stamps, each requested by the
            // timestamp of 0.
            for (int i = 0; i < 2000; ++i) {
                ProtocolMessage record(Common::MSG_TYPE_1, 0, nullptr, 0);
                if (record.getTimestamp() != kNow) ++wrong;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
