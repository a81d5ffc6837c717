#include "CRecordingReader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "CFrameCodec.h"
#include "CToolError.h"

namespace TargetAgent {
namespace HostTool {

namespace {
std::string systemError() { return errno != 0 ? std::strerror(errno) : "read error"; }
}  // namespace

CRecordingReader::Problem CRecordingReader::describeTruncation(const std::string& head,
                                                               uint64_t pending, uint64_t offset) {
    Problem problem;
    problem.offset = offset;
    const size_t headerLength = static_cast<unsigned char>(head[0]);
    if (pending < 1 + headerLength) {
        problem.message = "truncated record: " + std::to_string(headerLength) +
                          "-byte header, only " + std::to_string(pending - 1) +
                          " header bytes present";
        return problem;
    }
    Protocol::Frame::Header header;
    Protocol::CFrameCodec::parseHeader(reinterpret_cast<const unsigned char*>(head.data()) + 1,
                                       static_cast<int>(headerLength), header);
    problem.message = "truncated record: header announces " +
                      std::to_string(Protocol::CFrameCodec::payloadLength(header)) +
                      " payload bytes, only " + std::to_string(pending - 1 - headerLength) +
                      " present";
    return problem;
}

CRecordingReader::Result CRecordingReader::read(const std::string& path, const Handlers& handlers) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        throw CToolError::data("cannot open " + path + ": " + systemError());
    if (S_ISDIR(status.st_mode)) throw CToolError::data("cannot read " + path + ": is a directory");
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw CToolError::data("cannot open " + path + ": " + systemError());
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    in.seekg(0, std::ios::beg);
    if (end < 0) throw CToolError::data("cannot read " + path + ": not a regular file");
    const uint64_t total = static_cast<uint64_t>(end);

    Result result;
    Protocol::CFrameAssembler assembler;
    Protocol::FrameRecord frame;
    std::vector<char> chunk(kChunkSize);
    while (true) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const std::streamsize got = in.gcount();
        if (in.bad()) throw CToolError::data("cannot read " + path + ": " + systemError());
        if (got <= 0) break;
        result.bytes += static_cast<uint64_t>(got);
        assembler.append(chunk.data(), static_cast<size_t>(got));
        while (true) {
            const uint64_t offset = assembler.frameOffset();
            const Protocol::CFrameAssembler::Result next = assembler.next(frame);
            if (next == Protocol::CFrameAssembler::kNeedMore) break;
            if (next == Protocol::CFrameAssembler::kFrame) {
                ++result.frames;
                if (handlers.frame) handlers.frame(frame);
                continue;
            }
            ++result.problems;
            const uint64_t headerLength = assembler.frameOffset() - offset - 1;
            Problem problem;
            problem.offset = offset;
            problem.message = headerLength == 0 ? "length byte 0 (no header)"
                                                : "header of " + std::to_string(headerLength) +
                                                      " bytes does not parse";
            if (handlers.problem) handlers.problem(problem);
        }
        if (handlers.progress) handlers.progress(result.bytes, total);
    }
    if (assembler.pending() > 0) {
        ++result.problems;
        // The tail is at most one record: read just enough of it again to describe it.
        const uint64_t offset = assembler.frameOffset();
        std::ifstream again(path, std::ios::binary);
        again.seekg(static_cast<std::streamoff>(offset));
        std::string head(std::min<size_t>(assembler.pending(), 256), '\0');
        again.read(&head[0], static_cast<std::streamsize>(head.size()));
        if (static_cast<size_t>(again.gcount()) != head.size())
            throw CToolError::data("cannot read " + path + ": file shrank while being read");
        Problem problem = describeTruncation(head, assembler.pending(), offset);
        if (handlers.problem) handlers.problem(problem);
    }
    return result;
}

}  // namespace HostTool
}  // namespace TargetAgent
