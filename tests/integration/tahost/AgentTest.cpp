// tahost against the real agent and its sample plugins.

#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/DOM/NodeList.h>
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "AgentProcess.h"
#include "ConfBuilder.h"
#include "ScratchDir.h"
#include "TahostProcess.h"
#include "WaitUntil.h"

using namespace TargetAgent::Testing;

namespace {
std::string port(unsigned short value) { return std::to_string(value); }

// Full paths of the .bin files, empty when the directory does not exist yet because opendir then
// returns null. The length check leaves out a file named just ".bin".
std::vector<std::string> recordingFiles(const AgentProcess& agent) {
    std::vector<std::string> files;
    const std::string dir = agent.path("recordings");
    if (DIR* handle = ::opendir(dir.c_str())) {
        while (dirent* entry = ::readdir(handle)) {
            const std::string name = entry->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bin") == 0)
                files.push_back(dir + "/" + name);
        }
        ::closedir(handle);
    }
    // readdir gives no particular order; sorting gives dump, stats and plot the same file order on
    // each call.
    std::sort(files.begin(), files.end());
    return files;
}

// dump --json lines of the agent's recording files; empty while there are none.
std::vector<std::string> dumpRecordings(const AgentProcess& agent) {
    const auto files = recordingFiles(agent);
    // Before the recorder has made a file there is nothing to pass to dump; the empty result lets
    // a polling caller try again.
    if (files.empty()) return {};
    std::vector<std::string> args{"dump", "--json"};
    args.insert(args.end(), files.begin(), files.end());
    // The exit code is not looked at: while the agent is still writing, the last record may be
    // incomplete, and dump then fails but still prints the records before it.
    return TahostProcess::run(args).lines;
}

// Compares the raw JSON value, so a numeric type is given as 9 without quotes.
size_t countType(const std::vector<std::string>& lines, const std::string& type) {
    return static_cast<size_t>(
        std::count_if(lines.begin(), lines.end(),
                      [&](const std::string& line) { return jsonField(line, "type") == type; }));
}

// Each poll dumps all files afresh, so count is the total recorded since the agent started, not
// the number of new records. More than count may be there on return.
bool waitForRecorded(const AgentProcess& agent, const std::string& type, size_t count) {
    return waitUntil([&] { return countType(dumpRecordings(agent), type) >= count; });
}

std::string echoPlugin() { return AgentProcess::pluginDir() + "/libecho.so"; }
std::string resourceMonitorPlugin() {
    return AgentProcess::pluginDir() + "/libresource-monitor.so";
}

// tahost plot of the agent's recording files into `svg`, parsed (throws when it is no XML).
Poco::AutoPtr<Poco::XML::Document> plotRecording(const AgentProcess& agent,
                                                 const std::string& svg) {
    std::vector<std::string> args{"plot"};
    const auto files = recordingFiles(agent);
    args.insert(args.end(), files.begin(), files.end());
    args.insert(args.end(), {"-o", svg});
    const auto plot = TahostProcess::run(args);
    // Must be EXPECT, as ASSERT cannot be used in a function that returns a value. After a failed
    // plot the parser still runs, and throws if the SVG is missing or malformed; callers catch
    // that with ASSERT_NO_THROW. The AutoPtr takes over the document that parseString returns.
    EXPECT_EQ(plot.code, 0) << plot.err;
    Poco::XML::DOMParser parser;
    return parser.parseString(AgentProcess::readFile(svg));
}

// The stream is a temporary, so the file is flushed and closed when the statement ends and tahost
// can read it right away.
void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}
}  // namespace

