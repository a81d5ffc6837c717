#ifndef TARGET_AGENT_PLUGIN_MANAGEMENT_PLUGIN_PROXY_H
#define TARGET_AGENT_PLUGIN_MANAGEMENT_PLUGIN_PROXY_H

#include <Poco/Mutex.h>
#include <Poco/SharedLibrary.h>
#include <Poco/Timestamp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "CHostMessageSink.h"
#include "CMessageDispatcher.h"
#include "ConnectionStatusNotifier.h"
#include "ETimeRef.h"
#include "PluginConfigItem.h"
#include "TargetAgentPluginInterface.h"

namespace TargetAgent {
namespace Configuration {
class ConfigProvider;
}
namespace MessageRecorder {
class CMessageRecorder;
}
namespace PluginManagement {

// Loads, configures, starts and stops the plugins and stands between them and the agent:
// towards the plugins it is the sink they send through, towards the communication controller
// the receiver of connection changes and host messages.
//
// Plugin instances live in a map keyed by their address, so every walk over the plugins
// (configuration, start, stop, notifications, routing) goes in ascending address order.
// Instances are never destroyed and their libraries never unloaded once registered.
//
// While a host is connected the plugin messages go to the host sink, except while a backlog
// is pending: from a connection until the recorder's backlog has been replayed, and from the
// moment the sink has no room left (the host reads too slowly) until what was diverted to the
// backlog meanwhile has been replayed. Then they are recorded as while no host is connected,
// and the backlog is replayed step by step, each step when the sink signals that the host has
// taken enough. Live sending resumes under the same lock as the last step, so that no message
// comes between the backlog and the live stream.
class PluginProxy : public PluginInterface::CMessageDispatcher, public ConnectionStatusNotifier {
public:
    // The configuration names the plugins, the time reference and whether recording is on;
    // without one (unit tests) nothing is loaded, UP_TIME applies and recording is off.
    explicit PluginProxy(const Configuration::ConfigProvider* configuration = nullptr);
    ~PluginProxy() override;

    // Where plugin messages go while a host is connected (the communication controller), and
    // the recorder that keeps them otherwise; the runtime sets both before the plugins start.
    void setHostSink(PluginInterface::CHostMessageSink* host);
    void setMessageRecorder(MessageRecorder::CMessageRecorder* recorder);

    // Plugins, any thread. The payload is copied; a timestamp of 0 stands for "now".
    void sendMessage(PluginInterface::MessageType type, int length,
                     unsigned char* payload) const override;
    void sendMessage(PluginInterface::MessageType type, int length, unsigned char* payload,
                     unsigned long long timestamp) const override;

    // The communication controller's event thread.
    void onHostConnectionEstablished() override;
    void onHostConnectionLost() override;
    // Delivers the payload to the first plugin (by address) that declared the message's type.
    // The message stays owned by the caller.
    void onMessageReceived(const PluginInterface::ProtocolMessage* message) override;
    // Replays the next step of a pending backlog.
    void onHostQueueDrained() override;

    // Whether plugin messages go to the backlog although a host is connected.
    bool isBacklogPending() const;

    // Main thread only: load, configure and start the plugins.
    void initializePluginProvider();
    // Main thread only: stops the plugins.
    void deinitializePluginProvider();
    // The same within `bound` (zero: no bound): the plugins are stopped one after the other on
    // a thread of their own ("PluginStop"), and when they have not all returned in time the
    // one still in stop() is logged and left; false then. The proxy must then outlive the
    // process (a plugin still runs in it).
    bool deinitializePluginProvider(std::chrono::milliseconds bound);
    // The name of the plugin whose callback runs on the communication thread right now (a
    // host message, a connection change); empty when none does.
    std::string pluginInCallback() const;

