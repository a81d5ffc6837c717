// The Lua dissector, run by tshark on captures that `tahost pcap` writes from recordings and
// on captures written here with the capture classes (damaged headers, command and control).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CControlRequestFormat.h"
#include "CHexCodec.h"
#include "CHostConnection.h"
#include "CPcapWriter.h"
#include "CTcpStreamSynthesizer.h"
#include "ChildProcess.h"
#include "TahostProcess.h"

// Checks a tshark Lua dissector by comparing the fields tshark prints with values known
// beforehand. Input bytes are either encoded as a recording and converted by tahost, or put on a
// synthetic TCP stream by writeCapture. The fixture's frames then runs tshark on the capture and
// turns its tab- and comma-separated output into one Row per protocol frame, so a test can compare
// whole tables. Each tshark run goes through the fixture's tshark method, which also fails the
// test on a bad exit code or Lua errors. The tahost_pcap tests at the end need no tshark and
// compare capture bytes and messages directly.
extern char** environ;

using namespace TargetAgent::HostTool;
using TargetAgent::Protocol::CControlRequestFormat;
using TargetAgent::Testing::jsonField;
using TargetAgent::Testing::TahostProcess;

namespace {
using Synthesizer = CTcpStreamSynthesizer;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Keeps empty parts, including a last one, so columns stay in place: "a\t" gives {"a", ""}, where
// getline alone would stop after "a". Empty text gives no parts at all, so callers must check
// before they index.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    std::string part;
    while (std::getline(in, part, separator)) parts.push_back(part);
    if (!text.empty() && text.back() == separator) parts.push_back("");
    return parts;
}

struct CommandResult {
    // Stays -1 when the program could not be spawned or was ended by a signal, so neither can pass
    // for a normal exit.
    int code = -1;
    std::string out;
    std::string err;
};

// Runs a program with stdout and stderr captured in files of `dir`.
CommandResult runCommand(const std::vector<std::string>& argv, const std::string& dir) {
    // The two file names are fixed, so each call in the same directory replaces the output of the
    // one before, and two calls must not overlap. Using files rather than pipes also lets waitpid
    // come before any reading: a child with much output cannot block on a full pipe.
    const std::string outPath = dir + "/command-out.txt";
    const std::string errPath = dir + "/command-err.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_CREAT | O_WRONLY | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_CREAT | O_WRONLY | O_TRUNC,
                                     0644);
    std::vector<char*> args;
    // The pointers borrow the strings of argv, which outlive the call. The const_cast is there
    // only because posix_spawn takes char* const[]; the closing null pointer marks the end of the
    // list.
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    CommandResult result;
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] has to be a path to the program. The child gets
    // this process's environment unchanged.
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

// tshark prints Lua load and run-time errors on stderr; the root warning is harmless.
std::string luaProblems(const std::string& err) {
    std::string problems;
    // A line counts as a problem if it has any of three marks. "rror" without its first letter
    // matches both "Error" and "error". Other lines, such as the warning about running as root,
    // are dropped, so an empty result means no problem was reported.
    for (const std::string& line : split(err, '\n'))
        if (line.find("Lua") != std::string::npos || line.find("rror") != std::string::npos ||
            line.find(".lua:") != std::string::npos)
            problems += line + "\n";
    return problems;
}

// One protocol frame (or request) as the tests compare them: the fields asked for, in order.
using Row = std::vector<std::string>;

class wireshark_dissector : public ::testing::Test {
protected:
    void SetUp() override {
        mTshark = TargetAgent::Testing::ChildProcess::findProgram("tshark");
        // A skip in SetUp returns here and the test body does not run, but TearDown still does,
        // with mDir empty.
        if (mTshark.empty())
            GTEST_SKIP() << "tshark is not installed (scripts/common.sh installs it)";
        // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to
        // a literal.
        char pattern[] = "/tmp/ta-wireshark-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        mDir = pattern;
    }
    void TearDown() override {
        // An empty mDir means SetUp stopped before it made a directory, so there is nothing to
        // remove.
        if (mDir.empty()) return;
        const std::string command = "rm -rf '" + mDir + "'";
        if (std::system(command.c_str()) != 0) ADD_FAILURE() << "could not remove " << mDir;
    }

