/*
 * Holds one host connection at a time and cuts its byte stream into frames; accept comes first,
 * then readFrame as often as needed.
 */
#include "FakeAgent.h"

#include "Deadline.h"

namespace TargetAgent {
namespace Testing {

bool FakeAgent::accept(int timeoutMs) {
    mConnection.close();
    mConnection = mListener.accept(timeoutMs);
    // A new assembler drops leftover bytes, so a cut-off frame cannot run into the next
    // connection's.
    mAssembler = Protocol::CFrameAssembler();
    return mConnection.isOpen();
}

bool FakeAgent::readFrame(Protocol::FrameRecord& frame, int timeoutMs) {
    const Deadline deadline(timeoutMs);
    while (true) {
        Protocol::CFrameAssembler::Result result;
        // One receive may bring several frames, so buffered ones are handed out before waiting.
        while ((result = mAssembler.next(frame)) != Protocol::CFrameAssembler::kNeedMore)
            if (result == Protocol::CFrameAssembler::kFrame) return true;
        const int left = deadline.remainingMs();
        if (left == 0) return false;
        char buffer[4096];
        const long n = mConnection.receive(buffer, sizeof buffer, left);
        if (n <= 0) return false;
        mAssembler.append(buffer, static_cast<size_t>(n));
    }
}

}  // namespace Testing
}  // namespace TargetAgent