    // The steps of initializePluginProvider(). loadPlugins() loads the configured plugins;
    // the overload loads the given items, which must outlive the proxy.
    void loadPlugins();
    void loadPlugins(const std::list<Configuration::PluginConfigItem>& items);
    // The library's factory called with this proxy and a new timestamp source, or null when
    // the library has no factory.
    PluginInterface::TargetAgentPluginInterface* createPluginInstance(Poco::SharedLibrary& library);
    // Loads the item's library, trying a bare file name in the installed plugin folder too;
    // logs which file was loaded, or why it did not load.
    bool loadLibrary(const Configuration::PluginConfigItem& item, Poco::SharedLibrary& library);
    static std::string loadedFile(Poco::SharedLibrary& library, const std::string& name);
    // An instance that is already registered keeps its first item.
    void storePluginInList(PluginInterface::TargetAgentPluginInterface* plugin,
                           const Configuration::PluginConfigItem* item);
    void setPluginsConfig();
    void startPlugins();
    void stopPlugins();

    size_t pluginCount() const { return mPluginInstances.size(); }

private:
    ETimeRef configuredTimeReference() const;
    bool isRecorderSwitchOn() const;
    // The way without the lock while mLive: the record goes into the host's lanes from this
    // thread's sender slot. False when it has to take the way under the lock (no slot, no
    // payload, not live, or no room for it).
    bool sendLive(PluginInterface::MessageType type, int length, const unsigned char* payload,
                  unsigned long long timestamp) const;
    // Under mMutex, after every change of the flags mLive follows: when sends stop going
    // live, waits for those under way (CSenderSlots::waitUntilOutside()).
    void updateLive() const;
    // Under mMutex: a message that is recorded, or sent as a record (recording on, or a
    // payload that is no payload): routed as sendMessage() decides, made into a record here.
    void routeRecord(PluginInterface::MessageType type, int length, const unsigned char* payload,
                     unsigned long long stamp) const;
    // Under mMutex. From the message that found no room on: the backlog takes the messages.
    void startDiverting() const;
    // Logs the divert, at most once per kDivertReportInterval with the count of diverts.
    void reportDivert() const;
    // Under mMutex: one step of the replay, then either live sending or a wait for the sink.
    void replayBacklogStep();
    // One replaySome; whether records are left (false too when the replay failed).
    bool replayNextPart(size_t maxBytes);
    // Runs `call` into `plugin` on the communication thread; pluginInCallback names it
    // meanwhile.
    template <typename Call>
    void callOnEventThread(const Configuration::PluginConfigItem* plugin, Call call) const;
    static std::string nameOf(const Configuration::PluginConfigItem* item);

    const Configuration::ConfigProvider* mConfiguration;
    bool mHostConnected;
    // Guarded by mMutex (set by plugin sends too, hence mutable).
    mutable bool mBacklogPending;
    static constexpr Poco::Timestamp::TimeDiff kDivertReportInterval = 10000000;  // microseconds
    mutable unsigned mDivertsUnreported = 0;
    mutable bool mDivertReported = false;
    mutable Poco::Timestamp mLastDivertReport;
    // The end of the next replay is logged: a connection's, or one after a logged divert.
    mutable bool mCatchUpReportDue = false;
    PluginInterface::CHostMessageSink* mHostSink;
    MessageRecorder::CMessageRecorder* mRecorder;
    std::map<PluginInterface::TargetAgentPluginInterface*, const Configuration::PluginConfigItem*>
        mPluginInstances;
    bool mPluginsStarted;
    // The plugin being called on the communication thread, and the one being stopped.
    mutable std::atomic<const Configuration::PluginConfigItem*> mInCallback{nullptr};
    std::atomic<const Configuration::PluginConfigItem*> mStopping{nullptr};
    std::thread mStopThread;
    std::mutex mStopMutex;
    std::condition_variable mStopDone;
    bool mStopFinished = false;  // under mStopMutex
    // Recursive, so that a plugin may send from inside its connection callbacks. Every send
    // takes it: it has cache lines of its own, so that no neighbour written by another thread
    // makes each take a cache miss.
    alignas(128) mutable Poco::Mutex mMutex;
    // Whether plugin messages go straight to the host (connected, no backlog pending, a host
    // sink, recording off): written under mMutex (updateLive()), read by sends without it.
    alignas(128) mutable std::atomic<bool> mLive{false};
    [[maybe_unused]] char mMutexPadding[128 - sizeof(Poco::Mutex) % 128];
};

}  // namespace PluginManagement
}  // namespace TargetAgent

#endif
