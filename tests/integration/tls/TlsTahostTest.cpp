// tahost over TLS: monitor and send with client certificates get what they get in plain text,
// and a capture of the session reads with the key log and the project's dissector.
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TahostProcess.h"
#include "TlsAgentFixture.h"
#include "WaitUntil.h"

namespace TargetAgent {
namespace Testing {
namespace {

using ::testing::HasSubstr;

class TlsTahostTest : public TlsAgentTest {
protected:
    std::vector<std::string> tlsOptions(const std::string& certificate = "host") const {
        return {"--tls-ca",  pem("ca"),        "--tls-cert",        pem(certificate),
                "--tls-key", key(certificate), "--tls-server-name", "agent"};
    }
    // tahost send to the echo plugin, over TLS when `tls`.
    void send(const std::string& payload, bool tls) const {
        std::vector<std::string> args{"send", "--type", "7", "--payload", payload};
        if (tls) {
            const std::vector<std::string> options = tlsOptions();
            args.insert(args.end(), options.begin(), options.end());
        }
        const auto result = TahostProcess::run(args);
        EXPECT_EQ(result.code, 0) << result.err;
    }
    // Echo answers (type 7) of the monitor's JSON lines, as their texts, in order.
    static std::vector<std::string> echoes(const std::vector<std::string>& lines) {
        std::vector<std::string> texts;
        for (const std::string& line : lines)
            if (jsonField(line, "type") == "7") texts.push_back(jsonField(line, "text"));
        return texts;
    }
    static size_t heartbeatAnswers(const std::vector<std::string>& lines) {
        size_t count = 0;
        for (const std::string& line : lines)
            count +=
                jsonField(line, "control").find("CTRL_HEARTBEAT_RESPONSE") != std::string::npos;
        return count;
    }
    static std::string echoPlugin() { return AgentProcess::pluginDir() + "/libecho.so"; }
};

// The backlog the agent kept while no host was there, then what plugins send live, then the
// heartbeat answers: the same over mutual TLS as in plain text, exactly once and in order.
TEST_F(TlsTahostTest, MonitorOverMutualTlsGetsWhatAPlainRunGets) {
    std::vector<std::string> expected;
    for (int i = 1; i <= 4; ++i) expected.push_back("\"backlog " + std::to_string(i) + "\"");
    for (int i = 1; i <= 4; ++i) expected.push_back("\"live " + std::to_string(i) + "\"");
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        ConfBuilder conf = tls ? tlsConf(21905) : ConfBuilder(21905);
        conf.plugin("Echo", echoPlugin(), {{"MessageType", "7"}});
        startAgent(21905, conf);
        for (int i = 1; i <= 4; ++i) send("backlog " + std::to_string(i), tls);

        TahostProcess monitor;
        std::vector<std::string> args{"monitor", "--port", "21905", "--json", "--no-reconnect"};
        if (tls) {
            const std::vector<std::string> options = tlsOptions();
            args.insert(args.end(), options.begin(), options.end());
        }
        ASSERT_TRUE(monitor.start(args));
        ASSERT_TRUE(waitUntil([&] { return echoes(monitor.outLines()).size() == 4; }))
            << monitor.out() << monitor.err();
        for (int i = 1; i <= 4; ++i) send("live " + std::to_string(i), tls);
        // monitor asks for a heartbeat every 3 s.
        ASSERT_TRUE(waitUntil([&] {
            const auto lines = monitor.outLines();
            return echoes(lines).size() == 8 && heartbeatAnswers(lines) >= 1;
        })) << monitor.out();
        EXPECT_EQ(monitor.stop(2), 0) << monitor.err();

        const std::vector<std::string> lines = monitor.outLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(jsonField(lines[0], "typeName"), "\"MSG_TYPE_CHRONO_CALIBRATION\"");
        EXPECT_EQ(echoes(lines), expected);
        EXPECT_EQ(mAgent.stop(), 0);
    }
}

TEST_F(TlsTahostTest, TahostRefusesAnAgentWithoutTheRightNameOrCa) {
    startAgent(21906, tlsConf(21906));
    const struct {
        const char* name;
        std::vector<std::string> options;
        const char* error;
    } cases[] = {
        {"another name",
         {"--tls-ca", pem("ca"), "--tls-cert", pem("host"), "--tls-key", key("host"),
          "--tls-server-name", "elsewhere"},
         "hostname mismatch"},
        {"another CA",
         {"--tls-ca", pem("other-ca"), "--tls-cert", pem("host"), "--tls-key", key("host"),
          "--tls-server-name", "agent"},
         "self-signed certificate in certificate chain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"monitor", "--port", "21906", "--no-reconnect"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto result = TahostProcess::run(args);
        EXPECT_EQ(result.code, 3);
        EXPECT_THAT(result.err, HasSubstr("TLS with 127.0.0.1:21906 failed"));
        EXPECT_THAT(result.err, HasSubstr(c.error));
    }
    // The address itself is a name the agent's certificate carries.
    std::vector<std::string> args{"monitor",    "--port",    "21906",     "--no-reconnect",
                                  "--count",    "1",         "--tls-ca",  pem("ca"),
                                  "--tls-cert", pem("host"), "--tls-key", key("host")};
    const auto result = TahostProcess::run(args);
    EXPECT_EQ(result.code, 0) << result.err;
}

// tshark reads the capture of a TLS session with the key log tahost wrote, and the dissector
// shows the frames inside: the calibration first, then the heartbeat answer.
TEST_F(TlsTahostTest, TsharkDecodesTheSessionWithTheKeyLogAndTheDissector) {
    const std::string tshark = ChildProcess::findProgram("tshark");
    if (tshark.empty()) GTEST_SKIP() << "tshark is not installed (scripts/common.sh installs it)";
    startAgent(21907, tlsConf(21907));
    const std::string capture = mAgent.path("tls.pcapng");
    const std::string keyLog = mAgent.path("keys.log");
    ChildProcess capturing(mAgent.path("capture.out"), mAgent.path("capture.err"));
    ASSERT_TRUE(capturing.start({tshark, "-n", "-i", "lo", "-f", "tcp port 21907", "-w", capture}));
    ASSERT_TRUE(capturing.waitForStderr("Capture started", kEventTimeoutMs))
        << capturing.stderrText();

    std::vector<std::string> args{"monitor", "--port",         "21907",        "--json", "--count",
                                  "2",       "--no-reconnect", "--tls-keylog", keyLog};
    const std::vector<std::string> options = tlsOptions();
    args.insert(args.end(), options.begin(), options.end());
    const auto monitor = TahostProcess::run(args);
    ASSERT_EQ(monitor.code, 0) << monitor.err;
    EXPECT_THAT(AgentProcess::readFile(keyLog), HasSubstr("CLIENT_TRAFFIC_SECRET_0 "));
    // Calibration (99) first, the heartbeat request (3, id 3) and its answer (3, id 11), once
    // the capture has written them out.
    const auto decoded = [&] {
        ChildProcess decode(mAgent.path("decode.out"), mAgent.path("decode.err"));
        std::vector<std::string> argv{tshark, "-n",
                                      "-r",   capture,
                                      "-X",   std::string("lua_script:") + TA_DISSECTOR,
                                      "-o",   "ta.host_port:21907",
                                      "-o",   "ta.tls:TRUE",
                                      "-o",   "tls.keylog_file:" + keyLog,
                                      "-Y",   "ta",
                                      "-T",   "fields",
                                      "-E",   "occurrence=a",
                                      "-e",   "ta.type",
                                      "-e",   "ta.ctrl.id"};
        // Only the dissector under test: one installed on the machine (by the package test
        // running meanwhile, say) would register the protocol first.
        argv.insert(argv.begin(), TA_TSHARK_LAUNCHER);
        decode.start(argv);
        decode.waitExit(kEventTimeoutMs);
        return decode.stdoutText();
    };
    const std::string expected = "99\t\n3\t3\n3\t11\n";
    std::string fields;
    EXPECT_TRUE(waitUntil([&] { return (fields = decoded()) == expected; })) << fields;
    capturing.stop(2, kEventTimeoutMs);
}

}  // namespace
}  // namespace Testing
}  // namespace TargetAgent
