#ifndef TARGET_AGENT_LOGGER_C_SOCKET_CHANNEL_H
#define TARGET_AGENT_LOGGER_C_SOCKET_CHANNEL_H

#include <Poco/Channel.h>
#include <Poco/Event.h>
#include <Poco/Message.h>
#include <Poco/Mutex.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/SocketReactor.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Runnable.h>

#include <string>
#include <thread>

namespace TargetAgent {
namespace logger {

class CSocketConnector;

// Forwards every formatted log line to the local log reader on localhost port 1223.
// log() only queues (at most kQueueLimit messages; a full queue is dropped as a whole);
// run() connects once, after the start-up delay, and a reactor thread does all the writing.
class CSocketChannel : public Poco::Channel, public Poco::Runnable {
public:
    static constexpr unsigned short kReaderPort = 1223;
    static constexpr int kQueueLimit = 100;
    static constexpr long kStartDelayMs = 2000;

    CSocketChannel();
    // Another reader address, start-up delay and configuration file (tests).
    CSocketChannel(const Poco::Net::SocketAddress& address, long startDelayMs,
                   const std::string& configPath);

    void log(const Poco::Message& message) override;
    void run() override;

    // Messages waiting to be written.
    int queuedMessages() const;
    // True while run() waits out the start-up delay (from then on a release ends it at once).
    bool startUpDelaying() const;

protected:
    // Ends a pending start-up, the connection and the reactor thread.
    ~CSocketChannel() override;

private:
    enum class StartState { NotStarted, Delaying, Done };
    static Poco::Net::SocketAddress readerAddress();

    Poco::Net::SocketAddress mAddress;
    Poco::Net::SocketReactor mReactor;
    Poco::NotificationQueue mQueue;
    CSocketConnector* mConnector;
    std::thread mReactorThread;

    long mStartDelayMs;
    std::string mConfigPath;
    mutable Poco::FastMutex mStateMutex;
    StartState mStartState;
    bool mStopping;
    Poco::Event mStopRequested;
    Poco::Event mStartFinished;

    static Poco::FastMutex _mutex;
};

}  // namespace logger
}  // namespace TargetAgent

#endif
