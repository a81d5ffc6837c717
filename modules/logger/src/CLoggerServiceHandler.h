#ifndef TARGET_AGENT_LOGGER_C_LOGGER_SERVICE_HANDLER_H
#define TARGET_AGENT_LOGGER_C_LOGGER_SERVICE_HANDLER_H

#include <Poco/Net/SocketNotification.h>
#include <Poco/Net/SocketReactor.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Notification.h>
#include <Poco/NotificationQueue.h>

#include <cstddef>
#include <string>

namespace TargetAgent {
namespace logger {

// Writes to the log reader once connected: the lines of conf.xml, the version records, then
// every queued log message, each as "payloadLength: " + "%4u" + " messageType: ..." + payload.
class CLoggerServiceHandler {
public:
    static const char* const kConfigurationFile;  // "conf.xml" in the working directory

    // Queued (urgently) by the channel when it goes away: makes onWritable return.
    class StopNotification : public Poco::Notification {};

    // The socket is connected and blocking; registers for writable and error events.
    CLoggerServiceHandler(Poco::Net::StreamSocket& socket, Poco::Net::SocketReactor& reactor);
    ~CLoggerServiceHandler();

    void setQueue(Poco::NotificationQueue* queue);
    // The sending loop: runs on the reactor thread for as long as the queue is served.
    void onWritable(const Poco::AutoPtr<Poco::Net::WritableNotification>& notification);
    void onError(const Poco::AutoPtr<Poco::Net::ErrorNotification>& notification);

    void buildMessage(const char* data, unsigned int length);
    void sendXMLConfiguration(const std::string& path = kConfigurationFile);
    void sendVersionInformation();

    // The text header of a record carrying `length` payload bytes.
    static std::string recordHeader(unsigned int length);

private:
    // A failed send drops the rest of the record; the stream ends with the connection anyway.
    void sendAll(const char* data, std::size_t length);

    Poco::Net::StreamSocket mSocket;
    Poco::Net::SocketReactor* mReactor;
    Poco::NotificationQueue* mQueue;
};

}  // namespace logger
}  // namespace TargetAgent

#endif