    std::string path(const std::string& name) const { return mDir + "/" + name; }

    // A report (-G) must come first on tshark's command line.
    CommandResult tshark(const std::vector<std::string>& args) const {
        const bool report = !args.empty() && args[0] == "-G";
        // Only the dissector under test: none that is installed on the machine.
        std::vector<std::string> argv{TA_TSHARK_LAUNCHER, mTshark};
        // With -G the first two arguments, the option and its report name, move ahead of the
        // common options, and the rest follow at the end. A caller that passes -G must therefore
        // pass the report name too, or begin() + 2 runs past the end.
        if (report) argv.insert(argv.end(), args.begin(), args.begin() + 2);
        // Checksum validation is switched on explicitly because tshark leaves it off for TCP by
        // default; the test that expects checksum status 1 depends on it.
        for (const char* option :
             {"-n", "-o", "tcp.check_checksum:TRUE", "-o", "ip.check_checksum:TRUE"})
            argv.push_back(option);
        argv.push_back(std::string("-X") + "lua_script:" + TA_DISSECTOR);
        argv.insert(argv.end(), args.begin() + (report ? 2 : 0), args.end());
        CommandResult result = runCommand(argv, mDir);
        // These are EXPECTs because a fatal ASSERT cannot be used in a function that returns a
        // value. The caller still gets the output, and the test is marked as failed.
        EXPECT_EQ(result.code, 0) << result.err;
        EXPECT_EQ(luaProblems(result.err), "");
        return result;
    }

    // A dissector that fails at run time shows "Lua Error" items in the tree, not on stderr.
    void expectNoLuaErrorItems(const std::string& capture) const {
        // insert reports false for a path already seen, so calling frames several times on one
        // capture costs only one extra tshark run. The path is the key: a capture rewritten under
        // the same name in one test would not be checked again.
        if (!mCheckedCaptures.insert(capture).second) return;
        const CommandResult errors = tshark({"-r", capture, "-Y", "_ws.lua.error", "-T", "fields",
                                             "-e", "frame.number", "-e", "_ws.expert.message"});
        EXPECT_EQ(errors.out, "") << capture;
    }

    // Per packet, one line of tab-separated fields; several frames in one packet give
    // comma-separated values. Returns every frame's fields in stream order.
    std::vector<Row> frames(const std::string& capture, const std::vector<std::string>& fields,
                            std::vector<size_t>* framesPerPacket = nullptr) const {
        expectNoLuaErrorItems(capture);
        std::vector<std::string> args{"-r", capture, "-T", "fields", "-E", "occurrence=a"};
        for (const auto& field : fields) {
            args.push_back("-e");
            args.push_back(field);
        }
        std::vector<Row> rows;
        for (const std::string& line : split(tshark(args).out, '\n')) {
            const std::vector<std::string> columns = split(line, '\t');
            // Packets without the first field, such as handshake segments, print an empty first
            // column and give no row. The first field thus decides what counts as a frame and
            // should be one that each wanted frame has.
            if (columns.empty() || columns[0].empty()) continue;
            const std::vector<std::string> first = split(columns[0], ',');
            if (framesPerPacket != nullptr) framesPerPacket->push_back(first.size());
            // Values are paired by position in their column: types "2,3,5" with lengths "55,9,0"
            // become three rows. A column with fewer values is filled up with "" at the end, so a
            // field that only some frames of a packet carry may land in the row of another frame.
            for (size_t i = 0; i < first.size(); ++i) {
                Row row;
                for (const std::string& column : columns) {
                    const std::vector<std::string> values = split(column, ',');
                    row.push_back(i < values.size() ? values[i] : "");
                }
                rows.push_back(row);
            }
        }
        return rows;
    }

