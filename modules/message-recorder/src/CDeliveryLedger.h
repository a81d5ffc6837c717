#ifndef TARGET_AGENT_MESSAGE_RECORDER_C_DELIVERY_LEDGER_H
#define TARGET_AGENT_MESSAGE_RECORDER_C_DELIVERY_LEDGER_H

#include <cstdint>
#include <functional>
#include <ios>
#include <string>
#include <vector>

#include "CHostMessageSink.h"

namespace TargetAgent {
namespace MessageRecorder {

// Which replayed records of a kept backlog have reached the host. The host connection sends
// the records that are not urgent in the order they were handed over and counts those it is
// done with (CHostMessageSink::deliveryProgress); the ledger remembers, for each file, the run
// of records handed over on the current connection, so that a file replayed to its end is
// deleted only once its records are out, and a stop keeps exactly the records the host did
// not get.
class CDeliveryLedger {
public:
    // Without a sink (or one that keeps no count) every hand-over counts as delivered.
    explicit CDeliveryLedger(const PluginInterface::CHostMessageSink* sink) : mSink(sink) {}

    // A replayed record that begins at `offset` of `path` has just been handed over.
    void noteHandedOver(const std::string& path, std::streamoff offset);
    // Whether records of `path` handed over on the current connection are not all out yet;
    // then `due` tells, from any thread, when they are (or can no longer be: the connection
    // is over).
    bool awaitsDelivery(const std::string& path, std::function<bool()>& due) const;
    // Where the records of `path` that the host has not got begin: the offset of the run
    // handed over on the current connection, and how many of its records are out; false when
    // no run of the current connection is in `path`.
    bool unsentStart(const std::string& path, std::streamoff& runOffset, uint64_t& delivered) const;
    void clear() { mRuns.clear(); }

private:
    struct Run {
        std::string path;
        uint64_t connection;
        uint64_t firstTicket;  // the sink's hand-over count with the run's first record
        uint64_t records;
        std::streamoff firstOffset;
    };
    PluginInterface::CHostMessageSink::DeliveryProgress progress() const;
    // Records of `run` the host connection is done with.
    static uint64_t deliveredOf(const Run& run,
                                const PluginInterface::CHostMessageSink::DeliveryProgress& now);
    const Run* currentRunOf(const std::string& path,
                            const PluginInterface::CHostMessageSink::DeliveryProgress& now) const;

    const PluginInterface::CHostMessageSink* mSink;
    std::vector<Run> mRuns;  // of the current connection, one per file at most
};

}  // namespace MessageRecorder
}  // namespace TargetAgent

#endif
