/*
 * Drives a PluginProxy with fake plugins that write each call they receive as a text line into one
 * shared journal, so call order, arguments and the absence of calls are checked by comparing
 * strings. The first fixture registers the fakes directly with the proxy, then runs configuration,
 * start, connection changes, messages and stop through it. The proxy calls plugins in ascending
 * address order, which differs from run to run, so the expected order is computed from the live
 * objects. The last fixture has the proxy load real shared libraries and checks the process's
 * memory map to see which stayed loaded.
 */
#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <list>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "CUpTimeTsProvider.h"
#include "PluginProxy.h"
#include "ScratchDir.h"

using TargetAgent::Configuration::PluginConfigItem;
using TargetAgent::PluginInterface::CMessageDispatcher;
using TargetAgent::PluginInterface::MessageType;
using TargetAgent::PluginInterface::ProtocolMessage;
using TargetAgent::PluginInterface::TargetAgentPluginInterface;
using TargetAgent::PluginManagement::PluginProxy;

namespace {

// Records every call into a journal shared by all fakes of a test, as "<name> <call>".
class FakePlugin final : public TargetAgentPluginInterface {
public:
    FakePlugin(std::string name, int type, std::vector<std::string>& journal)
        : mName(std::move(name)), mType(static_cast<MessageType>(type)), mJournal(journal) {}

    void start() override { note("start"); }
    void stop() override { note("stop"); }
    // The map iterates in key order, so the noted text is the same however the properties were
    // inserted. One property gives "setConfiguration Path=/lib/p.so".
    void setConfiguration(const std::map<std::string, std::string>& properties) override {
        std::string keys;
        for (const auto& entry : properties) keys += " " + entry.first + "=" + entry.second;
        note("setConfiguration" + keys);
    }
    // The length alone bounds the payload, which needs no terminator; a length of 0 would note the
    // call with a trailing space.
    void onMessageReceived(int length, unsigned char* payload) override {
        note("onMessageReceived " +
             std::string(reinterpret_cast<const char*>(payload), static_cast<size_t>(length)));
    }
    // The call is noted before anything is sent, so a fake that also throws never gets as far as
    // sending.
    void onHostConnectionEstablished() override {
        note("onHostConnectionEstablished");
        if (mSendFromCallbacks != nullptr) sendHello();
    }
    void onHostConnectionLost() override {
        note("onHostConnectionLost");
        if (mSendFromCallbacks != nullptr) sendHello();
    }
    MessageType getMessageType() override { return mType; }

    // Makes the connection callbacks send through the proxy (which holds its lock meanwhile).
    void sendFromCallbacks(const CMessageDispatcher* dispatcher) {
        mSendFromCallbacks = dispatcher;
    }
    // Makes every call throw, after it has been noted.
    void throwFromEveryCall(std::function<void()> thrower) { mThrow = std::move(thrower); }

private:
    // The entry goes in before the throw; that way a failing call still counts as made.
    void note(const std::string& call) {
        mJournal.push_back(mName + " " + call);
        if (mThrow) mThrow();
    }
    // The bytes live on the stack and are gone once sendMessage returns.
    void sendHello() {
        unsigned char hello[] = {'h', 'i'};
        mSendFromCallbacks->sendMessage(mType, 2, hello, 77);
    }

    std::string mName;
    MessageType mType;
    std::vector<std::string>& mJournal;
    const CMessageDispatcher* mSendFromCallbacks = nullptr;
    std::function<void()> mThrow;
};

class PluginProxyTest : public ::testing::Test {
protected:
    // The proxy receives plain pointers to the plugin and its item while the fixture keeps
    // ownership. Both must keep their address as more are added: the vector moves only the
    // unique_ptrs, not the fakes, and a list never relocates its elements.
    FakePlugin* add(const std::string& name, int type) {
        plugins.push_back(std::make_unique<FakePlugin>(name, type, journal));
        items.emplace_back();
        items.back().mName = name;
        items.back().mProperties["Path"] = "/lib/" + name + ".so";
        proxy.storePluginInList(plugins.back().get(), &items.back());
        return plugins.back().get();
    }