    std::string mTshark;
    std::string mDir;
    // Mutable because the const method frames records here which captures it has checked.
    mutable std::set<std::string> mCheckedCaptures;
};

struct Recorded {
    int type;
    std::string payload;
    int64_t timestamp;
};

// A recording is simply the encoded frames one after another, with no file header or separators,
// so the same bytes can also serve as a stream.
std::string recording(const std::vector<Recorded>& records) {
    std::string bytes;
    for (const auto& record : records)
        bytes += CHostConnection::encodeFrame(record.type, record.payload, record.timestamp);
    return bytes;
}

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // The bytes are read as unsigned char because a negative char would give a negative index
    // after the shift. Digits are lower case to match tshark's output: byte 0xAB becomes "ab".
    for (unsigned char byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0f]);
    }
    return text;
}

// The length 9 is given explicitly because the last byte is zero; built from the literal alone,
// the string would end before it.
const std::string kVersionInfo = std::string("\x08\x14\xa2\x01\x04\x08\x01\x10\x00", 9);
const std::string kHeartbeatResponse = "\x08\x0b";

// A capture written here: `build` gets a stream between host and agent on `agentPort`.
void writeCapture(const std::string& path, uint16_t agentPort, size_t mss,
                  const std::function<void(Synthesizer&)>& build) {
    // The file outlives the writer and the stream that use it, and its destructor flushes it, so
    // the capture is complete on disk when this function returns and tshark can read it.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    CPcapWriter writer(file);
    Synthesizer stream(writer, {0x7f000001, 40000}, {0x7f000001, agentPort}, mss);
    stream.open(0);
    build(stream);
    stream.close(1000);
}

TEST_F(wireshark_dissector, LoadsWithoutLuaErrorsAndRegistersTheDocumentedFields) {
    const CommandResult result = tshark({"-G", "fields"});
    // Each name is searched with a tab on both sides, so that "ta.length" is not found merely
    // because "ta.length_byte" is registered.
    const char* const documented[] = {
        "ta.length_byte",
        "ta.header",
        "ta.length",
        "ta.type",
        "ta.timestamp",
        "ta.version",
        "ta.payload",
        "ta.malformed",
        "ta.ctrl.id",
        "ta.ctrl.timestamp.ms",
        "ta.ctrl.timestamp.us",
        "ta.ctrl.version.major",
        "ta.ctrl.version.minor",
        "ta.rm.text",
        "ta.rm.pair",
        "ta.rm.key",
        "ta.rm.value",
        "ta.rm.cpu",
        "ta.rm.mem_total_kb",
        "ta.rm.mem_available_kb",
        "ta.cc.size",
        "ta.cc.header",
        "ta.cc.length",
        "ta.cc.type",
        "ta.cc.timestamp",
        "ta.cc.version",
        "ta.cc.separator",
        "ta.cc.payload",
        "ta.expert.bad_header",
        "ta.expert.version",
        "ta.expert.bad_control",
        "ta.expert.bad_request",
        "ta.expert.long_request",
    };
    for (const char* field : documented)
        EXPECT_NE(result.out.find(std::string("\t") + field + "\t"), std::string::npos) << field;
}