// A new host gets the calibration first; the heartbeat request is answered; --save keeps
// what arrived in a form dump reads back as the same frames.
TEST(tahost_agent, MonitorSeesCalibrationFirstThenTheHeartbeatAnswer) {
    AgentProcess agent;
    agent.writeConf(ConfBuilder(21401).xml());
    ASSERT_TRUE(agent.start({}, 21401));
    TahostProcess monitor;
    const std::string saved = monitor.dir() + "/saved.bin";
    // With --count 2 the monitor exits by itself after the second message, which is what waitExit
    // relies on below.
    ASSERT_TRUE(monitor.start(
        {"monitor", "--port", port(21401), "--json", "--count", "2", "--save", saved}));
    // The agent is stopped only after the monitor has ended, so that both messages arrive first.
    ASSERT_EQ(monitor.waitExit(), 0) << monitor.err();
    EXPECT_EQ(agent.stop(), 0);

    const auto lines = monitor.outLines();
    ASSERT_EQ(lines.size(), 2u) << monitor.out();
    EXPECT_EQ(jsonField(lines[0], "typeName"), "\"MSG_TYPE_CHRONO_CALIBRATION\"");
    EXPECT_EQ(jsonField(lines[0], "length"), "0");
    EXPECT_EQ(jsonField(lines[1], "type"), "3");
    EXPECT_EQ(jsonField(lines[1], "control"), "{\"id\":11,\"idName\":\"CTRL_HEARTBEAT_RESPONSE\"}");

    const auto dump = TahostProcess::run({"dump", "--json", saved});
    EXPECT_EQ(dump.code, 0) << dump.err;
    ASSERT_EQ(dump.lines.size(), 2u);
    // Monitor adds the field received, dump adds file and offset. Without these, the two outputs
    // must be equal line by line.
    for (size_t i = 0; i < 2; ++i)
        EXPECT_EQ(withoutField(withoutField(dump.lines[i], "file"), "offset"),
                  withoutField(lines[i], "received"));
    // The first record starts at byte 0: the saved file has no header of its own.
    EXPECT_EQ(jsonField(dump.lines[0], "offset"), "0");
}

// send goes through the command-and-control port to the echo plugin, whose answer monitor
// shows: text as text, bytes as hex.
TEST(tahost_agent, SendReachesTheEchoPluginAndMonitorShowsTheAnswer) {
    AgentProcess agent;
    agent.writeConf(ConfBuilder(21402).plugin("Echo", echoPlugin(), {{"MessageType", "7"}}).xml());
    ASSERT_TRUE(agent.start({}, 21402));
    TahostProcess monitor;
    // Messages that --types filters out do not use up the count: the calibration comes first here
    // too, yet both counted lines must be of type 7.
    ASSERT_TRUE(
        monitor.start({"monitor", "--port", port(21402), "--types", "MSG_TYPE_7", "--count", "2"}));
    // The host has to be connected before the first send, so that it is there when the echo comes
    // back.
    ASSERT_TRUE(monitor.waitForErr("connected to 127.0.0.1:21402"));

    const auto text = TahostProcess::run({"send", "--type", "7", "--payload", "hello tahost"});
    EXPECT_EQ(text.code, 0) << text.err;
    EXPECT_NE(text.out.find("sent 12 payload bytes as MSG_TYPE_7(7)"), std::string::npos);
    // Waiting for the first answer before the second send fixes the order in which the lines are
    // checked below. The second send also gives the type by name instead of by number.
    ASSERT_TRUE(monitor.waitForOut("hello tahost"));
    const auto bytes = TahostProcess::run({"send", "--type", "MSG_TYPE_7", "--hex", "00 ff 10"});
    EXPECT_EQ(bytes.code, 0) << bytes.err;
    EXPECT_EQ(monitor.waitExit(), 0) << monitor.err();
    EXPECT_EQ(agent.stop(), 0);

    const auto lines = monitor.outLines();
    ASSERT_EQ(lines.size(), 2u) << monitor.out();
    EXPECT_NE(lines[0].find(" MSG_TYPE_7(7) len=12 text \"hello tahost\""), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find(" MSG_TYPE_7(7) len=3 hex 00 ff 10"), std::string::npos) << lines[1];

    // Too large for one request: refused before anything is sent.
    const auto big =
        TahostProcess::run({"send", "--type", "7", "--payload", std::string(972, 'x')});
    // 972 bytes is one over the limit. The agent has already stopped, so the refusal cannot come
    // from it but only from the size check in tahost.
    EXPECT_EQ(big.code, 2);
    EXPECT_NE(big.err.find("at most 971 payload bytes fit"), std::string::npos) << big.err;
}