    // The names of the fakes in ascending address order.
    std::vector<std::string> namesByAddress(const std::vector<std::string>& names) const {
        // Names are paired with plugins by index, so the caller must pass one name per added
        // plugin, in the order of the add calls.
        std::vector<std::pair<FakePlugin*, std::string>> byAddress;
        for (size_t i = 0; i < plugins.size(); ++i)
            byAddress.emplace_back(plugins[i].get(), names[i]);
        std::sort(byAddress.begin(), byAddress.end());
        std::vector<std::string> sorted;
        for (const auto& entry : byAddress) sorted.push_back(entry.second);
        return sorted;
    }

    // Finds entries that end in the given call and returns the plugin names in journal order. For
    // "p start" and "start" the sizes are 7 and 5, so the name is the first 7 - 5 - 1 = 1
    // character, the 1 being the space. A call noted with arguments matches only if they are given
    // too.
    std::vector<std::string> calls(const std::string& call) const {
        std::vector<std::string> matching;
        for (const std::string& line : journal)
            if (line.size() > call.size() &&
                line.compare(line.size() - call.size(), call.size(), call) == 0)
                matching.push_back(line.substr(0, line.size() - call.size() - 1));
        return matching;
    }

    // Members are destroyed in reverse order: the proxy goes first, while the items and plugins it
    // points to still exist, and the journal the fakes refer to goes last.
    std::vector<std::string> journal;
    std::vector<std::unique_ptr<FakePlugin>> plugins;
    std::list<PluginConfigItem> items;
    PluginProxy proxy;
};

TEST_F(PluginProxyTest, StartsAndStopsEachPluginOnceInAddressOrder) {
    add("p", 7);
    add("q", 8);
    add("r", 9);
    const std::vector<std::string> order = namesByAddress({"p", "q", "r"});

    proxy.stopPlugins();  // not started yet: no plugin is called
    EXPECT_TRUE(journal.empty());

    proxy.setPluginsConfig();
    proxy.startPlugins();
    proxy.startPlugins();  // "Plugin already started"
    proxy.deinitializePluginProvider();
    proxy.deinitializePluginProvider();  // "Try to stop plugin which is not running"

    EXPECT_EQ(calls("start"), order);
    EXPECT_EQ(calls("stop"), order);
    // Three plugins with one setConfiguration, start and stop each make 9; the repeated start and
    // stop added nothing.
    ASSERT_EQ(journal.size(), 9u);
    EXPECT_EQ(journal[0], order[0] + " setConfiguration Path=/lib/" + order[0] + ".so");

    // Started again after a stop, the plugins are called again.
    proxy.startPlugins();
    // Three starts from the first round plus three from this one.
    EXPECT_EQ(calls("start").size(), 6u);
}

TEST_F(PluginProxyTest, NotifiesEveryPluginOfConnectionChangesInAddressOrder) {
    add("p", 7);
    add("q", 8);
    const std::vector<std::string> order = namesByAddress({"p", "q"});
    proxy.onHostConnectionEstablished();
    proxy.onHostConnectionLost();
    EXPECT_EQ(calls("onHostConnectionEstablished"), order);
    EXPECT_EQ(calls("onHostConnectionLost"), order);
    EXPECT_EQ(journal.size(), 4u);
}

// Whatever one plugin throws, the proxy logs it and calls the next plugin; nothing reaches
// the caller (the event loop or the runtime).
TEST_F(PluginProxyTest, APluginThatThrowsStopsNeitherTheOthersNorTheCaller) {
    // The kinds differ in what can catch them: the first three derive from std::exception, but the
    // int is caught only by a handler for int or for everything.
    const std::vector<std::function<void()>> throwers = {
        [] { throw std::runtime_error("plugin failed"); },
        [] { throw Poco::IllegalStateException("plugin failed"); },
        [] { throw std::bad_alloc(); },
        [] { throw 42; },
    };
    for (size_t i = 0; i < throwers.size(); ++i)
        add("p" + std::to_string(i), 7)->throwFromEveryCall(throwers[i]);
    const size_t count = throwers.size();

    ASSERT_NO_THROW(proxy.setPluginsConfig());
    ASSERT_NO_THROW(proxy.startPlugins());
    ASSERT_NO_THROW(proxy.onHostConnectionEstablished());
    ASSERT_NO_THROW(proxy.onHostConnectionLost());
    ASSERT_NO_THROW(proxy.deinitializePluginProvider());
    EXPECT_EQ(calls("start").size(), count);
    EXPECT_EQ(calls("onHostConnectionEstablished").size(), count);
    EXPECT_EQ(calls("onHostConnectionLost").size(), count);
    EXPECT_EQ(calls("stop").size(), count);

    // A message goes to the first plugin of its type; that one throwing ends the delivery.
    unsigned char payload[] = {'x'};
    const ProtocolMessage message(static_cast<MessageType>(7), 1, payload, false, 1);
    ASSERT_NO_THROW(proxy.onMessageReceived(&message));
    // All four plugins have type 7 and note a call before throwing, so a delivery that went on
    // after the first exception would show as more than one entry.
    EXPECT_EQ(calls("onMessageReceived x").size(), 1u);
}

TEST_F(PluginProxyTest, RoutesAHostMessageToTheFirstPluginOfItsTypeOnly) {
    add("seven", 7);
    add("nineA", 9);
    add("nineB", 9);
    // Either of the two may have been allocated at the lower address, so the expected receiver is
    // worked out here rather than assumed to be the one added first.
    const std::string lowerNine =
        std::min(plugins[1].get(), plugins[2].get()) == plugins[1].get() ? "nineA" : "nineB";

    // The last two cases have no plugin for their type and expect silence; type 0 with an empty
    // payload also covers a message of length zero.
    struct Case {
        int type;
        std::string payload;
        std::vector<std::string> expected;
    } cases[] = {
        {9, "to nine", {lowerNine + " onMessageReceived to nine"}},
        {7, "to seven", {"seven onMessageReceived to seven"}},
        {12, "to nobody", {}},
        {0, "", {}},
    };
    for (const Case& c : cases) {
        journal.clear();
        ProtocolMessage message(
            static_cast<MessageType>(c.type), static_cast<int>(c.payload.size()),
            reinterpret_cast<unsigned char*>(const_cast<char*>(c.payload.data())), 1000);
        proxy.onMessageReceived(&message);
        EXPECT_EQ(journal, c.expected) << "type " << c.type;
    }
}

TEST_F(PluginProxyTest, IgnoresARecordWhosePayloadCouldNotBeAllocated) {
    // The plugin takes type 0 while the record is built with type 5, so a record treated as type 0
    // would find a receiver and leave a journal entry.
    add("zero", 0);
    // The allocator is set on the class, not on one message, so it is in place only while this
    // record is built; otherwise later messages in the process would get no payload either.
    ProtocolMessage::setPayloadAllocator([](int) -> unsigned char* { return nullptr; });
    unsigned char payload[] = {1, 2, 3};
    ProtocolMessage invalid(static_cast<MessageType>(5), 3, payload, 1000);
    ProtocolMessage::setPayloadAllocator(nullptr);
    ASSERT_FALSE(invalid.isValid());
    proxy.onMessageReceived(&invalid);
    proxy.onMessageReceived(nullptr);
    EXPECT_TRUE(journal.empty());
}

// The same pointer is stored with two different items. The single journal entry shows both that
// the first path wins and that the plugin is not configured twice.
TEST_F(PluginProxyTest, AnInstanceRegisteredTwiceKeepsItsFirstConfiguration) {
    FakePlugin* plugin = add("first", 7);
    PluginConfigItem second;
    second.mProperties["Path"] = "/lib/second.so";
    proxy.storePluginInList(plugin, &second);
    proxy.setPluginsConfig();
    EXPECT_EQ(journal, std::vector<std::string>{"first setConfiguration Path=/lib/first.so"});
}

// Without a recorder or a controller (absent here) messages are dropped; a plugin may send
// from inside its connection callbacks, where the proxy already holds its lock.
TEST_F(PluginProxyTest, SendsWithoutComponentsAndFromInsideConnectionCallbacks) {
    add("sender", 7)->sendFromCallbacks(&proxy);
    unsigned char payload[] = {'x'};
    // One send happens before any host is connected and one after, so both states are covered.
    proxy.sendMessage(static_cast<MessageType>(7), 1, payload, 5);
    proxy.onHostConnectionEstablished();
    proxy.sendMessage(static_cast<MessageType>(7), 1, payload, 5);
    proxy.onHostConnectionLost();
    // Just the two callbacks are noted: what a plugin sends is not handed back to it, even though
    // its type matches.
    EXPECT_EQ(journal, (std::vector<std::string>{"sender onHostConnectionEstablished",
                                                 "sender onHostConnectionLost"}));
}

// Loading real libraries: only the one with a working factory is registered, the others are
// unloaded again.
class PluginLoadingTest : public ::testing::Test {
protected:
    static std::string library(const std::string& name) {
        return std::string(TA_TEST_PLUGIN_DIR) + "/lib" + name + ".so";
    }
    // Linux lists every file mapped into the process here, so a library that was unloaded no
    // longer appears. If the file cannot be read the result is false, which is why a test should
    // also expect true for some library.
    static bool mapped(const std::string& name) {
        std::ifstream maps("/proc/self/maps");
        std::stringstream text;
        text << maps.rdbuf();
        return text.str().find("/lib" + name + ".so") != std::string::npos;
    }
    // The path is also stored as a property because properties are what the plugin gets to see;
    // the probe's log is later searched for it.
    void addItem(const std::string& name, const std::string& path) {
        items.emplace_back();
        items.back().mName = name;
        items.back().mLibraryPath = path;
        items.back().mProperties["Path"] = path;
    }

