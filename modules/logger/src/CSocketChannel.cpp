#include "CSocketChannel.h"

namespace TargetAgent {
namespace logger {

// Placeholder until log forwarding lands.
CSocketChannel::CSocketChannel() {}
CSocketChannel::~CSocketChannel() {}
void CSocketChannel::log(const Poco::Message&) {}
void CSocketChannel::run() {}

}  // namespace logger
}  // namespace TargetAgent
