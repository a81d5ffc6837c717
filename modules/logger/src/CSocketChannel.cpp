/*
 * Queues log messages for a reader on a socket, so that logging never waits for the network. run
 * waits out the start delay, then builds the connector and starts the reactor thread, whose
 * handler empties the queue. The destructor may arrive at any point of this: the start state and
 * stop flag, both under mStateMutex, tell it whether to wait for run, and the two events wake each
 * side.
 */
#include "CSocketChannel.h"

#include <Poco/Exception.h>
#include <pthread.h>

#include "CLogNotification.h"
#include "CLoggerServiceHandler.h"
#include "CSocketConnector.h"

namespace TargetAgent {
namespace logger {

Poco::FastMutex CSocketChannel::_mutex;

Poco::Net::SocketAddress CSocketChannel::readerAddress() {
    try {
        return Poco::Net::SocketAddress("localhost", kReaderPort);
    } catch (const Poco::Exception&) {
        // A system without a resolvable "localhost" still has the loopback address.
        return Poco::Net::SocketAddress("127.0.0.1", kReaderPort);
    }
}

CSocketChannel::CSocketChannel()
    : CSocketChannel(readerAddress(), kStartDelayMs, CLoggerServiceHandler::kConfigurationFile) {}

CSocketChannel::CSocketChannel(const Poco::Net::SocketAddress& address, long startDelayMs,
                               const std::string& configPath)
    : mAddress(address),
      mConnector(nullptr),
      mStartDelayMs(startDelayMs),
      mConfigPath(configPath),
      mStartState(StartState::NotStarted),
      mStopping(false),
      mStopRequested(false),
      mStartFinished(false) {}

// Setting the flag and reading the state under one lock leaves no gap: run either sees mStopping
// and builds nothing, or has already finished building.
CSocketChannel::~CSocketChannel() {
    bool startPending = false;
    {
        Poco::FastMutex::ScopedLock lock(mStateMutex);
        mStopping = true;
        startPending = mStartState == StartState::Delaying;
    }
    mStopRequested.set();
    if (startPending) mStartFinished.wait();
    // Null when run never got that far or the connect failed; then there is no reactor thread to
    // end.
    if (mConnector == nullptr) return;
    try {
        // The reactor is told to stop first, so its loop ends once the handler returns. The urgent
        // notification then wakes a handler waiting on the queue, and the abort frees one blocked
        // in a send; the join relies on both.
        mReactor.stop();
        mQueue.enqueueUrgentNotification(new CLoggerServiceHandler::StopNotification);
        mConnector->abortConnection();
        if (mReactorThread.joinable()) mReactorThread.join();
    } catch (...) {
        // A destructor must not throw.
    }
    // Only after the join, because the connector's handler runs on the reactor thread.
    delete mConnector;
}

void CSocketChannel::log(const Poco::Message& message) {
    Poco::FastMutex::ScopedLock lock(_mutex);
    // The lock makes check, clear and enqueue one step among logging threads. With 100 messages
    // waiting, the next one discards them all and stands alone in the queue.
    if (mQueue.size() >= kQueueLimit) mQueue.clear();
    mQueue.enqueueNotification(new CLogNotification(message));
}

int CSocketChannel::queuedMessages() const { return mQueue.size(); }

bool CSocketChannel::startUpDelaying() const {
    Poco::FastMutex::ScopedLock lock(mStateMutex);
    return mStartState == StartState::Delaying;
}

void CSocketChannel::run() {
    {
        Poco::FastMutex::ScopedLock lock(mStateMutex);
        if (mStopping || mStartState != StartState::NotStarted) return;
        mStartState = StartState::Delaying;
    }
    // The reader is a plugin that the runtime starts after the logger set-up.
    const bool stopped = mStopRequested.tryWait(mStartDelayMs);
    {
        Poco::FastMutex::ScopedLock lock(mStateMutex);
        if (!stopped && !mStopping) {
            try {
                mConnector = new CSocketConnector(mAddress, mReactor, &mQueue, mConfigPath);
                mReactorThread = std::thread([this] {
                    pthread_setname_np(pthread_self(), "LogForwarding");
                    mReactor.run();
                });
            } catch (const Poco::Exception&) {
                // No reader listening: forwarding stays off for the rest of the run, silently.
            }
        }
        mStartState = StartState::Done;
    }
    mStartFinished.set();
}

}  // namespace logger
}  // namespace TargetAgent