// Frames as recorded, in order: several in one write, one over many segments, control
// messages by field, resource samples by key, and valid checksums throughout.
TEST_F(wireshark_dissector, PcapOfARecordingShowsExactlyTheRecordedFrames) {
    // With its length byte and header this payload makes a frame of 6012 bytes, which at an mss of
    // 500 takes 12 full segments and one of 12 bytes.
    const std::string big(6000, 'x');
    const std::vector<Recorded> records = {
        {99, "", 1000},
        {2, "cpu=12.5 mem_total_kb=16303412 mem_available_kb=9876543", 1010},
        {3, kVersionInfo, 1010},
        {5, "", 1010},
        {7, big, 1020},
        {3, kHeartbeatResponse, 1030},
        {20, "last", 2500},
    };
    writeFile(path("rec.bin"), recording(records));
    const auto pcap =
        TahostProcess::run({"pcap", "--mss", "500", "-o", path("rec.pcap"), path("rec.bin")});
    ASSERT_EQ(pcap.code, 0) << pcap.err;
    EXPECT_EQ(pcap.out, "wrote " + path("rec.pcap") + ": 7 records in 23 packets\n");

    std::vector<size_t> perPacket;
    const auto rows =
        frames(path("rec.pcap"),
               {"ta.type", "ta.length", "ta.timestamp", "ta.version", "ta.payload"}, &perPacket);
    ASSERT_EQ(rows.size(), records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i],
                  (Row{std::to_string(records[i].type), std::to_string(records[i].payload.size()),
                       std::to_string(records[i].timestamp), "4477", hex(records[i].payload)}));
    }
    // The counts follow the timestamps: the three records at 1010 share one packet, and the others
    // have one each. The big frame is counted once, in the packet where its reassembly completes.
    EXPECT_EQ(perPacket, (std::vector<size_t>{1, 3, 1, 1, 1}));

    const auto decoded =
        frames(path("rec.pcap"), {"ta.ctrl.id", "ta.ctrl.version.major", "ta.ctrl.version.minor",
                                  "ta.rm.cpu", "ta.rm.mem_total_kb", "ta.rm.mem_available_kb"});
    // The first row mixes two frames of one packet: the control id and version come from the type
    // 3 record, the resource values from the type 2 record beside it. Each field occurs once
    // there, so all land at index 0. The heartbeat packet has only an id.
    EXPECT_EQ(decoded, (std::vector<Row>{{"20", "1", "0", "12.5", "16303412", "9876543"},
                                         {"11", "", "", "", "", ""}}));

    // 6012 bytes in segments of 500; every checksum verifies.
    const auto segments = frames(path("rec.pcap"), {"tcp.segment.count"});
    EXPECT_EQ(segments, (std::vector<Row>{{"13"}}));
    const auto checksums = frames(path("rec.pcap"), {"ip.checksum.status", "tcp.checksum.status"});
    EXPECT_EQ(checksums.size(), 23u);  // 3 handshake, 17 data, 3 closing
    for (const auto& row : checksums) EXPECT_EQ(row, (Row{"1", "1"}));

    // Capture times follow the records' timestamps from the first record.
    const auto times = frames(path("rec.pcap"), {"ta.type", "frame.time_relative"});
    // The last record is at 2500 and the first at 1000, so it must appear 1500 ms into the
    // capture.
    EXPECT_EQ(times.back(), (Row{"20", "1.500000000"}));
}

// The same records as tahost dump reads from the recording, also in a longer mixed stream.
TEST_F(wireshark_dissector, PcapReadBackGivesTheSameRecordsAsDump) {
    std::vector<Recorded> records;
    int64_t timestamp = 1700000000000;
    for (int i = 0; i < 60; ++i) {
        const int type = (i * 7) % 21;
        // Every third record keeps the timestamp of the one before, so that some records share a
        // write: records 2 and 3 both get 1700000000003.
        timestamp += (i % 3 == 0) ? 0 : i;
        // Lengths range from 0 to below 1300, so with an mss of 300 some frames fit in one segment
        // and others need several. For example, record 13 has 1261 bytes and record 14 has 58.
        std::string payload(static_cast<size_t>((i * 97) % 1300), '\0');
        for (size_t j = 0; j < payload.size(); ++j) payload[j] = static_cast<char>(i + j * 13);
        records.push_back({type == 3 ? 4 : type, payload, timestamp});
    }
    writeFile(path("mixed.bin"), recording(records));
    ASSERT_EQ(
        TahostProcess::run({"pcap", "--mss", "300", "-o", path("mixed.pcap"), path("mixed.bin")})
            .code,
        0);
    const auto dump = TahostProcess::run({"dump", "--json", path("mixed.bin")});
    ASSERT_EQ(dump.code, 0) << dump.err;
    std::vector<Row> expected;
    for (const auto& line : dump.lines)
        expected.push_back({jsonField(line, "type"), jsonField(line, "length"),
                            jsonField(line, "timestamp"), jsonField(line, "versionToken")});
    // Checked against the source records first: if dump and the dissector both lost the same
    // record, comparing them with each other would not show it.
    ASSERT_EQ(expected.size(), records.size());
    EXPECT_EQ(frames(path("mixed.pcap"), {"ta.type", "ta.length", "ta.timestamp", "ta.version"}),
              expected);
}

