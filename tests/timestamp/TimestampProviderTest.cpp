/*
 * Checks the timestamp sources against the clocks they are defined by, and the factory that
 * creates them. The clock tests read the same clock just before and just after the provider and
 * expect its value in between. The factory tests follow the record of results it keeps in call
 * order, null results included.
 */
#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <memory>
#include <type_traits>

#include "CAbsoluteTimeTsProvider.h"
#include "CUpTimeTsProvider.h"
#include "TimestampProviderFactory.h"

namespace {

using namespace TargetAgent;
using PluginInterface::CTimestampProvider;
using PluginManagement::CAbsoluteTimeTsProvider;
using PluginManagement::CUpTimeTsProvider;
using PluginManagement::TimestampProviderFactory;

// The call is only looked at by the compiler, never run. Going through a const reference also
// requires createTimestamp() to be const. 2^32 ms is about 49.7 days of uptime.
static_assert(std::is_same<decltype(std::declval<const CTimestampProvider&>().createTimestamp()),
                           unsigned long long>::value &&
                  sizeof(unsigned long long) == 8,
              "timestamps are unsigned 64-bit milliseconds, so uptime may pass 2^32 ms");

// Cuts off the part below a millisecond: 5 s and 999999999 ns give 5999. The seconds are widened
// before the multiplication so that the product is 64 bits wide.
unsigned long long monotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<unsigned long long>(now.tv_sec) * 1000ULL +
           static_cast<unsigned long long>(now.tv_nsec) / 1000000ULL;
}

unsigned long long systemClockMs() {
    using namespace std::chrono;
    return static_cast<unsigned long long>(
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// Each provider's value lies between two readings of the clock it is defined by.
template <typename Clock>
void expectBracketedBy(const CTimestampProvider& provider, Clock clock) {
    // Both readings are cut to whole milliseconds, so a provider that rounded up could land above
    // the later one. Many rounds make it likely that some fall on a millisecond step.
    for (int i = 0; i < 1000; ++i) {
        const unsigned long long before = clock();
        const unsigned long long value = provider.createTimestamp();
        const unsigned long long after = clock();
        ASSERT_LE(before, value);
        ASSERT_LE(value, after);
    }
}

TEST(UpTimeTsProvider, MillisecondsOfTheMonotonicClock) {
    CUpTimeTsProvider provider;
    expectBracketedBy(provider, monotonicMs);
}

TEST(UpTimeTsProvider, NeverDecreases) {
    CUpTimeTsProvider provider;
    unsigned long long previous = provider.createTimestamp();
    const unsigned long long start = previous;
    // The unsigned difference can't wrap, because ASSERT_GE leaves the test before a smaller value
    // reaches previous.
    while (previous - start < 20) {  // spans several millisecond steps
        const unsigned long long next = provider.createTimestamp();
        ASSERT_GE(next, previous);
        previous = next;
    }
}

TEST(AbsoluteTimeTsProvider, MillisecondsSinceTheEpochOfTheSystemClock) {
    CAbsoluteTimeTsProvider provider;
    expectBracketedBy(provider, systemClockMs);
    // Sanity of the unit: after 2020-01-01 and before 2100-01-01.
    EXPECT_GT(provider.createTimestamp(), 1577836800000ULL);
    // A result in seconds, about 1.7e9, would fail the lower bound; one in microseconds, about
    // 1.7e15, would fail this one.
    EXPECT_LT(provider.createTimestamp(), 4102444800000ULL);
}

TEST(TimestampProviderFactory, CreatesTheSourceOfEachReferenceAndRecordsEveryResult) {
    TimestampProviderFactory factory;
    CTimestampProvider* upTime = factory.createTimestamp(PluginManagement::UP_TIME);
    CTimestampProvider* absolute = factory.createTimestamp(PluginManagement::ABSOLUTE_SYSTEM_TIME);
    CTimestampProvider* second = factory.createTimestamp(PluginManagement::UP_TIME);
    // A dynamic_cast of a null pointer is null as well, so this also shows that the factory
    // returned an object.
    EXPECT_NE(dynamic_cast<CUpTimeTsProvider*>(upTime), nullptr);
    EXPECT_NE(dynamic_cast<CAbsoluteTimeTsProvider*>(absolute), nullptr);
    // The factory still holds the first object, so a different address means a separate object and
    // not a reused one.
    EXPECT_NE(second, upTime);  // a new source each time
    EXPECT_EQ(factory.providers(), (std::vector<CTimestampProvider*>{upTime, absolute, second}));
}

TEST(TimestampProviderFactory, InvalidReferenceYieldsNullAndIsRecorded) {
    TimestampProviderFactory factory;
    // The casts produce references the factory has no source for. It answers with null instead of
    // throwing, so callers have to check the result.
    EXPECT_EQ(factory.createTimestamp(static_cast<PluginManagement::ETimeRef>(0)), nullptr);
    CTimestampProvider* valid = factory.createTimestamp(PluginManagement::UP_TIME);
    EXPECT_EQ(factory.createTimestamp(static_cast<PluginManagement::ETimeRef>(3)), nullptr);
    // Failed calls keep their place: entry 0 is the first call, entry 1 the valid one, entry 2 the
    // last.
    EXPECT_EQ(factory.providers(), (std::vector<CTimestampProvider*>{nullptr, valid, nullptr}));
    // Destroying the factory deletes the valid entry and skips the null ones (checked by the
    // sanitizer builds).
}

}  // namespace
