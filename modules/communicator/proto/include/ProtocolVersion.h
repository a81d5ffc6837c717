#ifndef TARGET_AGENT_PROTOCOL_PROTOCOL_VERSION_H
#define TARGET_AGENT_PROTOCOL_PROTOCOL_VERSION_H

namespace TargetAgent {

// The protocol version token carried by every record and sent in every frame header.
const unsigned int PROTOCOL_VERSION_TOKEN = 4477;

}  // namespace TargetAgent

#endif