// Each damaged header is flagged and skipped by its length byte, as the agent does; the good
// frame behind it is shown. An unexpected version token is only a warning.
TEST_F(wireshark_dissector, UnparsableHeadersAreMarkedAndSkippedByTheirLengthByte) {
    struct Case {
        const char* what;
        std::string header;  // length byte and header bytes
    };
    // The explicit sizes keep zero bytes inside the literals. In each case the first byte says how
    // many header bytes to skip: 4 in the first, none for length byte 0. In the last, 0x80
    // announces a further varint byte that the header does not have.
    const Case cases[] = {
        {"fields missing", std::string("\x04\x08\x05\x10\x07", 5)},
        {"type outside the enumeration", std::string("\x08\x08\x00\x10\x15\x18\x01\x20\x01", 9)},
        {"length byte 0", std::string("\x00", 1)},
        {"varint cut short", std::string("\x02\x08\x80", 3)},
    };
    std::string stream = CHostConnection::encodeFrame(7, "first", 1);
    // The good frame carries the case's description as payload. The descriptions differ in length,
    // so the ta.length column shows which case a missing frame belongs to.
    for (const Case& c : cases) stream += c.header + CHostConnection::encodeFrame(8, c.what, 2);
    // Type 9, two payload bytes, version token 1000.
    stream += std::string("\x09\x08\x02\x10\x09\x18\x03\x20\xe8\x07", 10) + "ok";
    // An mss of 7 is shorter than the frames, so the dissector must also find its place again
    // after a bad header when the bytes are spread over segments.
    writeCapture(path("bad.pcap"), 1234, 7, [&](Synthesizer& synthesizer) {
        synthesizer.send(Synthesizer::kServerToClient, stream, 10);
    });

    // Damaged headers add no row, since they yield no ta.type; only the frames around them are
    // expected.
    std::vector<Row> expected{{"7", "5", "4477"}};
    for (const Case& c : cases) expected.push_back({"8", std::to_string(strlen(c.what)), "4477"});
    expected.push_back({"9", "2", "1000"});
    EXPECT_EQ(frames(path("bad.pcap"), {"ta.type", "ta.length", "ta.version"}), expected);

    const std::string all = tshark({"-r", path("bad.pcap"), "-T", "fields", "-e",
                                    "_ws.expert.message", "-E", "occurrence=a"})
                                .out;
    size_t badHeaders = 0;
    for (size_t at = all.find("Header does not parse"); at != std::string::npos;
         at = all.find("Header does not parse", at + 1))
        ++badHeaders;
    // One mark for each of the four cases. The odd version token must not add a fifth, as its
    // header does parse.
    EXPECT_EQ(badHeaders, 4u);
    EXPECT_NE(all.find("Version token is not 4477"), std::string::npos);
}

