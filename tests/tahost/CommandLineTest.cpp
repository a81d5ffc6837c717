/*
 * Exercises the command-line side of tahost inside the test process, from option parsing up to
 * whole command runs. The parser tests feed argument vectors to CArgumentParser, the request test
 * checks the size arithmetic of CSendCommand, and the heartbeat test passes millisecond values in
 * as the clock, so it needs no sleeping. The last test calls CToolMain::run with string streams in
 * place of the console. Errors show in two ways: the parser and the request builder throw
 * CToolError with an exit code, while run returns the code and writes the message to its error
 * stream.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "CArgumentParser.h"
#include "CControlRequestFormat.h"
#include "CHeartbeatTracker.h"
#include "CSendCommand.h"
#include "CToolError.h"
#include "CToolMain.h"

using namespace TargetAgent::HostTool;

TEST(tahost_ArgumentParser, ReadsOptionsInEveryForm) {
    // An option with a non-empty third field takes a value, either as the next argument or after
    // "=". "json" leaves that field empty, so it is a bare flag, and the next test expects
    // "--json=1" to be refused.
    CArgumentParser parser(
        {{"port", 'p', "P", ""}, {"json", 0, "", ""}, {"output", 'o', "OUT", ""}});
    parser.parse({"a.bin", "--port", "21400", "--json", "-o", "x.svg", "--", "--not-an-option"});
    EXPECT_EQ(parser.integer("port", 0, 1, 65535), 21400);
    EXPECT_TRUE(parser.has("json"));
    EXPECT_EQ(parser.value("output"), "x.svg");
    EXPECT_EQ(parser.positionals(), (std::vector<std::string>{"a.bin", "--not-an-option"}));

    CArgumentParser equals({{"port", 'p', "P", ""}});
    equals.parse({"--port=7"});
    EXPECT_EQ(equals.integer("port", 0, 1, 65535), 7);
    EXPECT_EQ(CArgumentParser({}).integer("port", 1234, 1, 65535), 1234);
}

TEST(tahost_ArgumentParser, RejectsBadCommandLinesAsUsageErrors) {
    const std::vector<std::vector<std::string>> bad = {{"--nope"},
                                                       {"-x"},
                                                       {"--port"},
                                                       {"--json=1"},
                                                       {"--port", "0"},
                                                       {"--port", "65536"},
                                                       {"--port", "12ab"},
                                                       {"--duration", "-1"},
                                                       {"--duration", "soon"}};
    for (const auto& args : bad) {
        CArgumentParser parser(
            {{"port", 'p', "P", ""}, {"json", 0, "", ""}, {"duration", 0, "S", ""}});
        // The error may come from parse or only from the typed getters: parse has no range to
        // check 65536 against, while integer gets the bounds 1 to 65535. All three calls therefore
        // share one try block.
        try {
            parser.parse(args);
            parser.integer("port", 0, 1, 65535);
            parser.number("duration", 0, 0.001);
            ADD_FAILURE() << args[0] << " was accepted";
        } catch (const CToolError& error) {
            EXPECT_EQ(error.code(), EXIT_USAGE) << args[0];
        }
    }
}

TEST(tahost_SendRequest, FillsTheRequestLimitExactly) {
    const size_t limit = TargetAgent::Protocol::CControlRequestFormat::kMaxRequestSize;
    for (uint32_t type : {0u, 7u, 20u, 99u}) {
        // The room for payload depends on the type, because the header text spells the type out in
        // decimal: 20 and 99 take one more character than 0 and 7.
        const size_t fits = CSendCommand::maxPayload(type);
        EXPECT_EQ(CSendCommand::buildRequest(type, std::string(fits, 'x')).size(), limit);
        try {
            CSendCommand::buildRequest(type, std::string(fits + 1, 'x'));
            ADD_FAILURE() << "oversized request built";
        } catch (const CToolError& error) {
            EXPECT_EQ(error.code(), EXIT_DATA);
            EXPECT_NE(std::string(error.what())
                          .find("at most " + std::to_string(fits) + " payload bytes fit"),
                      std::string::npos)
                << error.what();
        }
    }
    // The request the agent expects: hex header length, header text, separator, payload.
    const std::string request = CSendCommand::buildRequest(7, "hello");
    // The header text is 46 characters long, which is 2e in hex. It fills offsets 3 to 48, the
    // separator sits at 49 and the payload starts at 50.
    EXPECT_EQ(request.substr(0, 3), "02e");
    EXPECT_EQ(request.substr(3, 46), "length: 5 type: 7 timestamp: 0 versionToken: 0");
    EXPECT_EQ(request.substr(50), "hello");
}

TEST(tahost_Heartbeat, RequestsEveryIntervalAndFlagsLateResponses) {
    CHeartbeatTracker tracker;
    tracker.reset(1000);
    EXPECT_TRUE(tracker.requestDue(1000));
    tracker.requestSent(1000);
    EXPECT_FALSE(tracker.requestDue(3999));
    EXPECT_TRUE(tracker.requestDue(4000));
    // The request sent at 1000 counts as late after more than 2000 ms, so at 3001. That comes
    // before the next request, due at 4000.
    EXPECT_EQ(tracker.msUntilNextEvent(1000), 2001);  // first: the response time-out
    EXPECT_FALSE(tracker.takeOverdue(3000));
    EXPECT_TRUE(tracker.takeOverdue(3001));
    EXPECT_FALSE(tracker.takeOverdue(3500));  // reported once
    tracker.requestSent(4000);
    // A request reported as overdue stays in the queue. The first answer is matched to the one
    // sent at 1000 (4100 - 1000 = 3100), the second to the one sent at 4000.
    EXPECT_EQ(tracker.responseReceived(4100), 3100);  // answers are matched in order
    EXPECT_EQ(tracker.responseReceived(4150), 150);
    EXPECT_EQ(tracker.responseReceived(4200), -1);  // unsolicited
    EXPECT_EQ(tracker.outstanding(), 0u);
    tracker.reset(9000);
    EXPECT_TRUE(tracker.requestDue(9000));
}

TEST(tahost_ToolMain, HelpListsEveryCommandAndBadCallsGetUsageCodes) {
    CToolMain tool;
    std::ostringstream out, err;
    EXPECT_EQ(tool.run({"--help"}, out, err), EXIT_OK);
    for (const char* command : {"monitor", "send", "dump", "stats", "plot"}) {
        EXPECT_NE(out.str().find(std::string("  ") + command), std::string::npos) << command;
        std::ostringstream commandOut, commandErr;
        EXPECT_EQ(tool.run({command, "--help"}, commandOut, commandErr), EXIT_OK);
        EXPECT_NE(commandOut.str().find(std::string("Usage: tahost ") + command),
                  std::string::npos);
        EXPECT_NE(commandOut.str().find("Exit codes:"), std::string::npos);
    }
    const struct {
        std::vector<std::string> args;
        int code;
        const char* message;
    } cases[] = {
        {{}, EXIT_USAGE, "Usage: tahost"},
        {{"frobnicate"}, EXIT_USAGE, "tahost: unknown command 'frobnicate'"},
        {{"dump"}, EXIT_USAGE, "tahost dump: no recording file given"},
        {{"plot", "a.bin"}, EXIT_USAGE, "-o OUT.svg or -o OUT.html is required"},
        {{"send", "--type", "4"}, EXIT_USAGE, "exactly one of --payload, --hex and --file"},
        {{"send", "--type", "4", "--payload", "a", "--hex", "61"}, EXIT_USAGE, "exactly one"},
        {{"send", "--type", "98", "--payload", "a"}, EXIT_USAGE, "bad message type '98'"},
        {{"send", "--type", "4", "--hex", "6"}, EXIT_USAGE, "option --hex: bad hex"},
        {{"send", "--type", "4", "--file", "/nonexistent/x"}, EXIT_DATA, "cannot open"},
        {{"monitor", "--types", "2,banana"}, EXIT_USAGE, "bad message type 'banana'"},
        {{"stats", "/nonexistent.bin"}, EXIT_DATA, "cannot open /nonexistent.bin"},
    };
    // New streams for each case keep an earlier message from satisfying a later search. The tool
    // object is shared, so run must work repeatedly on one instance.
    for (const auto& c : cases) {
        std::ostringstream caseOut, caseErr;
        EXPECT_EQ(tool.run(c.args, caseOut, caseErr), c.code) << c.message;
        EXPECT_NE(caseErr.str().find(c.message), std::string::npos) << caseErr.str();
    }
}
