/*
 * Counts each refused TLS connection and logs at most kBurst of them per window, with the window's
 * state guarded by mMutex.
 */
#include "CTlsRefusalLog.h"

#include <Poco/Format.h>

#include "LogWriter.h"

namespace TargetAgent {
namespace Communicator {

using logger::LoggerId;
using logger::LogWriter;

CTlsRefusalLog::CTlsRefusalLog(std::string listener, Metrics::CMetricCounter& counter)
    : mListener(std::move(listener)), mCounter(counter) {}

void CTlsRefusalLog::refused(const std::string& peer, const std::string& reason) {
    mCounter.add(1);
    std::lock_guard<std::mutex> lock(mMutex);
    if (mWindowStart.isElapsed(kWindow)) {
        mWindowStart.update();
        mLogged = 0;
    }
    if (mLogged == kBurst) {
        ++mUnlogged;
        return;
    }
    ++mLogged;
    std::string text =
        Poco::format("TLS connection from %s on %s refused: %s", peer, mListener, reason);
    // mUnlogged survives the change of window, so the first message of a later one tells how many
    // were left out, and the count then starts again.
    if (mUnlogged != 0) text += Poco::format(" (%lu more refused before, not logged)", mUnlogged);
    mUnlogged = 0;
    LogWriter::log(LoggerId::CommunicationHandler, Poco::Message::PRIO_WARNING, text);
}

}  // namespace Communicator
}  // namespace TargetAgent