// Requests on port 1235: size prefix, header text fields, payload, control decoded; several
// in one segment and one split over segments.
TEST_F(wireshark_dissector, CommandAndControlRequestsAreShownByField) {
    const std::string first = CControlRequestFormat::encode(7, "hello", 12, 34);
    const std::string second = CControlRequestFormat::encode(3, "\x08\x03");
    // Built with frame rather than encode to control the header text: two spaces, a tab, and no
    // timestamp or version. The dissector must still read length and type and leave the other two
    // columns empty, unlike the zeros that encode writes by default for the second request.
    const std::string third = CControlRequestFormat::frame("length:  4\ttype: 2", "cpu=");
    const std::string long_payload(200, 'p');
    const std::string fourth = CControlRequestFormat::encode(10, long_payload, 99);
    writeCapture(path("cc.pcap"), 1235, 16, [&](Synthesizer& synthesizer) {
        synthesizer.send(Synthesizer::kClientToServer, first + second + third, 10);
        synthesizer.send(Synthesizer::kClientToServer, fourth, 20);
    });
    const auto rows =
        frames(path("cc.pcap"), {"ta.cc.size", "ta.cc.length", "ta.cc.type", "ta.cc.timestamp",
                                 "ta.cc.version", "ta.cc.payload"});
    // The first three characters of a request are the header size in hexadecimal, while tshark
    // prints ta.cc.size in decimal: a prefix of "02a" would be expected as "42".
    const auto headerSize = [](const std::string& request) {
        return std::to_string(std::stoi(request.substr(0, 3), nullptr, 16));
    };
    EXPECT_EQ(rows, (std::vector<Row>{
                        {headerSize(first), "5", "7", "12", "34", hex("hello")},
                        {headerSize(second), "2", "3", "0", "0", "0803"},
                        {headerSize(third), "4", "2", "", "", hex("cpu=")},
                        {headerSize(fourth), "200", "10", "99", "0", hex(long_payload)},
                    }));
    // Only the second request is of type 3, so it alone has its payload decoded as a control
    // message.
    EXPECT_EQ(frames(path("cc.pcap"), {"ta.ctrl.id"}), (std::vector<Row>{{"3"}}));
}

TEST_F(wireshark_dissector, CommandAndControlHeaderWithoutTypeIsMalformed) {
    const std::string bad = CControlRequestFormat::frame("length: 5", "hello");
    writeCapture(path("cc-bad.pcap"), 1235, 1460, [&](Synthesizer& synthesizer) {
        synthesizer.send(Synthesizer::kClientToServer, bad, 10);
    });
    const std::string out = tshark({"-r", path("cc-bad.pcap"), "-T", "fields", "-e",
                                    "_ws.expert.message", "-e", "ta.cc.type", "-Y", "ta"})
                                .out;
    EXPECT_NE(out.find("Command-and-control request does not parse"), std::string::npos) << out;
    // The type column follows a tab, so "\t5" would appear if the length 5 had been shown as the
    // type.
    EXPECT_EQ(out.find("\t5"), std::string::npos) << out;
}

