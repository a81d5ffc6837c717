#ifndef TARGET_AGENT_LOGGER_C_SOCKET_CHANNEL_H
#define TARGET_AGENT_LOGGER_C_SOCKET_CHANNEL_H

#include <Poco/Channel.h>
#include <Poco/Message.h>
#include <Poco/Runnable.h>

namespace TargetAgent {
namespace logger {

// Forwards every formatted log line to the local log reader on localhost port 1223.
class CSocketChannel : public Poco::Channel, public Poco::Runnable {
public:
    CSocketChannel();
    void log(const Poco::Message& message) override;
    void run() override;

protected:
    ~CSocketChannel() override;
};

}  // namespace logger
}  // namespace TargetAgent

#endif
