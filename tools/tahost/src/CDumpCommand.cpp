/*
 * Prints the records of the given files in the order the scanner delivers them, one line each. run
 * turns the arguments into a file list and a type filter, then passes the scanner a callback that
 * filters, formats and writes each record. The scanner's problem count, not the number of lines
 * printed, decides the exit code.
 */
#include "CDumpCommand.h"

#include "CFrameFormatter.h"
#include "CMessageTypeNames.h"
#include "CRecordingScanner.h"
#include "CRecordingSet.h"
#include "CToolError.h"

namespace TargetAgent {
namespace HostTool {

std::string CDumpCommand::summary() const { return "decode recording files, record by record"; }

std::string CDumpCommand::synopsis() const { return "tahost dump [--json] [--types LIST] FILE..."; }

std::string CDumpCommand::description() const {
    return "Decodes recording files (written by the agent's recorder or by tahost monitor\n"
           "--save) and prints one line per record: byte offset, agent timestamp, type, payload\n"
           "length and payload. Damaged places (a header that does not parse, a length that\n"
           "runs into the next record, a record cut short at the end of a file) are reported on\n"
           "stderr with their byte offset, the first 5 of each file and then a summary line,\n"
           "and the exit code is 2; reading goes on at the next plausible record.\n";
}

std::vector<CArgumentParser::Option> CDumpCommand::options() const {
    return {
        {"json", 0, "", "one JSON object per line instead of text"},
        {"types", 't', "LIST", "print only these types: names or numbers, comma-separated"},
    };
}

int CDumpCommand::run(const CArgumentParser& args, std::ostream& out, std::ostream& err) {
    if (args.positionals().empty()) throw CToolError::usage("no recording file given");
    const std::vector<std::string> files = CRecordingSet(args.positionals()).files();
    // An empty set means no filter, which is also the state without --types.
    std::set<int> types;
    if (args.has("types")) types = CMessageTypeNames::parseTypeList(args.value("types"));
    const bool json = args.has("json");
    std::string currentFile;
    CRecordingScanner scanner(err, prefix(), true);
    const uint64_t problems =
        scanner
            .scan(files,
                  [&](const std::string& file, const Protocol::FrameRecord& frame) {
                      // The filter runs inside the callback, after the scanner has found the
                      // record, so the scan is the same with and without --types and leaving out
                      // records does not change how the result is judged.
                      if (!types.empty() && types.count(frame.header.type()) == 0) return;
                      CFrameFormatter::Context context;
                      context.hasOffset = true;
                      context.offset = frame.offset;
                      if (json) {
                          // Each JSON line names its file itself, so lines can be sorted or
                          // filtered apart from their neighbours.
                          context.file = file;
                          out << CFrameFormatter::jsonLine(frame, context) << '\n';
                          return;
                      }
                      // The heading is written just before a file's first printed record. With two
                      // files and a filter that matches only in the second, the first gets no
                      // heading.
                      if (files.size() > 1 && file != currentFile) out << "# " << file << '\n';
                      currentFile = file;
                      out << CFrameFormatter::textLine(frame, context) << '\n';
                  })
            .problems();
    out.flush();
    return problems == 0 ? EXIT_OK : EXIT_DATA;
}

}  // namespace HostTool
}  // namespace TargetAgent
