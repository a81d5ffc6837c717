#ifndef TARGET_AGENT_COMMUNICATOR_C_RECORD_MEMORY_H
#define TARGET_AGENT_COMMUNICATOR_C_RECORD_MEMORY_H

#include <cstddef>

#include "ProtocolMessage.h"

namespace TargetAgent {
namespace Communicator {

// What a record waiting in a queue costs in memory: the record object with its payload, the
// allocator's rounding and bookkeeping, and the queue's slot for the pointer. The bounds of
// the host path count this rather than frame bytes, so that they bound memory whatever the
// records' size (a 14-byte frame takes about 70 bytes).
struct CRecordMemory {
    // Blocks come in steps of kAllocationStep with about kAllocationOverhead of bookkeeping.
    static constexpr size_t kAllocationStep = 16;
    static constexpr size_t kAllocationOverhead = 16;

    static size_t cost(const PluginInterface::ProtocolMessage& record) {
        const int length = record.getMessageLength();
        const size_t payload = length > 0 ? static_cast<size_t>(length) : 0;
        const size_t block = sizeof(PluginInterface::ProtocolMessage) + payload +
                             kAllocationOverhead + kAllocationStep - 1;
        return block / kAllocationStep * kAllocationStep +
               sizeof(const PluginInterface::ProtocolMessage*);
    }
};

}  // namespace Communicator
}  // namespace TargetAgent

#endif
