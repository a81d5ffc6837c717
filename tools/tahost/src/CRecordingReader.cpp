/*
 * Walks a recording from offset 0 to its end and sorts its bytes into whole records, which go to
 * the frame handler, and damaged places, which go to the problem handler. run() holds one record
 * start and looks at the next before it delivers, because only what follows shows whether the
 * announced length fits. deliver() and damaged() keep the counters and drive the progress reports;
 * damaged() also returns the start at which reading resumes.
 */
#include "CRecordingReader.h"

#include "CFileWindow.h"
#include "CRecordSearch.h"
#include "CRecordStart.h"

namespace TargetAgent {
namespace HostTool {

// One reading of one file.
class CRecordingReader::Pass {
public:
    Pass(const std::string& path, const Handlers& handlers) : mFile(path), mHandlers(handlers) {
        mResult.bytes = mFile.size();
    }

    Result run() {
        CRecordStart current = CRecordStart::at(mFile, 0);
        while (current.kind() != CRecordStart::kEndOfFile) {
            if (current.kind() != CRecordStart::kRecord) {
                // One byte further on, so that the search cannot find the damaged place itself
                // again.
                const uint64_t resume = CRecordSearch::next(mFile, current.offset() + 1);
                current = damaged(current.offset(), resume,
                                  current.describe(mFile.size(), resume < mFile.size()));
                continue;
            }
            CRecordStart next = CRecordStart::at(mFile, current.end());
            if (next.kind() == CRecordStart::kEndOfFile || next.kind() == CRecordStart::kRecord) {
                deliver(current);
                current = next;
                continue;
            }
            // Damage right behind a record: either it begins there, or the record's length is
            // wrong and the next record begins inside what it announces.
            const uint64_t resume = CRecordSearch::next(mFile, current.offset() + 1);
            // Example: a record at offset 100 with a 10-byte header and 500 announced payload
            // bytes ends at 611. If the search finds a record at 241, the one at 100 is damaged
            // and 141 bytes are skipped; if it finds none before 611, the record at 100 is
            // delivered and the damage starts at 611.
            if (resume < current.end()) {
                current = damaged(current.offset(), resume,
                                  "header announces " +
                                      std::to_string(current.end() - current.offset() - 1 -
                                                     current.headerLength()) +
                                      " payload bytes, which run into the next record");
                continue;
            }
            deliver(current);
            current =
                damaged(next.offset(), resume, next.describe(mFile.size(), resume < mFile.size()));
        }
        // Bypasses the limit in reportProgress(), so that the last report has done equal to total,
        // for an empty file too.
        if (mHandlers.progress) mHandlers.progress(mFile.size(), mFile.size());
        return mResult;
    }

private:
    void deliver(const CRecordStart& start) {
        size_t available = 0;
        const size_t size = static_cast<size_t>(start.end() - start.offset());
        const char* bytes =
            reinterpret_cast<const char*>(mFile.view(start.offset(), size, available));
        mFrame.header = start.header();
        mFrame.raw.assign(bytes, available);
        mFrame.payload.assign(bytes + 1 + start.headerLength(), size - 1 - start.headerLength());
        mFrame.offset = start.offset();
        ++mResult.frames;
        // The handler gets a reference to mFrame, which the next record overwrites, so it must
        // copy what it wants to keep.
        if (mHandlers.frame) mHandlers.frame(mFrame);
        reportProgress(start.end());
    }

    // Reports the bytes from `offset` to `resume` as one damaged place; the record at `resume`.
    CRecordStart damaged(uint64_t offset, uint64_t resume, const std::string& what) {
        Problem problem;
        problem.offset = offset;
        problem.skipped = resume - offset;
        problem.message =
            what + "; " + std::to_string(problem.skipped) + " bytes skipped" +
            (resume < mFile.size() ? " up to the record at offset " + std::to_string(resume)
                                   : std::string(" to the end of the file"));
        ++mResult.problems;
        mResult.skipped += problem.skipped;
        if (mHandlers.problem) mHandlers.problem(problem);
        reportProgress(resume);
        return CRecordStart::at(mFile, resume);
    }

    void reportProgress(uint64_t done) {
        // Lets the first report through, then the next only after another kChunkSize bytes.
        if (!mHandlers.progress || done < mNextProgress) return;
        mNextProgress = done + CFileWindow::kChunkSize;
        mHandlers.progress(done, mFile.size());
    }

    CFileWindow mFile;
    const Handlers& mHandlers;
    Result mResult;
    Protocol::FrameRecord mFrame;
    uint64_t mNextProgress = 0;
};

CRecordingReader::Result CRecordingReader::read(const std::string& path, const Handlers& handlers) {
    return Pass(path, handlers).run();
}

}  // namespace HostTool
}  // namespace TargetAgent
