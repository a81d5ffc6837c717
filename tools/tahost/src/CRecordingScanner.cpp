/*
 * Runs the recording reader over a list of files and turns its findings into text on the error
 * stream, while the records go straight to the caller's handler. For each file the callbacks share
 * one progress bar and one counter of listed places, and the bar is finished before a message is
 * written. An unreadable file is counted and the loop moves on to the next.
 */
#include "CRecordingScanner.h"

#include <sys/stat.h>

#include "CProgressBar.h"
#include "CRecordingReader.h"
#include "CToolError.h"

namespace TargetAgent {
namespace HostTool {

namespace {
std::string counted(uint64_t count, const std::string& singular, const std::string& plural) {
    return std::to_string(count) + " " + (count == 1 ? singular : plural);
}
}  // namespace

CRecordingScanner::CRecordingScanner(std::ostream& err, std::string prefix, bool streamsToStdout)
    : mErr(err), mPrefix(std::move(prefix)), mStreamsToStdout(streamsToStdout) {}

CRecordingScanner::Outcome CRecordingScanner::scan(const std::vector<std::string>& files,
                                                   const FrameHandler& handler) {
    Outcome outcome;
    for (const std::string& file : files) {
        struct stat status {};
        // A failed stat only leaves the bar with size 0; the reader still tries the file and
        // reports the error itself.
        const uint64_t size =
            ::stat(file.c_str(), &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
        CProgressBar progress(file, size, mStreamsToStdout);
        CRecordingReader::Handlers handlers;
        handlers.frame = [&](const Protocol::FrameRecord& frame) { handler(file, frame); };
        uint64_t listed = 0;
        handlers.problem = [&](const CRecordingReader::Problem& problem) {
            // Places after the first kListedPlaces are not printed but still count in
            // result.problems, which the reader keeps.
            if (listed++ >= kListedPlaces) return;
            progress.finish();
            mErr << mPrefix << file << ": offset " << problem.offset << ": " << problem.message
                 << std::endl;
        };
        handlers.progress = [&](uint64_t done, uint64_t) { progress.update(done); };
        try {
            const CRecordingReader::Result result = CRecordingReader::read(file, handlers);
            // Reached only when the whole file was read: a file that fails midway adds one to
            // unreadableFiles and nothing to damagedPlaces.
            outcome.damagedPlaces += result.problems;
            if (result.problems == 0) continue;
            progress.finish();
            mErr << mPrefix << file << ": "
                 << counted(result.problems, "damaged place", "damaged places")
                 << (result.problems > kListedPlaces
                         ? " (the first " + std::to_string(kListedPlaces) + " listed)"
                         : std::string())
                 << ", " << counted(result.skipped, "byte", "bytes") << " of " << result.bytes
                 << " skipped, " << counted(result.frames, "record", "records") << " read"
                 << std::endl;
        } catch (const CToolError& error) {
            progress.finish();
            mErr << mPrefix << error.what() << std::endl;
            ++outcome.unreadableFiles;
        }
    }
    return outcome;
}

}  // namespace HostTool
}  // namespace TargetAgent