// What the agent's offline recorder writes is what was sent; damaged copies are reported
// with the offset of the damage.
TEST(tahost_agent, DumpOfAnOfflineRecordingMatchesWhatWasSent) {
    AgentProcess agent;
    agent.writeConf(ConfBuilder(21403)
                        .recorder(true)
                        .plugin("Echo", echoPlugin(), {{"MessageType", "9"}})
                        .xml());
    ASSERT_TRUE(agent.start({}, 21403));
    // One payload for each form of output: plain text, bytes that are no text and so appear as
    // hex, and text whose quotes must be escaped in JSON.
    const std::vector<std::vector<std::string>> sends = {
        {"--payload", "first message"}, {"--hex", "0001feff"}, {"--payload", "third \"one\""}};
    // The loop variable must stay a reference, because the wait below derives the payload's
    // position from its address: for the second payload, &payload - &sends[0] + 1 is 2, so two
    // records must be on disk before the third is sent.
    for (const auto& payload : sends) {
        std::vector<std::string> args{"send", "--type", "9"};
        args.insert(args.end(), payload.begin(), payload.end());
        const auto sent = TahostProcess::run(args);
        ASSERT_EQ(sent.code, 0) << sent.err;
        // One at a time, so that the records come in the order sent.
        ASSERT_TRUE(waitForRecorded(agent, "9", &payload - &sends[0] + 1));
    }
    EXPECT_EQ(agent.stop(), 0);

    const auto files = recordingFiles(agent);
    ASSERT_EQ(files.size(), 1u);
    const auto dump = TahostProcess::run({"dump", "--json", files[0]});
    EXPECT_EQ(dump.code, 0) << dump.err;
    // Three sends, three records: nothing else, such as a calibration, is expected in the
    // recording.
    ASSERT_EQ(dump.lines.size(), 3u);
    EXPECT_EQ(jsonField(dump.lines[0], "text"), "\"first message\"");
    EXPECT_EQ(jsonField(dump.lines[1], "hex"), "\"0001feff\"");
    // jsonField returns the value as written in the JSON, with the outer quotes and the
    // backslashes.
    EXPECT_EQ(jsonField(dump.lines[2], "text"), "\"third \\\"one\\\"\"");
    for (const auto& line : dump.lines) EXPECT_EQ(jsonField(line, "typeName"), "\"MSG_TYPE_9\"");
    const auto stats = TahostProcess::run({"stats", files[0]});
    EXPECT_EQ(stats.code, 0) << stats.err;
    EXPECT_NE(stats.out.find("MSG_TYPE_9(9)"), std::string::npos) << stats.out;

    const std::string original = AgentProcess::readFile(files[0]);
    // Kept as strings, since they are looked for in the error texts below.
    const std::string lastOffset = jsonField(dump.lines[2], "offset");
    const std::string secondOffset = jsonField(dump.lines[1], "offset");
    ScratchDir scratch("tahost-test");
    const std::string truncated = scratch / "truncated.bin";
    // Three bytes fewer cut into the third record only. Dump must still print the first two, and
    // report the offset where the cut record starts, not where the file ends.
    writeFile(truncated, original.substr(0, original.size() - 3));
    const auto cut = TahostProcess::run({"dump", truncated});
    EXPECT_EQ(cut.code, 2);
    EXPECT_EQ(cut.lines.size(), 2u);
    EXPECT_NE(cut.err.find(truncated + ": offset " + lastOffset + ": truncated record"),
              std::string::npos)
        << cut.err;

    // The second record's type byte (length byte, 08 len, 10 type) becomes 21.
    std::string damaged = original;
    const size_t second = std::stoul(secondOffset);
    // Counted from the record's start: 0 is the length byte, 1 and 2 are 08 and len, 3 and 4 are
    // 10 and the type. The check stops the test if that layout has shifted, as the next line would
    // then overwrite some other byte.
    ASSERT_EQ(damaged[second + 3], '\x10');
    // The type 9 becomes 21 while the lengths stay as they were, so the record is still found at
    // its offset and only its header is refused.
    damaged[second + 4] = 21;
    const std::string damagedPath = scratch / "damaged.bin";
    writeFile(damagedPath, damaged);
    const auto bad = TahostProcess::run({"dump", damagedPath});
    EXPECT_EQ(bad.code, 2);
    EXPECT_NE(bad.err.find(damagedPath + ": offset " + secondOffset + ": header of"),
              std::string::npos)
        << bad.err;
    EXPECT_NE(bad.err.find("does not parse"), std::string::npos);
}

