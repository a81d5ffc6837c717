/*
 * Starts a real agent process with probe plugins and compares what a host reads from its
 * connection with what each probe wrote to its call log. ProbeAgent gathers the plugins in a
 * configuration, writes it out and launches the process, so plugins have to be added before
 * start(). The tests cover the order of plugin calls, routing by message type, libraries that fail
 * to load, and sending from callbacks and from several threads. Every test uses its own port, and
 * closes its host and stops the agent at the end, expecting exit code 0.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "AgentProcess.h"
#include "BurstPayload.h"
#include "ConfBuilder.h"
#include "HostClient.h"
#include "PluginTestSupport.h"

using namespace TargetAgent::Testing;

namespace {

using Properties = std::vector<std::pair<std::string, std::string>>;

// An agent with probe plugins, each writing its call log to <tag>.calls in the working dir.
class ProbeAgent {
public:
    // The port goes into the configuration and is also kept for start() and connect(), so all
    // three use the same one.
    explicit ProbeAgent(unsigned short port) : mPort(port), mConf(port) {}

    // The tag serves as plugin name, log file name and Tag property at once: probe("A", 7) logs to
    // A.calls and is configured with MessageType=7 and Tag=A. Two probes of one agent need
    // different tags, or they would share a log.
    ProbeAgent& probe(const std::string& tag, int type, Properties extra = {}) {
        Properties properties{
            {"CallLog", callLog(tag)}, {"MessageType", std::to_string(type)}, {"Tag", tag}};
        properties.insert(properties.end(), extra.begin(), extra.end());
        mConf.plugin(tag, testPlugin("plugins_probe"), properties);
        return *this;
    }
    // Adds a library without properties, so it gets no call log; meant for libraries that are not
    // probes.
    ProbeAgent& plugin(const std::string& name, const std::string& path) {
        mConf.plugin(name, path);
        return *this;
    }

    // The file is written here from what has been added so far; a plugin added later would not be
    // in it.
    bool start() {
        agent.writeConf(mConf.xml());
        return agent.start({}, mPort);
    }
    bool connect(HostClient& host) { return host.connect(mPort); }
    std::string callLog(const std::string& tag) const { return agent.path(tag + ".calls"); }
    // The call log without the routing questions, which come any number of times.
    std::vector<std::string> calls(const std::string& tag) const {
        std::vector<std::string> lines = fileLines(callLog(tag));
        // Only whole lines equal to the question go; a received message that merely contains that
        // text stays.
        lines.erase(std::remove(lines.begin(), lines.end(), "getMessageType"), lines.end());
        return lines;
    }
    // Reads the number behind the first "factory " line, whose 8 characters include the space:
    // "factory 4096" gives 4096. The number is read as decimal.
    unsigned long long instanceAddress(const std::string& tag) const {
        for (const std::string& line : fileLines(callLog(tag)))
            if (line.compare(0, 8, "factory ") == 0) return std::stoull(line.substr(8));
        // Reached when the log has no factory line or does not exist.
        return 0;
    }

    AgentProcess agent;

private:
    unsigned short mPort;
    ConfBuilder mConf;
};

// The whole life of a plugin, as the plugin sees it, and what it is configured with.
TEST(plugins_Lifecycle, CallsArriveInOrderAndPropertiesIncludePath) {
    ProbeAgent probes(21101);
    // The value holds a space, which has to survive the way through the configuration file.
    probes.probe("probe", 7, {{"Colour", "deep blue"}});
    ASSERT_TRUE(probes.start());
    {
        // The host lives only in this block; the wait for onHostConnectionLost below relies on the
        // connection ending with it.
        HostClient host;
        ASSERT_TRUE(probes.connect(host));
        // Sending only after this line is logged fixes the order of the two calls for the exact
        // comparison below.
        ASSERT_TRUE(waitForLine(probes.callLog("probe"), "onHostConnectionEstablished"));
        ASSERT_TRUE(host.sendFrame(7, "ping"));
        Frame reply;
        ASSERT_TRUE(readPluginFrame(host, reply));
        EXPECT_EQ(reply.header.type(), 7);
        EXPECT_EQ(reply.payload, "probe got ping");
    }
    // Without this wait the stop could overtake the lost connection and change the sequence
    // compared below.
    ASSERT_TRUE(waitForLine(probes.callLog("probe"), "onHostConnectionLost"));
    EXPECT_EQ(probes.agent.stop(), 0);

    std::vector<std::string> calls = probes.calls("probe");
    ASSERT_FALSE(calls.empty());
    // The address in the factory line differs from run to run, so only its start is checked and
    // the line is taken off before the exact comparison.
    EXPECT_EQ(calls[0].compare(0, 8, "factory "), 0);
    calls.erase(calls.begin());
    // The properties come in order of their names, not as they were added: Colour was appended
    // last but stands second. Path is not among those probe() sets; it is the library path of the
    // plugin entry. The 4 before "ping" is the payload's length.
    const std::vector<std::string> expected{
        "setConfiguration",
        "property CallLog=" + probes.callLog("probe"),
        "property Colour=deep blue",
        "property MessageType=7",
        "property Path=" + testPlugin("plugins_probe"),
        "property Tag=probe",
        "start",
        "onHostConnectionEstablished",
        "onMessageReceived 4 ping",
        "onHostConnectionLost",
        "stop",
    };
    EXPECT_EQ(calls, expected);
    // The routing question is asked only between start and stop.
    const std::vector<std::string> all = fileLines(probes.callLog("probe"));
    // This needs the unfiltered log, as calls() drops the questions. When the comparison above
    // holds, both lines exist and start comes first, so the three ranges counted here are valid.
    const auto start = std::find(all.begin(), all.end(), "start");
    const auto stop = std::find(all.begin(), all.end(), "stop");
    EXPECT_EQ(std::count(all.begin(), start, "getMessageType"), 0);
    EXPECT_EQ(std::count(stop, all.end(), "getMessageType"), 0);
    // Routing the ping takes at least one question; how many more there are is left open.
    EXPECT_GE(std::count(start, stop, "getMessageType"), 1);

    const std::string log = probes.agent.logText();
    for (const char* line : {"Load plugins", "Set static plugins configuration", "Start plugins"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    EXPECT_NE(log.find("Loaded plugin probe with the following library name " +
                       testPlugin("plugins_probe")),
              std::string::npos);
}

// Host messages go to the plugin that declared their type and to no other; a type nobody
// declared is dropped without disturbing what follows.
TEST(plugins_Routing, DeliversToTheMatchingPluginOnly) {
    ProbeAgent probes(21102);
    probes.probe("A", 7).probe("B", 8);
    ASSERT_TRUE(probes.start());
    HostClient host;
    ASSERT_TRUE(probes.connect(host));

    Frame reply;
    // Reading B's answer before going on makes sure this message is done with before the next ones
    // are sent.
    ASSERT_TRUE(host.sendFrame(8, "one"));
    ASSERT_TRUE(readPluginFrame(host, reply));
    EXPECT_EQ(reply.header.type(), 8);
    EXPECT_EQ(reply.payload, "B got one");

    // Nothing can be awaited for type 12, so a message for A follows at once on the same
    // connection. A's answer must be the very next frame; a reply to "nobody" would show up in its
    // place or in the drain.
    ASSERT_TRUE(host.sendFrame(12, "nobody"));
    ASSERT_TRUE(host.sendFrame(7, "two"));
    ASSERT_TRUE(readPluginFrame(host, reply));
    EXPECT_EQ(reply.header.type(), 7);
    EXPECT_EQ(reply.payload, "A got two");
    EXPECT_TRUE(drainPluginFrames(host).empty());

    // The prefix matches whatever the length and text, so these counts would also include a
    // wrongly routed message.
    EXPECT_EQ(countLines(probes.callLog("A"), "onMessageReceived"), 1u);
    EXPECT_EQ(countLines(probes.callLog("B"), "onMessageReceived"), 1u);
    EXPECT_TRUE(waitForLine(probes.callLog("A"), "onMessageReceived 3 two"));
    EXPECT_TRUE(waitForLine(probes.callLog("B"), "onMessageReceived 3 one"));
    host.close();
    EXPECT_EQ(probes.agent.stop(), 0);
}

// Command-and-control requests take the host messages' road to the plugins.
TEST(plugins_Routing, ControlRequestsReachThePluginOfTheirType) {
    ProbeAgent probes(21103);
    probes.probe("A", 7).probe("B", 8);
    ASSERT_TRUE(probes.start());
    HostClient host;
    ASSERT_TRUE(probes.connect(host));
    // The request travels on another connection than the host's, so nothing else orders it after
    // the host's arrival.
    ASSERT_TRUE(waitForLine(probes.callLog("B"), "onHostConnectionEstablished"));
    ControlClient control;
    ASSERT_TRUE(control.connect());
    ASSERT_TRUE(control.sendRequest(8, "via control"));
    Frame reply;
    // The answer comes to the host, not back to the control client.
    ASSERT_TRUE(readPluginFrame(host, reply));
    EXPECT_EQ(reply.payload, "B got via control");
    EXPECT_EQ(countLines(probes.callLog("A"), "onMessageReceived"), 0u);
    control.close();
    host.close();
    EXPECT_EQ(probes.agent.stop(), 0);
}

// Of two plugins declaring one type, exactly one receives all its messages: the instance with
// the lower address.
TEST(plugins_Routing, OfTwoPluginsOfOneTypeTheLowerAddressReceives) {
    ProbeAgent probes(21104);
    probes.probe("first", 9).probe("second", 9);
    ASSERT_TRUE(probes.start());
    HostClient host;
    ASSERT_TRUE(probes.connect(host));

    std::vector<std::string> replies;
    // Each reply is read before the next message is sent, so the replies can be compared in order.
    for (const char* text : {"m0", "m1", "m2"}) {
        ASSERT_TRUE(host.sendFrame(9, text));
        Frame reply;
        ASSERT_TRUE(readPluginFrame(host, reply));
        replies.push_back(reply.payload);
    }
    // If both plugins had received a message, a second reply would be left over here.
    EXPECT_TRUE(drainPluginFrames(host).empty());
    host.close();
    EXPECT_EQ(probes.agent.stop(), 0);

    const size_t toFirst = countLines(probes.callLog("first"), "onMessageReceived");
    const size_t toSecond = countLines(probes.callLog("second"), "onMessageReceived");
    // A split such as 2 / 1 fails here. The check is fatal because the lines below take one of the
    // two as the sole receiver.
    ASSERT_TRUE((toFirst == 3 && toSecond == 0) || (toFirst == 0 && toSecond == 3))
        << toFirst << " / " << toSecond;
    const std::string receiver = toFirst == 3 ? "first" : "second";
    const std::string other = toFirst == 3 ? "second" : "first";
    // Which instance gets the lower address is not known beforehand, so the receiver is found
    // first and the addresses from the factory lines are compared afterwards.
    EXPECT_LT(probes.instanceAddress(receiver), probes.instanceAddress(other));
    EXPECT_EQ(replies, (std::vector<std::string>{receiver + " got m0", receiver + " got m1",
                                                 receiver + " got m2"}));
}

// A path that does not exist, a library without the factory and a factory that declines are
// skipped (the last two unloaded again); the plugins after them load and work.
TEST(plugins_Loading, SkipsLibrariesThatCannotServeAndLoadsTheRest) {
    ProbeAgent probes(21105);
    // The three unusable entries stand before the probe, so its answer shows that loading went on
    // past each of them.
    probes.plugin("missing", "/nonexistent/libmissing.so")
        .plugin("nofactory", testPlugin("plugins_no_factory"))
        .plugin("declining", testPlugin("plugins_declining"))
        .probe("probe", 7);
    ASSERT_TRUE(probes.start());
    HostClient host;
    ASSERT_TRUE(probes.connect(host));
    ASSERT_TRUE(host.sendFrame(7, "alive"));
    Frame reply;
    ASSERT_TRUE(readPluginFrame(host, reply));
    EXPECT_EQ(reply.payload, "probe got alive");

    // The mappings can be read only while the process runs, so this comes before the stop. Finding
    // the probe's library shows that the lookup works, which gives the two negative checks their
    // meaning.
    EXPECT_TRUE(isMapped(probes.agent.pid(), "libplugins_probe.so"));
    EXPECT_FALSE(isMapped(probes.agent.pid(), "libplugins_no_factory.so"));
    EXPECT_FALSE(isMapped(probes.agent.pid(), "libplugins_declining.so"));
    host.close();
    EXPECT_EQ(probes.agent.stop(), 0);

    // The configuration report names every plugin once; the proxy names each one it loaded
    // once more.
    auto loadedLines = [&](const std::string& name, const std::string& path) {
        // The line end closes the path, so a longer path that merely starts the same is not
        // counted.
        return probes.agent.countInLog("Loaded plugin " + name +
                                       " with the following library name " + path + "\n");
    };
    // The missing library is never opened, so its count is that of the report alone. With 1 here,
    // the other three must each have 2, even those unloaded again.
    const size_t reported = loadedLines("missing", "/nonexistent/libmissing.so");
    EXPECT_EQ(loadedLines("nofactory", testPlugin("plugins_no_factory")), reported + 1);
    EXPECT_EQ(loadedLines("declining", testPlugin("plugins_declining")), reported + 1);
    EXPECT_EQ(loadedLines("probe", testPlugin("plugins_probe")), reported + 1);
    EXPECT_NE(probes.agent.logText().find("/nonexistent/libmissing.so: cannot open shared object"),
              std::string::npos)
        << probes.agent.logText();
}

// What a plugin sends from its connection callbacks reaches a host: from the established
// callback the current one, after the backlog; from the lost callback the next one.
TEST(plugins_Sending, FromConnectionCallbacks) {
    ProbeAgent probes(21106);
    probes.probe("probe", 7, {{"SendOnConnect", "hello"}, {"SendOnLost", "bye"}});
    ASSERT_TRUE(probes.start());
    {
        HostClient host;
        ASSERT_TRUE(probes.connect(host));
        Frame frame;
        ASSERT_TRUE(readPluginFrame(host, frame));
        EXPECT_EQ(frame.payload, "hello");
    }
    // The next host may connect only after the plugin has learned of the loss, or "bye" would not
    // be sent between the two hosts.
    ASSERT_TRUE(waitForLine(probes.callLog("probe"), "onHostConnectionLost"));
    HostClient host;
    ASSERT_TRUE(probes.connect(host));
    // Reading ends after two frames or at the first timeout, so a missing message shows up as a
    // difference in the comparison. "bye" is backlog and therefore precedes the "hello" of the new
    // connection.
    std::vector<std::string> payloads;
    Frame frame;
    while (payloads.size() < 2 && readPluginFrame(host, frame)) payloads.push_back(frame.payload);
    EXPECT_EQ(payloads, (std::vector<std::string>{"bye", "hello"}));
    EXPECT_TRUE(drainPluginFrames(host).empty());
    host.close();
    EXPECT_EQ(probes.agent.stop(), 0);
}

// Eight plugin threads sending at once: every message arrives whole, each thread's messages
// in their order, stamped in the order they were sent.
TEST(plugins_Sending, ConcurrentSendersLoseNothingAndNeverInterleave) {
    const int kThreads = 8, kPerThread = 500;
    ProbeAgent probes(21107);
    probes.probe("P", 7);
    ASSERT_TRUE(probes.start());
    HostClient host;
    ASSERT_TRUE(probes.connect(host));
    // Asks the probe for "burst 8 500", which makes 4000 messages in all.
    ASSERT_TRUE(
        host.sendFrame(7, "burst " + std::to_string(kThreads) + " " + std::to_string(kPerThread)));

    // Messages of different threads may arrive in any mix, so the next expected number is kept for
    // each thread.
    std::vector<int> nextSequence(kThreads, 0);
    unsigned long long lastTimestamp = 0;
    int received = 0;
    Frame frame;
    while (received < kThreads * kPerThread && readPluginFrame(host, frame)) {
        ++received;
        ASSERT_EQ(frame.header.type(), 7);
        ASSERT_EQ(frame.header.length(), static_cast<int>(frame.payload.size()));
        int thread = -1, sequence = -1;
        // The result is 2 only when the tag and both numbers were read: "P t3 17 " gives thread 3
        // and sequence 17.
        ASSERT_EQ(std::sscanf(frame.payload.c_str(), "P t%d %d ", &thread, &sequence), 2)
            << frame.payload;
        // Has to come before the lookup below, which uses the number as an index.
        ASSERT_TRUE(thread >= 0 && thread < kThreads) << frame.payload;
        ASSERT_EQ(sequence, nextSequence[thread]) << "thread " << thread;
        // Building the whole payload again catches bytes of another message mixed into this one,
        // which the two numbers alone would not show.
        ASSERT_EQ(frame.payload, burstPayload("P", thread, sequence));
        ++nextSequence[thread];
        // Equal stamps are allowed, as several messages can fall into one tick; the order holds
        // across all threads.
        EXPECT_GE(static_cast<unsigned long long>(frame.header.timestamp()), lastTimestamp);
        lastTimestamp = frame.header.timestamp();
    }
    EXPECT_EQ(received, kThreads * kPerThread);
    EXPECT_TRUE(drainPluginFrames(host).empty());
    EXPECT_EQ(host.badHeaders(), 0u);
    host.close();
    EXPECT_EQ(probes.agent.stop(), 0);
}

}  // namespace