    // Both stay until the process ends, as in the agent: the probe keeps the proxy, the proxy
    // keeps pointers to the items.
    static std::list<PluginConfigItem>& items;
    static PluginProxy& proxy;
};

// Created with new and never deleted, so no destructor runs at exit. Being static, both are shared
// by all tests of this fixture: another test would start with the items and the plugin left by
// this one.
std::list<PluginConfigItem>& PluginLoadingTest::items = *new std::list<PluginConfigItem>();
PluginProxy& PluginLoadingTest::proxy = *new PluginProxy();

TEST_F(PluginLoadingTest, RegistersOnlyLibrariesWhoseFactoryCreatesAnInstance) {
    const TargetAgent::Testing::ScratchDir scratch("plugin-proxy-test");
    const std::string callLog = scratch / "probe.calls";

    // Each of the first three items fails in its own way: no file, no factory, and a factory that
    // gives no instance. The working one comes last, so it also shows that earlier failures do not
    // end the loading.
    addItem("missing", "/nonexistent/libmissing.so");
    addItem("nofactory", library("plugins_no_factory"));
    addItem("declining", library("plugins_declining"));
    addItem("probe", library("plugins_probe"));
    // The probe was added last, so back() is its item. The log path has to be set before
    // setPluginsConfig hands the properties over.
    items.back().mProperties["CallLog"] = callLog;

    proxy.loadPlugins(items);
    EXPECT_EQ(proxy.pluginCount(), 1u);
    EXPECT_TRUE(mapped("plugins_probe"));
    EXPECT_FALSE(mapped("plugins_no_factory"));
    EXPECT_FALSE(mapped("plugins_declining"));

    proxy.setPluginsConfig();
    std::ifstream log(callLog);
    std::stringstream text;
    text << log.rdbuf();
    // "CallLog" sorts before "Path" in the map, so its line is expected directly after the call's
    // own line.
    EXPECT_NE(text.str().find("setConfiguration\nproperty CallLog="), std::string::npos)
        << text.str();
    EXPECT_NE(text.str().find("property Path=" + library("plugins_probe") + "\n"),
              std::string::npos);
}

}  // namespace