// plot turns a resource-monitor recording into an SVG with one point per sample.
TEST(tahost_agent, PlotDrawsEveryResourceMonitorSample) {
    AgentProcess agent;
    agent.writeConf(ConfBuilder(21404)
                        .recorder(true)
                        .plugin("ResourceMonitor", resourceMonitorPlugin(), {{"SampleRate", "50"}})
                        .xml());
    ASSERT_TRUE(agent.start({}, 21404));
    // Five is a minimum; sampling goes on until the agent has stopped.
    ASSERT_TRUE(waitForRecorded(agent, "2", 5));
    EXPECT_EQ(agent.stop(), 0);
    const auto files = recordingFiles(agent);
    ASSERT_FALSE(files.empty());
    // Counted after the stop, when no more samples can be added, so the number is the one plot
    // must draw.
    const size_t samples = countType(dumpRecordings(agent), "2");

    std::vector<std::string> statsArgs{"stats"};
    statsArgs.insert(statsArgs.end(), files.begin(), files.end());
    const auto stats = TahostProcess::run(statsArgs);
    EXPECT_EQ(stats.code, 0) << stats.out << stats.err;
    EXPECT_NE(stats.out.find("ok (strictly rising)"), std::string::npos);

    ScratchDir scratch("tahost-test");
    Poco::AutoPtr<Poco::XML::Document> document;
    // The document is declared outside because the macro runs its statement in a block of its own.
    // A parse error becomes a test failure here.
    ASSERT_NO_THROW(document = plotRecording(agent, scratch / "chart.svg"));
    Poco::AutoPtr<Poco::XML::NodeList> polylines = document->getElementsByTagName("polyline");
    std::vector<std::string> names;
    for (unsigned long i = 0; i < polylines->length(); ++i) {
        auto* line = static_cast<Poco::XML::Element*>(polylines->item(i));
        names.push_back(line->getAttribute("data-series"));
        // Points are separated by white space and have none inside, so each extraction is one
        // point: "1,2 3,4" counts as 2.
        std::istringstream points(line->getAttribute("points"));
        size_t count = 0;
        for (std::string point; points >> point;) ++count;
        EXPECT_EQ(count, samples) << names.back();
    }
    // Compares the order of the series too, as they stand in the SVG.
    EXPECT_EQ(names, (std::vector<std::string>{"cpu", "mem_total_kb", "mem_available_kb"}));
}

// With the absolute clock the agent stamps milliseconds since 1970: plot labels its time axis
// with UTC wall-clock times of today instead of seconds.
TEST(tahost_agent, PlotShowsWallClockTimesForAnAbsoluteTimeRecording) {
    AgentProcess agent;
    agent.writeConf(ConfBuilder(21405)
                        .recorder(true)
                        .timeReference("ABSOLUTE_SYSTEM_TIME")
                        .plugin("ResourceMonitor", resourceMonitorPlugin(), {{"SampleRate", "50"}})
                        .xml());
    ASSERT_TRUE(agent.start({}, 21405));
    ASSERT_TRUE(waitForRecorded(agent, "2", 3));
    EXPECT_EQ(agent.stop(), 0);
    // Read after the agent has stopped. If the run crossed midnight this is the later date, the
    // one that follows " to " in the axis title.
    const std::time_t now = std::time(nullptr);
    std::tm today{};
    // UTC like the axis; local time could name another day.
    gmtime_r(&now, &today);
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &today);

    ScratchDir scratch("tahost-test");
    Poco::AutoPtr<Poco::XML::Document> document;
    ASSERT_NO_THROW(document = plotRecording(agent, scratch / "chart.svg"));
    Poco::AutoPtr<Poco::XML::NodeList> texts = document->getElementsByTagName("text");
    std::vector<std::string> labels;
    for (unsigned long i = 0; i < texts->length(); ++i)
        labels.push_back(texts->item(i)->innerText());
    // True if at least one text in the chart matches, so the checks do not depend on where a label
    // stands among titles and ticks.
    const auto has = [&](const std::function<bool(const std::string&)>& match) {
        return std::any_of(labels.begin(), labels.end(), match);
    };
    // The run may cross midnight: the axis then names two dates, the first of them today's.
    EXPECT_TRUE(has([&](const std::string& text) {
        return text.rfind(std::string("time (UTC), ") + date, 0) == 0 ||
               text.find(std::string(" to ") + date) != std::string::npos;
    })) << testing::PrintToString(labels);
    EXPECT_TRUE(has([](const std::string& text) {
        // The whole label must match: "12:34", "12:34:56", "12:34:56.789" and "03-01 12:34" do,
        // while a plain number of seconds such as "0.5" does not.
        return std::regex_match(
            text, std::regex("([0-9]{2}-[0-9]{2} )?[0-9]{2}:[0-9]{2}(:[0-9]{2}(\\.[0-9]{3})?)?"));
    })) << testing::PrintToString(labels);
    EXPECT_TRUE(has([](const std::string& text) { return text == "cpu (%)"; }));
}
