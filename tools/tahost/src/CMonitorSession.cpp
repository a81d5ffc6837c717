#include "CMonitorSession.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "CFrameFormatter.h"
#include "COutputFile.h"
#include "CPayloadDecoder.h"
#include "CStopSignal.h"
#include "CToolError.h"
#include "target_agent_prot_common_definitions.pb.h"
#include "target_agent_prot_ctrl.pb.h"

namespace TargetAgent {
namespace HostTool {

namespace {
bool isHeartbeatResponse(const Protocol::FrameRecord& frame) {
    if (frame.header.type() != Protocol::CommonDefinitions::MSG_TYPE_PROT_HANDLER_CTRL)
        return false;
    const CPayloadDecoder::Decoded decoded =
        CPayloadDecoder::decode(frame.header.type(), frame.payload);
    return decoded.kind == CPayloadDecoder::kControl &&
           decoded.control.id == Protocol::Ctrl::CTRL_HEARTBEAT_RESPONSE;
}

int64_t wallClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}
}  // namespace

CMonitorSession::CMonitorSession(const Settings& settings, std::ostream& out, std::ostream& err)
    : mSettings(settings), mOut(out), mErr(err) {}

int64_t CMonitorSession::now() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string CMonitorSession::target() const {
    return mSettings.host + ":" + std::to_string(mSettings.port);
}

void CMonitorSession::warn(const std::string& message) {
    mErr << "tahost monitor: " << message << std::endl;
}

bool CMonitorSession::shouldStop() const {
    if (mDone || CStopSignal::requested()) return true;
    return mSettings.durationSeconds > 0 &&
           static_cast<double>(now() - mStart) >= mSettings.durationSeconds * 1000.0;
}

void CMonitorSession::sleepBackoff() {
    const int64_t until = now() + mBackoff;
    while (!shouldStop() && now() < until)
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::min<int64_t>(50, until - now())));
    mBackoff = std::min(mBackoff * 2, kMaxBackoffMs);
}

bool CMonitorSession::connect() {
    try {
        mConnection.connect(mSettings.host, mSettings.port, kConnectTimeoutMs,
                            "the agent's host port");
    } catch (const CToolError& error) {
        if (!mSettings.reconnect) {
            warn(error.what());
            mExitCode = EXIT_CONNECTION;
            mDone = true;
            return false;
        }
        warn(std::string(error.what()) + "; retrying in " + std::to_string(mBackoff) + " ms");
        sleepBackoff();
        return false;
    }
    warn("connected to " + target());
    mAssembler = Protocol::CFrameAssembler();
    mConnectedAt = now();
    mHeartbeat.reset(mConnectedAt);
    mFrameOnConnection = false;
    mSilenceWarned = false;
    return true;
}

void CMonitorSession::onConnectionLost(const std::string& reason) {
    mConnection.close();
    if (mAssembler.pending() > 0)
        warn("the connection ended in the middle of a frame at stream offset " +
             std::to_string(mAssembler.frameOffset()) + " (" +
             std::to_string(mAssembler.pending()) + " bytes dropped)");
    if (!mSettings.reconnect) {
        warn(reason);
        mExitCode = EXIT_CONNECTION;
        mDone = true;
        return;
    }
    if (mFrameOnConnection) mBackoff = kMinBackoffMs;
    warn(reason + "; reconnecting in " + std::to_string(mBackoff) + " ms");
    sleepBackoff();
}

void CMonitorSession::handleFrame(const Protocol::FrameRecord& frame,
                                  const Poco::Timestamp& receivedAt) {
    mFrameOnConnection = true;
    if (!mSettings.saveFile.empty() && !mSave.is_open()) openSaveFile();
    if (mSave.is_open()) {
        mSave.write(frame.raw.data(), static_cast<std::streamsize>(frame.raw.size()));
        mSave.flush();
        if (!mSave) {
            warn("cannot write " + mSettings.saveFile + ": write failed (disk full?)");
            mExitCode = EXIT_DATA;
            mDone = true;
        }
    }
    mStatistics.add(frame);
    if (isHeartbeatResponse(frame)) {
        const int64_t roundTrip = mHeartbeat.responseReceived(now());
        if (roundTrip > CHeartbeatTracker::kResponseTimeoutMs)
            warn("warning: heartbeat response took " + std::to_string(roundTrip) + " ms (limit " +
                 std::to_string(CHeartbeatTracker::kResponseTimeoutMs) + " ms)");
    }
    if (!mSettings.types.empty() && mSettings.types.count(frame.header.type()) == 0) return;
    CFrameFormatter::Context context;
    context.hasReceiveTime = true;
    context.receiveTime = receivedAt;
    mOut << (mSettings.json ? CFrameFormatter::jsonLine(frame, context)
                            : CFrameFormatter::textLine(frame, context))
         << std::endl;
    if (!mOut) mDone = true;  // nobody reads our output any more
    ++mPrinted;
    if (mSettings.count > 0 && mPrinted >= mSettings.count) mDone = true;
}

