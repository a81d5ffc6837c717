#ifndef TARGET_AGENT_LOGGER_C_LOG_NOTIFICATION_H
#define TARGET_AGENT_LOGGER_C_LOG_NOTIFICATION_H

#include <Poco/Message.h>
#include <Poco/Notification.h>

namespace TargetAgent {
namespace logger {

// One log message waiting in the forwarding queue.
class CLogNotification : public Poco::Notification {
public:
    explicit CLogNotification(const Poco::Message& message);

    const Poco::Message mMessage;

protected:
    ~CLogNotification() override;
};

}  // namespace logger
}  // namespace TargetAgent

#endif
