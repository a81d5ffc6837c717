/*
 * Converts recordings into a packet capture in one pass. The scanner hands each frame to the
 * batcher, which feeds the TCP stream, which in turn writes packets through the pcap writer into
 * the output file. Arguments are checked before the output is opened, because opening empties it.
 * At the end the batcher has to be finished before the file is closed.
 */
#include "CPcapCommand.h"

#include <Poco/DateTimeParser.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include "CFrameBatcher.h"
#include "COutputFile.h"
#include "CPcapWriter.h"
#include "CRecordingScanner.h"
#include "CRecordingSet.h"
#include "CTcpStreamSynthesizer.h"
#include "CToolError.h"

namespace TargetAgent {
namespace HostTool {

std::string CPcapCommand::summary() const {
    return "write recording files as a packet capture (pcap) of the host connection";
}

std::string CPcapCommand::synopsis() const {
    return "tahost pcap -o OUT.pcap [--force] [--mss N] [--port P] [--start TIME] FILE...";
}

// The addresses and the host's port in this text are literals that repeat the constants in the
// header, so a change there has to be carried over here.
std::string CPcapCommand::description() const {
    return "Writes the records of recording files (written by the agent's recorder or by\n"
           "tahost monitor --save) as one made-up TCP connection from the agent (10.0.0.1,\n"
           "the host port) to a host (10.0.0.2:50000) in a classic libpcap file (raw IPv4),\n"
           "with handshake, segments of at most --mss payload bytes and valid checksums, so\n"
           "that packet analysers with the target-agent dissector show the frames. Records\n"
           "with the same timestamp share one write. Capture times follow the records'\n"
           "timestamps, counted from the first record, and never run backwards. The first\n"
           "record lies at --start; without it, at its own time when it was stamped by the\n"
           "absolute clock (ms since 1970, as plot tells them), else at 1970-01-01 UTC.\n"
           "Damaged spots are reported as by dump (exit code 2); the records around them\n"
           "are still written.\n";
}

// A 0 in the second place means no short letter, and an empty placeholder marks a switch that
// takes no value.
std::vector<CArgumentParser::Option> CPcapCommand::options() const {
    return {
        {"output", 'o', "OUT", "the capture file to write"},
        {"force", 0, "", "overwrite OUT if it exists"},
        {"mss", 0, "N", "largest TCP payload per packet, 1-65495 (default 1460)"},
        {"port", 'p', "P", "the agent's host port in the capture (default 1234)"},
        {"start", 0, "TIME", "capture time of the first record: seconds since 1970 or ISO 8601"},
    };
}

// Reads the text as a plain number first and as a date only when that fails. "1714564800.25"
// becomes 1714564800250000 microseconds; for "2024-05-01T12:00:00Z" the number ends at the first
// dash, so the date parser gets its turn.
uint64_t CPcapCommand::parseStartTime(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    const double seconds = std::strtod(text.c_str(), &end);
    // Empty text needs its own test, since strtod then leaves `end` at the terminator just as
    // after a full match. errno catches numbers out of range, and isfinite the words "inf" and
    // "nan", which strtod accepts.
    if (!text.empty() && *end == '\0' && errno == 0 && std::isfinite(seconds) && seconds >= 0)
        return static_cast<uint64_t>(std::llround(seconds * 1e6));
    Poco::DateTime time;
    int zoneDifferential = 0;
    // The date parser guesses among several formats, so text without a dash is not offered to it;
    // the compact form 20240501T120000Z is therefore a usage error.
    if (text.find('-') != std::string::npos &&
        Poco::DateTimeParser::tryParse(text, time, zoneDifferential)) {
        // The parsed time is local to the zone in the text. 12:00 with +02:00 gives a differential
        // of 7200 seconds, and subtracting it yields 10:00 UTC.
        const Poco::Timestamp utc =
            time.timestamp() - Poco::Timespan(zoneDifferential, 0).totalMicroseconds();
        // A date before 1970 would wrap around in the unsigned result, so it falls through to the
        // usage error.
        if (utc.epochMicroseconds() >= 0) return static_cast<uint64_t>(utc.epochMicroseconds());
    }
    throw CToolError::usage("option --start: '" + text +
                            "' is neither seconds since 1970 nor an ISO 8601 date and time");
}

int CPcapCommand::run(const CArgumentParser& args, std::ostream& out, std::ostream& err) {
    if (args.positionals().empty()) throw CToolError::usage("no recording file given");
    const std::vector<std::string> files = CRecordingSet(args.positionals()).files();
    if (!args.has("output")) throw CToolError::usage("-o OUT.pcap is required");
    const std::string output = args.value("output");
    // The option's help text states the default and the limits as literals; keep it in step with
    // these constants.
    const auto mss = static_cast<size_t>(
        args.integer("mss", CTcpStreamSynthesizer::kDefaultMss, 1, CTcpStreamSynthesizer::kMaxMss));
    const auto agentPort = static_cast<uint16_t>(args.integer("port", 1234, 1, 65535));
    const uint64_t start = args.has("start") ? parseStartTime(args.value("start")) : 0;
    COutputFile::checkFree(output, args.has("force"));

    std::ofstream file;
    COutputFile::open(file, output);
    CPcapWriter writer(file);
    CTcpStreamSynthesizer stream(writer, {kHostAddress, kHostPort}, {kAgentAddress, agentPort},
                                 mss);
    // Without --start a recording of the absolute clock keeps its own times.
    CFrameBatcher batcher(stream, start, !args.has("start"));
    CRecordingScanner scanner(err, prefix(), false);
    const uint64_t problems =
        scanner
            .scan(files, [&](const std::string&,
                             const Protocol::FrameRecord& frame) { batcher.add(frame); })
            .problems();
    // Records with the same timestamp share one write, so the last group may still be waiting when
    // the scan ends. It has to go out before the file is closed and the packets are counted.
    batcher.finish();
    // An explicit close reports a failed write or flush, which the stream's destructor would
    // swallow; the success message must come after it.
    COutputFile::close(file, output);
    out << "wrote " << output << ": " << batcher.frames() << " records in " << writer.packets()
        << " packets" << std::endl;
    // Damage in the input changes only the exit code: the capture is complete for the records that
    // could be read.
    return problems == 0 ? EXIT_OK : EXIT_DATA;
}

}  // namespace HostTool
}  // namespace TargetAgent
