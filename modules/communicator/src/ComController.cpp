/*
 * Links the connected hosts with the agent's plugins. Connections and messages arrive as events on
 * a queue, and one event loop thread creates and destroys the dispatchers, hands messages to the
 * plugins and answers control messages. A host that connects while there is no dispatcher becomes
 * the primary; those that come while it is there are observers, fed through the fan-out. Events
 * are handled under mEventMutex, which stop() also takes, while senders read the atomic
 * mDispatcher without it. That is why the plugins are told of a lost connection before its
 * dispatcher is deleted.
 */
#include "ComController.h"

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketAddress.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>

#include "CAgentMetrics.h"
#include "CCSocketAcceptor.h"
#include "CCommMsgDispatcher.h"
#include "CControlReactor.h"
#include "CHostFanOut.h"
#include "CInboundBudget.h"
#include "CListenAddress.h"
#include "CPeerAddress.h"
#include "LogWriter.h"

namespace TargetAgent {
namespace Communicator {

using logger::LoggerId;
using logger::LogWriter;
using PluginInterface::ProtocolMessage;
using Protocol::Ctrl::ProtHandlerCtrlMessage;

namespace {
const int kCommandControlBacklog = 64;

// Returns null both when TLS is not configured and when its setup fails. `unusable` tells the two
// apart, so that a port meant for TLS stays closed after a failure instead of opening in plain
// text.
std::shared_ptr<Tls::CTlsContext> makeTlsContext(const Configuration::OptionalSettings& settings,
                                                 bool& unusable) {
    if (!settings.tlsConfigured()) return nullptr;
    try {
        return Tls::CTlsContext::forServer(
            Tls::ServerCredentials{settings.tlsCertificateFile, settings.tlsPrivateKeyFile,
                                   settings.tlsClientCaFile, settings.tlsAllowedSubjectList()});
    } catch (const Poco::Exception& exception) {
        unusable = true;
        LogWriter::logf(LoggerId::CommunicationHandler, Poco::Message::PRIO_ERROR,
                        "TLS cannot be set up: %s; the ports that use it stay closed",
                        exception.message());
        return nullptr;
    }
}

HostPortOptions hostPortOptions(const Configuration::OptionalSettings& settings,
                                const std::shared_ptr<Tls::CTlsContext>& tls) {
    HostPortOptions options;
    options.bindAddress = settings.hostBindAddress;
    options.deadHostTimeoutSeconds = settings.deadHostTimeoutSeconds;
    options.unsentLimitBytes = settings.socketUnsentLimitBytes();
    // Stays null unless the host port is to use TLS, even when a context exists for the other
    // port.
    if (settings.hostPortTls()) options.tls = tls;
    options.tlsHandshakeTimeoutMs = static_cast<int>(settings.tlsHandshakeTimeoutSeconds * 1000);
    options.maxHosts = settings.maxHosts;
    return options;
}

}  // namespace

// Builds the parts and opens the command-and-control port; the event loop, the host server and the
// reactor thread run only after start(). The fan-out exists only when more than one host is
// allowed, since there are no observers otherwise.
ComController::ComController(unsigned short hostPort,
                             const Configuration::OptionalSettings& settings)
    : mHostSocket(nullptr),
      mHostPort(hostPort),
      mSettings(settings),
      mTls(makeTlsContext(settings, mTlsUnusable)),
      mHostPathLimits{settings.sendQueueLimitBytes(), settings.maxPayloadSizeBytes(),
                      settings.deadHostTimeoutSeconds, settings.observerQueueLimitBytes()},
      mPlugins(nullptr),
      mInbound(new CInboundBudget),
      mEventLoop("EventLoop", [this] { runEventLoop(); }),
      mDispatcher(nullptr),
      mFanOut(settings.maxHosts > 1 ? new CHostFanOut : nullptr),
      mComServer(*this, hostPortOptions(settings, mTls)),
      mPayloadBuffer(new unsigned char[128]),
      mPayloadBufferSize(128),
      mCommandControlOpen(false),
      mReactor(new CControlReactor),
      mReactorThread("CommandControl", [this] { mReactor->run(); }),
      mAcceptor(nullptr) {
    CCommMsgDispatcher::ignoreBrokenPipeSignal();
    try {
        mCommandControlOpen = openCommandControlPort();
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the raw buffer
        // has to be freed here.
        delete[] mPayloadBuffer;
        throw;
    }
}

// False leaves only this port closed and the agent goes on; an exception that leaves this method
// ends the construction of the controller.
bool ComController::openCommandControlPort() {
    if (mTlsUnusable && mSettings.tlsCommandControl) return false;
    const std::string& text = mSettings.controlBindAddress;
    Poco::Net::SocketAddress address;
    if (!CListenAddress::resolve(text, kCommandControlPort, address)) {
        LogWriter::logf(LoggerId::CommunicationHandler, Poco::Message::PRIO_ERROR,
                        "CommandAndControl.BindAddress '%s' is not an IP address; port %hu stays "
                        "closed",
                        text, kCommandControlPort);
        return false;
    }
    try {
        CListenAddress::open(mCcServerSocket, address, kCommandControlBacklog);
        return true;
    } catch (const Poco::Net::NetException& exception) {
        // A port in use ends the controller, as it always did; an address this machine does
        // not have closes only this port.
        if (text.empty() || exception.code() == EADDRINUSE) throw;
        LogWriter::logf(LoggerId::CommunicationHandler, Poco::Message::PRIO_ERROR,
                        "Port %hu cannot be opened on %s: %s; it stays closed", kCommandControlPort,
                        text, exception.displayText());
        return false;
    }
}

// The agent itself keeps the controller until the process ends; a destructor that runs
// earlier ends every thread the controller started.
ComController::~ComController() {
    // The event loop ends first, because it is the one that creates and deletes dispatchers. The
    // stop flag alone would not reach a loop waiting in the queue, so it is woken before it is
    // joined.
    mEventLoop.stop();
    wakeUpAll();
    mEventLoop.wait();
    closeAllObservers();
    // The pointer is emptied before the dispatcher is closed, so a sender that loads it from now
    // on finds none and drops its message.
    if (CCommMsgDispatcher* dispatcher = mDispatcher.exchange(nullptr)) {
        dispatcher->closeConnection();
        delete dispatcher;
    }
    mComServer.stop();
    mReactor->stop();
    mReactorThread.wait();
    // The acceptor was built on the reactor, so it is deleted only after the reactor's thread has
    // ended.
    delete mAcceptor;
    clear();
    delete[] mPayloadBuffer;
}

void ComController::start() {
    // Runs before any port is served, so that the first connection finds its events handled.
    mEventLoop.start();
    if (!(mTlsUnusable && mSettings.tlsHostPort)) mComServer.start(mHostPort);
    if (!mCommandControlOpen) return;
    mAcceptor = new CCSocketAcceptor(
        mCcServerSocket, *mReactor, this,
        ControlClientLimits{mSettings.controlMaxClients, mSettings.controlIdleTimeoutSeconds},
        ControlClientTls{mSettings.commandControlTls() ? mTls : nullptr,
                         mSettings.tlsHandshakeTimeoutSeconds});
    // Set before the reactor thread starts, so that no client is served without the inbound budget
    // and the check for waiting answers.
    mAcceptor->setInbound(mInbound.get(), [this] { return acceptsControlRequests(); });
    mReactorThread.start();
}

bool ComController::waitUntilHostPortListens(long timeoutMs) {
    return mComServer.waitUntilListening(timeoutMs);
}

// Zero means waiting without a bound, not giving up at once.
void ComController::stop() { stop(std::chrono::milliseconds(0)); }

namespace {
// Takes the event mutex within `wait` (zero: no bound).
bool lockWithin(Poco::Mutex& mutex, std::chrono::milliseconds wait) {
    if (wait.count() <= 0) {
        mutex.lock();
        return true;
    }
    return mutex.tryLock(static_cast<long>(wait.count()));
}
}  // namespace

// Returns false, with nothing changed, when the event mutex is not free within `wait`. The bound
// covers the mutex only; closing the connections and joining the reactor thread afterwards take
// the time they need.
bool ComController::stop(std::chrono::milliseconds wait) {
    // A close event may be handled at this very moment; both must not tear the same
    // dispatcher down.
    if (!lockWithin(mEventMutex, wait)) return false;
    struct Unlock {
        Poco::Mutex& mutex;
        ~Unlock() { mutex.unlock(); }
    } unlock{mEventMutex};
    CCommMsgDispatcher* dispatcher = mDispatcher.load();
    if (dispatcher == nullptr && mObservers.empty()) return true;
    closeAllObservers();
    // Closed but not deleted: mDispatcher still points to it, and the close event or the
    // destructor disposes of it later.
    if (dispatcher != nullptr) dispatcher->closeConnection();
    mComServer.stop();
    mReactor->stop();
    mReactorThread.wait();
    return true;
}

// Takes over the message. It goes on to the dispatcher or, when no host is connected, is counted
// as dropped and deleted here, so the caller must not use it afterwards.
void ComController::sendMessage(const ProtocolMessage* message) {
    if (message == nullptr) return;
    CCommMsgDispatcher* dispatcher = mDispatcher.load();
    if (dispatcher != nullptr) {
        dispatcher->sendMessage(message);
        return;
    }
    Metrics::metrics().droppedQueueClosed.add(1);
    delete message;
}

bool ComController::sendRecord(PluginInterface::MessageType type, int length,
                               const unsigned char* payload, unsigned long long timestamp,
                               bool needsRoom) {
    CCommMsgDispatcher* dispatcher = mDispatcher.load();
    if (dispatcher != nullptr)
        return dispatcher->sendRecord(type, length, payload, timestamp, needsRoom);
    Metrics::metrics().droppedQueueClosed.add(1);
    // Without a host the record counts as dealt with, so that a caller does not hold it back for
    // room that no connection will give.
    return true;
}

PluginInterface::CHostMessageSink::DeliveryProgress ComController::deliveryProgress() const {
    DeliveryProgress progress;
    // servePrimary() resets the counters for each primary, so figures can be compared only under
    // the same connection number.
    progress.connection = mConnectionNumber.load();
    // Finished first: it never passes what was handed over.
    progress.finished = mDeliveryCounters.finished.load();
    // If this were read first, say as 5, another record could be handed over and finished before
    // the second read, which would then give 6 finished out of 5.
    progress.handedOver = mDeliveryCounters.handedOver();
    return progress;
}

bool ComController::hasRoomFor(const ProtocolMessage& message) const {
    CCommMsgDispatcher* dispatcher = mDispatcher.load();
    // True without a connection: the message would be dropped anyway, so nobody needs to wait.
    return dispatcher == nullptr || dispatcher->hasRoomFor(message);
}

// How many bytes a replay may add now. With a resume mark of 8 MiB and 5 MiB waiting it is 3 MiB,
// or kReplayStepBytes if that is less. At or above the mark it is 0, and testing this first keeps
// the unsigned subtraction from wrapping. Without a connection it is 0 too.
size_t ComController::replayAllowance() const {
    CCommMsgDispatcher* dispatcher = mDispatcher.load();
    if (dispatcher == nullptr) return 0;
    const size_t mark = dispatcher->limits().resumeMarkBytes();
    const size_t waiting = dispatcher->waitingBytes();
    return waiting >= mark ? 0 : std::min(mark - waiting, kReplayStepBytes);
}

bool ComController::requestDrainSignal() {
    // Without a connection there is nothing to drain; the next connection starts the replay
    // afresh.
    if (CCommMsgDispatcher* dispatcher = mDispatcher.load()) dispatcher->requestDrainSignal();
    return true;
}

// Measures the answers waiting for the primary and publishes the result for
// acceptsControlRequests(). The event loop repeats this every round, so the flag falls again once
// answers have gone out. Relaxed order is enough, because no other data depends on the flag.
bool ComController::answersBacklogged() {
    CCommMsgDispatcher* dispatcher = mDispatcher.load();
    const bool backlogged =
        dispatcher != nullptr && dispatcher->answersWaiting() >= kMaxWaitingAnswers;
    mAnswersBacklogged.store(backlogged, std::memory_order_relaxed);
    return backlogged;
}

bool ComController::acceptsControlRequests() const {
    // Reads the published flag rather than the dispatcher, which the event loop may be deleting at
    // the same time.
    return mInbound->hasRoom() && !mAnswersBacklogged.load(std::memory_order_relaxed);
}

void ComController::setConnectionStatusNotifier(
    PluginManagement::ConnectionStatusNotifier* plugins) {
    // May be null; the pointer is tested at each use.
    mPlugins.store(plugins);
}

void ComController::waitForIdleEventLoop() { waitForIdleEventLoop(std::chrono::milliseconds(0)); }

// Taking the mutex and releasing it at once is the whole wait: when it succeeds, a handler that
// was running before has returned. Events still queued, or arriving later, are not covered.
bool ComController::waitForIdleEventLoop(std::chrono::milliseconds wait) {
    if (!lockWithin(mEventMutex, wait)) return false;
    mEventMutex.unlock();
    return true;
}

void ComController::runEventLoop() {
    // The loop runs from here on, not only after its first wait.
    mEventLoopPulse.beat();
    while (!mEventLoop.isStopped()) {
        // The wait is bounded so that the pulse beats even when no event comes. A null
        // notification means the time ran out or the queue was woken, and the loop then checks for
        // a stop.
        Poco::AutoPtr<Poco::Notification> notification(
            waitDequeueNotification(mEventLoopPulse.waitMilliseconds()));
        mEventLoopPulse.beat();
        // Answers that went out let command-and-control clients be read again.
        answersBacklogged();
        if (notification.isNull()) continue;
        // Held for one event at a time and not during the wait, so that stop() and
        // waitForIdleEventLoop() can get in between events.
        Poco::Mutex::ScopedLock lock(mEventMutex);
        // Whatever a handler throws (a file stream failure, an allocation failure, a plugin's
        // own exception), the loop must live on: it is the only one that serves the host.
        try {
            if (CMessage* event = dynamic_cast<CMessage*>(notification.get()))
                dispatchCommunicatorEvent(event);
        } catch (...) {
            LogWriter::logCurrentException(LoggerId::CommunicationHandler);
        }
    }
}

// The message in an EVT_MESSAGE_RECEIVED is a raw pointer owned by whoever handles the event, so
// each path has to dispose of it: the filter below deletes it, and onMessageReceived() takes it
// over. Control messages pass the filter, so that an observer's heartbeat requests are still
// answered.
void ComController::dispatchCommunicatorEvent(CMessage* event) {
    if (event == nullptr) return;
    switch (event->mEventId) {
        case EVT_CLIENT_CONNECTED:
            onClientConnected(event);
            break;
        case EVT_MESSAGE_RECEIVED:
            // An observer that only watches reaches no plugin.
            if (event->mFromObserver && !mSettings.observerMessagesToPlugins &&
                !isControlMessage(event->mProtocolMessage)) {
                delete event->mProtocolMessage;
                break;
            }
            onMessageReceived(event->mProtocolMessage, event->mHostId);
            break;
        case EVT_CONNECTION_CLOSED:
            // Id 0 names no particular host and means the primary. An id that matches neither an
            // observer nor the primary belongs to a host already gone: if host 1 has left and host
            // 2 is the primary, a late event for 1 must not close 2.
            if (observerOf(event->mHostId) != nullptr)
                closeObserver(event->mHostId, ObserverEnd::kClosed);
            else if (event->mHostId == 0 || (mPrimaryLink && mPrimaryLink->id == event->mHostId))
                oConnectionClosedbyClient();
            break;
        case EVT_OBSERVER_BEHIND:
            closeObserver(event->mHostId, ObserverEnd::kFellBehind);
            break;
        case EVT_QUEUE_DRAINED:
            if (PluginManagement::ConnectionStatusNotifier* plugins = mPlugins.load())
                plugins->onHostQueueDrained();
            break;
        default:
            break;
    }
}

bool ComController::isControlMessage(const ProtocolMessage* message) {
    return message != nullptr &&
           message->getMessageType() == Protocol::CommonDefinitions::MSG_TYPE_PROT_HANDLER_CTRL;
}

// Only queues the connection; the event loop builds its dispatcher later. The list has a mutex of
// its own, so accepting a host does not wait for an event handler holding mEventMutex.
void ComController::hostAccepted(const Poco::Net::StreamSocket& socket,
                                 std::shared_ptr<Tls::CTlsSession> tls) {
    std::unique_ptr<HostLink> link(new HostLink);
    link->socket = socket;
    link->tls = std::move(tls);
    link->peer = CPeerAddress::of(socket.impl()->sockfd());
    std::lock_guard<std::mutex> lock(mAcceptedMutex);
    mAccepted.push_back(std::move(link));
}

// Gives out the hosts in the order they were accepted, or null when none is waiting.
std::unique_ptr<ComController::HostLink> ComController::takeAcceptedHost() {
    std::lock_guard<std::mutex> lock(mAcceptedMutex);
    if (mAccepted.empty()) return nullptr;
    std::unique_ptr<HostLink> link = std::move(mAccepted.front());
    mAccepted.pop_front();
    return link;
}

void ComController::onClientConnected(CMessage*) {
    std::unique_ptr<HostLink> link = takeAcceptedHost();
    if (!link) return;
    // A new id for each host, so that a late event of one that has gone does not match its
    // successor.
    link->id = ++mLastHostId;
    // The first host is the primary; while it is there, the others only watch.
    if (mDispatcher.load() == nullptr)
        servePrimary(std::move(link));
    else
        serveObserver(std::move(link));
}

namespace {
// Without a dispatcher nobody serves this host; let the server take the next one.
void dropUnservedHost(Poco::Net::StreamSocket& socket, CComServer& server) {
    // A socket whose peer has already left cannot be shut down; the server must be signalled all
    // the same, or it would not go on to the next host.
    try {
        socket.shutdown();
    } catch (Poco::Exception&) {
    }
    server.signalNextServerRun();
}
}  // namespace

void ComController::servePrimary(std::unique_ptr<HostLink> link) {
    LogWriter::log(LoggerId::CommunicationHandler, Poco::Message::PRIO_TRACE,
                   "onClientConnected begin");
    try {
        // Reset before the dispatcher exists, so that the new connection counts from the start.
        mDeliveryCounters.reset();
        mConnectionNumber.fetch_add(1);
        // The dispatcher's constructor below is given only the controller, so the host's socket,
        // session and id have to be in place first. The socket lies inside the heap-allocated
        // link, so its address holds when mPrimaryLink takes the link over.
        mHostSocket = &link->socket;
        mHostTls = link->tls;
        mHostId = link->id;
        mDispatcher = new CCommMsgDispatcher(*this);
    } catch (...) {
        dropUnservedHost(link->socket, mComServer);
        // mDispatcher is still null after a failed construction, so the next host can become the
        // primary. The event loop logs the exception.
        throw;
    }
    mPrimaryLink = std::move(link);
    Metrics::metrics().hostConnections.add(1);
    Metrics::metrics().hostConnected.set(1);
    // Sent before the plugins hear of the connection, so that the calibration precedes what they
    // send in response.
    sendChronographCalibrationTimestampMessage();
    mDispatcher.load()->answerHeartbeatsOnReceipt();
    // A failing replay or plugin must not leave the host without the live stream.
    try {
        if (PluginManagement::ConnectionStatusNotifier* plugins = mPlugins.load())
            plugins->onHostConnectionEstablished();
    } catch (...) {
        LogWriter::logCurrentException(LoggerId::CommunicationHandler);
    }
    LogWriter::log(LoggerId::CommunicationHandler, Poco::Message::PRIO_TRACE,
                   "onClientConnected end");
}

// Gives the host a dispatcher of its own, with its own queue limits, but tells the plugins
// nothing; it gets the stream through the fan-out. Its link joins mObservers only once everything
// is set up.
void ComController::serveObserver(std::unique_ptr<HostLink> link) {
    try {
        link->dispatcher.reset(new CCommMsgDispatcher(*this, &link->socket, mHostPathLimits,
                                                      link->tls, nullptr, mInbound.get(),
                                                      HostRole{link->id, nullptr, true}));
    } catch (...) {
        dropUnservedHost(link->socket, mComServer);
        throw;
    }
    // Its own calibration first; the frames the primary is written follow from here on.
    link->dispatcher->sendMessage(new ProtocolMessage(
        Protocol::CommonDefinitions::MSG_TYPE_CHRONO_CALIBRATION, 0, nullptr, true, 0));
    link->dispatcher->answerHeartbeatsOnReceipt();
    mFanOut->add(*link->dispatcher);
    mObservers.push_back(std::move(link));
    Metrics::metrics().hostConnections.add(1);
    Metrics::metrics().observersConnected.set(mObservers.size());
    // The link was moved into the list above, hence back(). The added 1 is the primary.
    LogWriter::logf(LoggerId::CommunicationHandler, Poco::Message::PRIO_WARNING,
                    "Observer host %s connected (%z of %Lu hosts)", mObservers.back()->peer,
                    mObservers.size() + 1, static_cast<Poco::UInt64>(mSettings.maxHosts));
}

ComController::HostLink* ComController::observerOf(uint64_t hostId) {
    // Id 0 is never an observer, so events and heartbeats without a host fall through to the
    // primary.
    if (hostId == 0) return nullptr;
    for (const std::unique_ptr<HostLink>& observer : mObservers)
        if (observer->id == hostId) return observer.get();
    return nullptr;
}

// Removes one observer; the primary and the plugins are not affected. The link is held locally to
// the end of the method, because the dispatcher uses its socket until destroyed and the log entry
// needs its peer name.
void ComController::closeObserver(uint64_t hostId, ObserverEnd end) {
    auto found = std::find_if(
        mObservers.begin(), mObservers.end(),
        [hostId](const std::unique_ptr<HostLink>& observer) { return observer->id == hostId; });
    if (found == mObservers.end()) return;  // gone already: its other thread's event
    std::unique_ptr<HostLink> link = std::move(*found);
    mObservers.erase(found);
    // Out of the fan-out first: the primary's sender offers it nothing more.
    mFanOut->remove(*link->dispatcher);
    link->dispatcher->closeConnection();
    link->dispatcher.reset();
    Metrics::metrics().observersConnected.set(mObservers.size());
    std::string reason = "the agent stops";
    if (end == ObserverEnd::kClosed) {
        reason = "it closed the connection";
        Metrics::metrics().observerDisconnectsClosed.add(1);
    } else if (end == ObserverEnd::kFellBehind) {
        reason = Poco::format("it fell behind by more than Network.ObserverQueueLimit (%Lu MiB)",
                              static_cast<Poco::UInt64>(mSettings.observerQueueLimitMiB));
        Metrics::metrics().observerDisconnectsBehind.add(1);
    }
    LogWriter::logf(LoggerId::CommunicationHandler, Poco::Message::PRIO_WARNING,
                    "Observer host %s disconnected: %s", link->peer, reason);
    // The place is free for another host, unless the agent is stopping and no further host is
    // wanted.
    if (end != ObserverEnd::kStopping) mComServer.signalNextServerRun();
}

// Each pass removes the observer it names, so the loop ends with an empty list.
void ComController::closeAllObservers() {
    while (!mObservers.empty()) closeObserver(mObservers.back()->id, ObserverEnd::kStopping);
}

// Ends the primary connection. Observers stay connected and none of them moves up: the next host
// accepted finds no dispatcher and becomes the primary. A repeated close event finds mDispatcher
// null and does nothing.
void ComController::oConnectionClosedbyClient() {
    CCommMsgDispatcher* dispatcher = mDispatcher.load();
    if (dispatcher == nullptr) return;
    // The proxy first, so that no plugin thread reaches the dispatcher being destroyed. The
    // hand-over below must happen even when the proxy fails, or no later host is served.
    try {
        if (PluginManagement::ConnectionStatusNotifier* plugins = mPlugins.load())
            plugins->onHostConnectionLost();
    } catch (...) {
        LogWriter::logCurrentException(LoggerId::CommunicationHandler);
    }
    dispatcher->closeConnection();
    // Emptied before the delete below, so that a later load cannot return a destroyed dispatcher.
    mDispatcher = nullptr;
    // The flag described answers waiting in this dispatcher; left set, it would hold back
    // command-and-control clients for a queue that no longer exists.
    mAnswersBacklogged.store(false, std::memory_order_relaxed);
    Metrics::metrics().hostConnected.set(0);
    delete dispatcher;
    // The link holds the socket the dispatcher worked on, so it goes after it.
    mPrimaryLink.reset();
    LogWriter::log(LoggerId::CommunicationHandler, Poco::Message::PRIO_ERROR, "Connection closed");
    // Comes last, so that the next host is let in only when nothing of this connection is left.
    mComServer.signalNextServerRun();
}

void ComController::onMessageReceived(const ProtocolMessage* message, uint64_t hostId) {
    if (message == nullptr) return;
    // Frees the message on every way out, also when a plugin throws. The plugins therefore get a
    // pointer that is good only for the length of their call.
    std::unique_ptr<const ProtocolMessage> owned(message);
    if (isControlMessage(message)) {
        handleControlMessage(*message, hostId);
        return;
    }
    if (PluginManagement::ConnectionStatusNotifier* plugins = mPlugins.load())
        plugins->onMessageReceived(message);
}

void ComController::handleControlMessage(const ProtocolMessage& message, uint64_t hostId) {
    ProtHandlerCtrlMessage control;
    // A payload that cannot be parsed is dropped without an answer, and the connection stays open.
    if (!control.ParseFromArray(message.getPayloadData(), message.getMessageLength())) return;
    switch (control.id()) {
        case Protocol::Ctrl::CTRL_HEARTBEAT_REQUEST:
            answerHeartbeat(hostId);
            break;
        case Protocol::Ctrl::CTRL_MSG_ID_1:
        case Protocol::Ctrl::CTRL_MSG_ID_2:
        case Protocol::Ctrl::CTRL_HEARTBEAT_RESPONSE:
            LogWriter::logf(LoggerId::CommunicationHandler, Poco::Message::PRIO_ERROR,
                            "No Handler for the event %d", static_cast<int>(control.id()));
            break;
        default:
            break;
    }
}

void ComController::sendProtHndlrControlMessageToHost(ProtHandlerCtrlMessage& message) {
    sendProtHndlrControlMessage(message, nullptr);
}

// Serializes into the shared mPayloadBuffer, which is grown first if necessary. With a null
// dispatcher the record takes the usual way to the primary, or is dropped when there is none.
void ComController::sendProtHndlrControlMessage(ProtHandlerCtrlMessage& message,
                                                CCommMsgDispatcher* dispatcher) {
    const int size = static_cast<int>(message.ByteSizeLong());
    adjustMessagePayloadBufferSize(size);
    if (!message.SerializeToArray(mPayloadBuffer, size)) return;
    const ProtocolMessage* record = new ProtocolMessage(
        Protocol::CommonDefinitions::MSG_TYPE_PROT_HANDLER_CTRL, size, mPayloadBuffer, true, 0);
    if (dispatcher != nullptr)
        dispatcher->sendMessage(record);
    else
        sendMessage(record);
}

void ComController::sendHeartbeatResponse() { answerHeartbeat(0); }

// Looks for the asker among the observers first, then checks that a nonzero id is still the
// primary's. Id 0, as sendHeartbeatResponse() passes it, goes to whichever primary is connected.
void ComController::answerHeartbeat(uint64_t hostId) {
    // The answer goes to the host that asked, none when it is gone.
    if (HostLink* observer = observerOf(hostId)) return observer->dispatcher->answerHeartbeat();
    if (hostId != 0 && !(mPrimaryLink && mPrimaryLink->id == hostId)) return;
    // Published for the command-and-control reactor too.
    answersBacklogged();
    if (CCommMsgDispatcher* dispatcher = mDispatcher.load()) return dispatcher->answerHeartbeat();
    // No host (a request through command and control): built, and it goes nowhere.
    ProtHandlerCtrlMessage message;
    message.set_id(Protocol::Ctrl::CTRL_HEARTBEAT_RESPONSE);
    // sendMessage() finds no dispatcher here, so it deletes the record and counts it as dropped,
    // yet the heartbeat still counts as answered.
    sendProtHndlrControlMessageToHost(message);
    Metrics::metrics().heartbeatsAnswered.add(1);
}

void ComController::sendVersionInformation() {
    ProtHandlerCtrlMessage message;
    message.set_id(Protocol::Ctrl::CTRL_EVT_VERSION_INFO);
    message.mutable_versioninfo()->set_majorversion(Protocol::Ctrl::PROT_HNDLR_CTRL_MAJOR_VERSION);
    message.mutable_versioninfo()->set_minorversion(Protocol::Ctrl::PROT_HNDLR_CTRL_MINOR_VERSION);
    sendProtHndlrControlMessageToHost(message);
}

void ComController::sendChronographCalibrationTimestampMessage() {
    // The record has no payload: its type and timestamp are all it carries.
    sendMessage(new ProtocolMessage(Protocol::CommonDefinitions::MSG_TYPE_CHRONO_CALIBRATION, 0,
                                    nullptr, true, 0));
}

// Grows the buffer and never shrinks it: with the initial 128 bytes, a message of 100 leaves it
// alone and one of 300 replaces it. The old contents are not kept, so this must come before
// serializing.
void ComController::adjustMessagePayloadBufferSize(int size) {
    if (size <= mPayloadBufferSize) return;
    delete[] mPayloadBuffer;
    mPayloadBuffer = new unsigned char[size];
    mPayloadBufferSize = size;
}

}  // namespace Communicator
}  // namespace TargetAgent
