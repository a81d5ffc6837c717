/*
 * Tracks how far the host connection has got with replayed records, by comparing the sink's
 * running counts with one run of consecutive hand-overs per file. noteHandedOver() builds the
 * runs; awaitsDelivery() and unsentStart() then measure them against fresh progress. There is no
 * locking here, so callers must serialize access to the runs.
 */
#include "CDeliveryLedger.h"

#include <algorithm>

namespace TargetAgent {
namespace MessageRecorder {

using Progress = PluginInterface::CHostMessageSink::DeliveryProgress;

Progress CDeliveryLedger::progress() const {
    return mSink != nullptr ? mSink->deliveryProgress() : Progress();
}

uint64_t CDeliveryLedger::deliveredOf(const Run& run, const Progress& now) {
    if (now.connection != run.connection) return run.records;  // out, or lost with its host
    if (now.finished < run.firstTicket) return 0;
    // Tickets count from the run's first record, inclusive: with firstTicket 5, 3 records and
    // finished 6, tickets 5 and 6 are out, giving 2. The cap matters once later files' records are
    // finished too.
    return std::min(run.records, now.finished - run.firstTicket + 1);
}

const CDeliveryLedger::Run* CDeliveryLedger::currentRunOf(const std::string& path,
                                                          const Progress& now) const {
    for (const Run& run : mRuns)
        if (run.path == path && run.connection == now.connection) return &run;
    return nullptr;
}

void CDeliveryLedger::noteHandedOver(const std::string& path, std::streamoff offset) {
    const Progress now = progress();
    if (now.connection == 0) return;  // nothing to wait for
    if (!mRuns.empty() && mRuns.back().connection != now.connection) mRuns.clear();
    for (Run& run : mRuns) {
        if (run.path != path) continue;
        // The replay hands a file's records over one after the other.
        if (run.firstTicket + run.records == now.handedOver) {
            ++run.records;
            return;
        }
        // A gap in the tickets, such as 9 after a run of 5 to 7, breaks the count arithmetic, so
        // the run restarts at this record.
        run = Run{path, now.connection, now.handedOver, 1, offset};
        return;
    }
    mRuns.push_back(Run{path, now.connection, now.handedOver, 1, offset});
}

bool CDeliveryLedger::awaitsDelivery(const std::string& path, std::function<bool()>& due) const {
    const Progress now = progress();
    const Run* run = currentRunOf(path, now);
    if (run == nullptr || deliveredOf(*run, now) == run->records) return false;
    const PluginInterface::CHostMessageSink* sink = mSink;
    const uint64_t connection = run->connection;
    const uint64_t lastTicket = run->firstTicket + run->records - 1;
    // Captures values, not the run, which may be cleared or moved while another thread still polls
    // this. The sink must outlive the function.
    due = [sink, connection, lastTicket] {
        const Progress later = sink->deliveryProgress();
        return later.connection != connection || later.finished >= lastTicket;
    };
    return true;
}

bool CDeliveryLedger::unsentStart(const std::string& path, std::streamoff& runOffset,
                                  uint64_t& delivered) const {
    const Progress now = progress();
    const Run* run = currentRunOf(path, now);
    if (run == nullptr) return false;
    runOffset = run->firstOffset;
    delivered = deliveredOf(*run, now);
    return true;
}

}  // namespace MessageRecorder
}  // namespace TargetAgent