void CMonitorSession::serveConnection() {
    const int64_t current = now();
    if (mHeartbeat.requestDue(current)) {
        if (!mConnection.send(CHostConnection::heartbeatRequest(wallClockMs()))) {
            onConnectionLost("connection to " + target() + " lost while sending");
            return;
        }
        mHeartbeat.requestSent(current);
    }
    if (mHeartbeat.takeOverdue(current))
        warn("warning: no heartbeat response within " +
             std::to_string(CHeartbeatTracker::kResponseTimeoutMs) + " ms");
    if (!mFrameOnConnection && !mSilenceWarned && current - mConnectedAt >= kSilenceWarningMs) {
        mSilenceWarned = true;
        warn("connected to " + target() + " but nothing arrived within " +
             std::to_string(kSilenceWarningMs) + " ms (is another host connected?)");
    }
    int64_t wait = std::min<int64_t>(100, mHeartbeat.msUntilNextEvent(current));
    if (mSettings.durationSeconds > 0)
        wait = std::min<int64_t>(
            wait, std::max<int64_t>(0, static_cast<int64_t>(mSettings.durationSeconds * 1000.0) -
                                           (current - mStart)));
    std::string bytes;
    const CHostConnection::ReadResult result = mConnection.receive(bytes, static_cast<int>(wait));
    if (result == CHostConnection::kClosed) {
        onConnectionLost("connection to " + target() + " closed by the agent");
        return;
    }
    if (result != CHostConnection::kData) return;
    const Poco::Timestamp receivedAt;
    mAssembler.append(bytes.data(), bytes.size());
    Protocol::FrameRecord frame;
    while (!mDone) {
        const uint64_t offset = mAssembler.frameOffset();
        const Protocol::CFrameAssembler::Result next = mAssembler.next(frame);
        if (next == Protocol::CFrameAssembler::kNeedMore) break;
        if (next == Protocol::CFrameAssembler::kBadHeader) {
            warn("frame header at stream offset " + std::to_string(offset) +
                 " does not parse; skipped " + std::to_string(mAssembler.frameOffset() - offset) +
                 " bytes");
            continue;
        }
        handleFrame(frame, receivedAt);
    }
}

void CMonitorSession::printSummary() {
    const double elapsed = static_cast<double>(now() - mStart) / 1000.0;
    const CTrafficStatistics::Entry total = mStatistics.total();
    if (mSettings.json) {
        mErr << mStatistics.jsonReport(elapsed > 0 ? elapsed : 1e-3) << std::endl;
        return;
    }
    char line[160];
    std::snprintf(line, sizeof line, "summary: %llu frames, %llu bytes in %.1f s",
                  static_cast<unsigned long long>(total.count),
                  static_cast<unsigned long long>(total.bytes), elapsed);
    warn(line);
    if (total.count > 0) mErr << mStatistics.textReport(elapsed > 0 ? elapsed : 1e-3) << std::flush;
}

void CMonitorSession::openSaveFile() {
    // Opened on the first frame, so that a session that receives nothing leaves no file; the
    // file may have appeared since the start, hence the check again.
    COutputFile::checkFree(mSettings.saveFile, mSettings.overwriteSaveFile);
    mSave.open(mSettings.saveFile, std::ios::binary | std::ios::trunc);
    if (!mSave) throw CToolError::data("cannot create " + mSettings.saveFile);
    mSettings.overwriteSaveFile = true;  // it is this session's own file from now on
}

int CMonitorSession::run() {
    if (!mSettings.saveFile.empty())
        COutputFile::checkFree(mSettings.saveFile, mSettings.overwriteSaveFile);
    CStopSignal::install();
    mStart = now();
    while (!shouldStop()) {
        if (!mConnection.isOpen()) {
            if (!connect()) continue;
        }
        serveConnection();
    }
    mConnection.close();
    if (mSave.is_open()) mSave.close();
    printSummary();
    return mExitCode;
}

}  // namespace HostTool
}  // namespace TargetAgent
