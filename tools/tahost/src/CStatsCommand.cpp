#include "CStatsCommand.h"

#include "CJsonWriter.h"
#include "CRecordingScanner.h"
#include "CTimestampOrderChecker.h"
#include "CToolError.h"
#include "CTrafficStatistics.h"
#include "target_agent_prot_common_definitions.pb.h"

namespace TargetAgent {
namespace HostTool {

std::string CStatsCommand::summary() const {
    return "count records per type and check resource-monitor timestamp order";
}

std::string CStatsCommand::synopsis() const { return "tahost stats [--json] FILE..."; }

std::string CStatsCommand::description() const {
    return "Reads recording files in the order given and prints, per message type: records,\n"
           "bytes (whole records and payload), first and last agent timestamp and the rate\n"
           "(records per second between the first and last timestamp). Resource-monitor\n"
           "records (type 2) must carry strictly rising timestamps: each one that does not is\n"
           "reported with its byte offset, and the exit code is then 2, as for damaged files.\n";
}

std::vector<CArgumentParser::Option> CStatsCommand::options() const {
    return {{"json", 0, "", "the report as one JSON object"}};
}

int CStatsCommand::run(const CArgumentParser& args, std::ostream& out, std::ostream& err) {
    const std::vector<std::string>& files = args.positionals();
    if (files.empty()) throw CToolError::usage("no recording file given");
    CTrafficStatistics statistics;
    CTimestampOrderChecker order;
    std::vector<std::string> violations;
    CRecordingScanner scanner(err, prefix(), false);
    const uint64_t problems =
        scanner.scan(files, [&](const std::string& file, const Protocol::FrameRecord& frame) {
            statistics.add(frame);
            if (frame.header.type() != Protocol::CommonDefinitions::MSG_TYPE_RESOURCE_MONITOR)
                return;
            std::string violation;
            if (order.check({file, frame.offset, frame.header.timestamp()}, violation))
                violations.push_back(violation);
        });
    if (args.has("json")) {
        std::string list = "[";
        for (const auto& violation : violations)
            list += (list.size() > 1 ? "," : "") + CJsonWriter::quote(violation);
        list += "]";
        CJsonWriter report;
        statistics.addJsonFields(report, 0);
        report.raw("resourceMonitorOrderViolations", list).unsignedInteger("problems", problems);
        out << report.str() << std::endl;
    } else {
        out << statistics.textReport(0);
        out << "resource-monitor timestamp order: "
            << (violations.empty() ? "ok (strictly rising)"
                                   : std::to_string(violations.size()) + " violation(s)")
            << '\n';
        for (const auto& violation : violations) out << "  " << violation << '\n';
        out.flush();
    }
    return problems == 0 && violations.empty() ? EXIT_OK : EXIT_DATA;
}

}  // namespace HostTool
}  // namespace TargetAgent
