#ifndef TARGET_AGENT_TESTS_COMMUNICATOR_COUNTED_RECORD_H
#define TARGET_AGENT_TESTS_COMMUNICATOR_COUNTED_RECORD_H

#include <atomic>
#include <string>

#include "ProtocolMessage.h"

namespace TargetAgent {
namespace Testing {

// A record whose payload repeats a marker character, counting the records alive, so that a
// test sees every record deleted exactly once.
class CountedRecord : public PluginInterface::ProtocolMessage {
public:
    explicit CountedRecord(char marker, bool urgent = false, int size = 8)
        : ProtocolMessage(static_cast<PluginInterface::MessageType>(5), size,
                          reinterpret_cast<unsigned char*>(&std::string(size, marker)[0]), urgent,
                          1234) {
        ++sAlive;
    }
    ~CountedRecord() override { --sAlive; }

    static int alive() { return sAlive.load(); }

    // The marker of a record created by this class.
    static char markerOf(const PluginInterface::ProtocolMessage& record) {
        return static_cast<char>(record.getPayloadData()[0]);
    }

private:
    static inline std::atomic<int> sAlive{0};
};

}  // namespace Testing
}  // namespace TargetAgent

#endif
