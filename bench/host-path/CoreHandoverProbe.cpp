#include "CoreHandoverProbe.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

namespace {

// Enough round trips to average out a single slow one, few enough that all pairs of eight
// cores take well under a second even when none shares a cache.
const int kRoundTrips = 20000;

bool pinThisThread(int core) {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    CPU_SET(core, &cpus);
    return ::pthread_setaffinity_np(::pthread_self(), sizeof cpus, &cpus) == 0;
}

}  // namespace

CoreHandoverProbe::CoreHandoverProbe(std::vector<int> cores) : mCores(std::move(cores)) {}

double CoreHandoverProbe::medianRoundTripNs() const {
    std::vector<double> pairs;
    for (size_t first = 0; first < mCores.size(); ++first)
        for (size_t second = first + 1; second < mCores.size(); ++second) {
            const double nanoseconds = roundTripNs(mCores[first], mCores[second]);
            if (nanoseconds < 0) return -1;
            pairs.push_back(nanoseconds);
        }
    if (pairs.empty()) return -1;
    std::sort(pairs.begin(), pairs.end());
    return pairs[pairs.size() / 2];
}

double CoreHandoverProbe::roundTripNs(int first, int second) const {
    // One line, passed back and forth: the pinger sets it, the ponger clears it.
    alignas(64) std::atomic<int> ball{0};
    std::atomic<bool> pinned{true};
    std::thread ponger([&] {
        if (!pinThisThread(second)) pinned = false;
        for (int trip = 0; trip < kRoundTrips && pinned; ++trip) {
            while (ball.load(std::memory_order_acquire) != 1)
                if (!pinned) return;
            ball.store(0, std::memory_order_release);
        }
    });
    double nanoseconds = -1;
    std::thread pinger([&] {
        if (!pinThisThread(first)) {
            pinned = false;
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        for (int trip = 0; trip < kRoundTrips && pinned; ++trip) {
            ball.store(1, std::memory_order_release);
            while (ball.load(std::memory_order_acquire) != 0)
                if (!pinned) return;
        }
        nanoseconds =
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
                .count() /
            kRoundTrips;
    });
    pinger.join();
    ponger.join();
    return pinned ? nanoseconds : -1;
}