// tahost pcap's own rules: an existing output stays unless --force; --start sets the clock.
TEST(tahost_pcap, RefusesToOverwriteWithoutForceAndHonoursStart) {
    // Never started; it only provides a temporary directory.
    TahostProcess scratch;
    const std::string input = scratch.dir() + "/in.bin";
    const std::string output = scratch.dir() + "/out.pcap";
    writeFile(input, recording({{99, "", 500}, {7, "abc", 1500}}));
    writeFile(output, "keep me");

    const auto refused = TahostProcess::run({"pcap", "-o", output, input});
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("tahost pcap: " + output + " exists; --force overwrites it"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(readFile(output), "keep me");

    const auto forced = TahostProcess::run(
        {"pcap", "--force", "--start", "2024-05-01T12:00:00Z", "-o", output, input});
    ASSERT_EQ(forced.code, 0) << forced.err;
    const std::string capture = readFile(output);
    // Guards the substr calls below, which throw when the start lies beyond the end of a short
    // file.
    ASSERT_GT(capture.size(), CPcapWriter::kFileHeaderSize + CPcapWriter::kRecordHeaderSize);
    EXPECT_EQ(capture.substr(0, CPcapWriter::kFileHeaderSize), CPcapWriter::fileHeader());
    // The first 8 bytes of a pcap record header are the packet's time, and the lengths follow, so
    // the 0 passed as length does not matter. 2024-05-01T12:00:00Z is 1714564800 s, here in
    // microseconds, and replaces the recording's own 500.
    EXPECT_EQ(capture.substr(CPcapWriter::kFileHeaderSize, 8),
              CPcapWriter::recordHeader(1714564800000000ull, 0).substr(0, 8));

    struct Case {
        std::vector<std::string> args;
        int code;
        const char* message;
    };
    // The output exists by now, so the cases that name it pass --force; otherwise the refusal to
    // overwrite could hide the expected message. Exit code 1 stands for wrong usage, 2 for a file
    // that cannot be read.
    const Case cases[] = {
        {{"pcap", input}, 1, "-o OUT.pcap is required"},
        {{"pcap", "-o", output, "--force"}, 1, "no recording file given"},
        {{"pcap", "--mss", "0", "-o", output, "--force", input}, 1, "option --mss"},
        {{"pcap", "--start", "soon", "-o", output, "--force", input}, 1, "option --start"},
        {{"pcap", "-o", output, "--force", scratch.dir() + "/missing.bin"}, 2, "missing.bin"},
    };
    for (const Case& c : cases) {
        const auto result = TahostProcess::run(c.args);
        EXPECT_EQ(result.code, c.code) << c.message;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
}

// Without --start a recording of the absolute clock is captured at its own time, as plot
// labels it; an up-time recording starts at 1970. A file that cannot be written says why.
TEST(tahost_pcap, StartsAnAbsoluteTimeRecordingAtItsOwnTime) {
    TahostProcess scratch;
    const int64_t tenOClock = 1797588000000;  // 2026-12-18 10:00:00 UTC, in ms
    const struct {
        const char* name;
        int64_t firstTimestamp;
        // Milliseconds times 1000 for the absolute clock. The up-time recording expects 0 although
        // its first record is at 5000: its times count from that record, not from zero.
        uint64_t firstCaptureMicroseconds;
    } cases[] = {{"absolute", tenOClock, static_cast<uint64_t>(tenOClock) * 1000},
                 {"up-time", 5000, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = scratch.dir() + "/" + c.name + ".bin";
        const std::string output = input + ".pcap";
        writeFile(input, recording({{2, "cpu=1", c.firstTimestamp},
                                    {2, "cpu=2", c.firstTimestamp + 1000}}));
        const auto result = TahostProcess::run({"pcap", "-o", output, input});
        ASSERT_EQ(result.code, 0) << result.err;
        const std::string capture = readFile(output);
        ASSERT_GT(capture.size(), CPcapWriter::kFileHeaderSize + CPcapWriter::kRecordHeaderSize);
        EXPECT_EQ(capture.substr(CPcapWriter::kFileHeaderSize, 8),
                  CPcapWriter::recordHeader(c.firstCaptureMicroseconds, 0).substr(0, 8));
    }
    // Reuses the absolute.bin that the loop wrote, so the input is good and only the missing
    // output directory can cause the failure.
    const auto unwritable = TahostProcess::run(
        {"pcap", "-o", scratch.dir() + "/nodir/out.pcap", scratch.dir() + "/absolute.bin"});
    EXPECT_EQ(unwritable.code, 2);
    EXPECT_NE(unwritable.err.find("cannot write " + scratch.dir() +
                                  "/nodir/out.pcap: No such file or directory"),
              std::string::npos)
        << unwritable.err;
}

TEST(tahost_pcap, IsListedInTheOverview) {
    const auto help = TahostProcess::run({"--help"});
    EXPECT_NE(help.out.find("  pcap      write recording files as a packet capture"),
              std::string::npos)
        << help.out;
}

}  // namespace
