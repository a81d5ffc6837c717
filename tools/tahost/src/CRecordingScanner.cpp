#include "CRecordingScanner.h"

#include <sys/stat.h>

#include "CProgressBar.h"
#include "CRecordingReader.h"
#include "CToolError.h"

namespace TargetAgent {
namespace HostTool {

CRecordingScanner::CRecordingScanner(std::ostream& err, std::string prefix, bool streamsToStdout)
    : mErr(err), mPrefix(std::move(prefix)), mStreamsToStdout(streamsToStdout) {}

uint64_t CRecordingScanner::scan(const std::vector<std::string>& files,
                                 const FrameHandler& handler) {
    uint64_t problems = 0;
    for (const std::string& file : files) {
        struct stat status {};
        const uint64_t size =
            ::stat(file.c_str(), &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
        CProgressBar progress(file, size, mStreamsToStdout);
        CRecordingReader::Handlers handlers;
        handlers.frame = [&](const Protocol::FrameRecord& frame) { handler(file, frame); };
        handlers.problem = [&](const CRecordingReader::Problem& problem) {
            progress.finish();
            mErr << mPrefix << file << ": offset " << problem.offset << ": " << problem.message
                 << std::endl;
        };
        handlers.progress = [&](uint64_t done, uint64_t) { progress.update(done); };
        try {
            problems += CRecordingReader::read(file, handlers).problems;
        } catch (const CToolError& error) {
            progress.finish();
            mErr << mPrefix << error.what() << std::endl;
            ++problems;
        }
    }
    return problems;
}

}  // namespace HostTool
}  // namespace TargetAgent
