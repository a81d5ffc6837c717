/*
 * Each recording is scanned frame by frame: its frames go into the statistics, resource-monitor
 * frames also through a timestamp order check, and the results are printed as text or JSON. run
 * groups the given files into recordings and calls report for each in turn, with fresh counters. A
 * report that finds problems does not stop the loop; it shows in the exit code, which is EXIT_OK
 * only if no recording had any.
 */
#include "CStatsCommand.h"

#include "CJsonWriter.h"
#include "CRecordingScanner.h"
#include "CRecordingSet.h"
#include "CTimestampOrderChecker.h"
#include "CToolError.h"
#include "CTrafficStatistics.h"
#include "target_agent_prot_common_definitions.pb.h"

namespace TargetAgent {
namespace HostTool {

namespace {
// "ok" only for a recording read in full: a part that could not be read may hold violations.
std::string orderVerdict(const std::vector<std::string>& violations, uint64_t checked,
                         const CRecordingScanner::Outcome& outcome) {
    // Violations that were found hold even if other files could not be read, so they are named
    // first.
    if (!violations.empty()) return std::to_string(violations.size()) + " violation(s)";
    if (outcome.unreadableFiles > 0)
        return "not known (" + std::to_string(outcome.unreadableFiles) +
               " file(s) could not be read)";
    // With nothing checked the order would hold trivially, so that case gets its own wording.
    return checked == 0 ? "no resource-monitor records" : "ok (strictly rising)";
}
}  // namespace

std::string CStatsCommand::summary() const {
    return "count records per type and check resource-monitor timestamp order";
}

std::string CStatsCommand::synopsis() const { return "tahost stats [--json] FILE..."; }

std::string CStatsCommand::description() const {
    return "Reads recording files (or every recording in a directory), each recording's parts\n"
           "in the order they were written, and prints, per message type: records,\n"
           "bytes (whole records and payload), first and last agent timestamp and the rate\n"
           "(records per second between the first and last timestamp). Resource-monitor\n"
           "records (type 2) must carry strictly rising timestamps: each one that does not is\n"
           "reported with its byte offset, and the exit code is then 2, as for damaged files.\n"
           "Files of several recordings (several runs of the agent) get one report each.\n";
}

std::vector<CArgumentParser::Option> CStatsCommand::options() const {
    return {{"json", 0, "", "the report as one JSON object"}};
}

int CStatsCommand::run(const CArgumentParser& args, std::ostream& out, std::ostream& err) {
    if (args.positionals().empty()) throw CToolError::usage("no recording file given");
    const CRecordingSet set(args.positionals());
    const std::vector<CRecordingSet::Recording>& recordings = set.recordings();
    // Two recordings are two reports: their timestamps and counts do not mix.
    const bool several = recordings.size() > 1;
    // Headings are left out with --json, so that out carries nothing but the JSON objects.
    if (several && !args.has("json"))
        out << recordings.size() << " recordings, reported one by one\n";
    int code = EXIT_OK;
    for (const CRecordingSet::Recording& recording : recordings) {
        if (several && !args.has("json"))
            out << "\nrecording " << recording.name << " (" << recording.files.size()
                << (recording.files.size() == 1 ? " file)\n" : " files)\n");
        const int result = report(recording, several, args.has("json"), out, err);
        // A later recording without problems must not hide an earlier failure, so only results
        // other than EXIT_OK are stored.
        if (result != EXIT_OK) code = result;
    }
    return code;
}

int CStatsCommand::report(const CRecordingSet::Recording& recording, bool named, bool json,
                          std::ostream& out, std::ostream& err) const {
    CTrafficStatistics statistics;
    CTimestampOrderChecker order;
    std::vector<std::string> violations;
    CRecordingScanner scanner(err, prefix(), false);
    const CRecordingScanner::Outcome outcome = scanner.scan(
        recording.files, [&](const std::string& file, const Protocol::FrameRecord& frame) {
            // Counted before the type filter below, so that the statistics cover the other message
            // types too and not just the checked one.
            statistics.add(frame);
            if (frame.header.type() != Protocol::CommonDefinitions::MSG_TYPE_RESOURCE_MONITOR)
                return;
            std::string violation;
            // A true result means that the record is out of order; the file and offset are handed
            // over along with the timestamp so that the message can say where.
            if (order.check({file, frame.offset, frame.header.timestamp()}, violation))
                violations.push_back(violation);
        });
    // Nothing could be read: the errors say so, and a report of nothing would claim order.
    if (outcome.unreadableFiles == recording.files.size()) return EXIT_DATA;
    if (json) {
        // The list starts as "[", so a size above 1 means that an entry is already there and a
        // comma is due: two entries give ["a","b"].
        std::string list = "[";
        for (const auto& violation : violations)
            list += (list.size() > 1 ? "," : "") + CJsonWriter::quote(violation);
        list += "]";
        CJsonWriter report;
        // The name tells the objects of several recordings apart; a single recording goes without
        // it.
        if (named) report.text("recording", recording.name);
        statistics.addJsonFields(report);
        report.raw("resourceMonitorOrderViolations", list)
            .unsignedInteger("problems", outcome.problems());
        if (outcome.unreadableFiles > 0)
            report.unsignedInteger("unreadableFiles", outcome.unreadableFiles);
        out << report.str() << std::endl;
    } else {
        out << statistics.textReport();
        out << "resource-monitor timestamp order: "
            << orderVerdict(violations, order.checked(), outcome) << '\n';
        for (const auto& violation : violations) out << "  " << violation << '\n';
        out.flush();
    }
    // Order violations fail the command even when the files were read without a problem, and read
    // problems do so even when the order holds.
    return outcome.problems() == 0 && violations.empty() ? EXIT_OK : EXIT_DATA;
}

}  // namespace HostTool
}  // namespace TargetAgent
