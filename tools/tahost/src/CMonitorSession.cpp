/*
 * Runs the monitor as a single-threaded loop that makes one step at a time: connect if there is no
 * connection, otherwise keep the heartbeat and wait briefly for bytes. Received bytes go into the
 * frame assembler, and each whole frame passes through handleFrame() to the save file, the
 * statistics, the heartbeat check and the output. Steps end the loop by setting mDone, with
 * mExitCode if something failed; shouldStop() adds the stop signal and the duration. A connection
 * counts as served from its first frame, which starts the heartbeat.
 */
#include "CMonitorSession.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "CFrameFormatter.h"
#include "CJsonWriter.h"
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
    // Looking at the type first spares every other frame the decoding of its payload.
    if (frame.header.type() != Protocol::CommonDefinitions::MSG_TYPE_PROT_HANDLER_CTRL)
        return false;
    const CPayloadDecoder::Decoded decoded =
        CPayloadDecoder::decode(frame.header.type(), frame.payload);
    return decoded.kind == CPayloadDecoder::kControl &&
           decoded.control.id == Protocol::Ctrl::CTRL_HEARTBEAT_RESPONSE;
}

// Wall-clock time for the timestamp inside a request. The steady clock behind now() has an
// arbitrary starting point, so its values would mean nothing to the agent.
int64_t wallClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}
}  // namespace

CMonitorSession::CMonitorSession(const Settings& settings, std::ostream& out, std::ostream& err)
    : mSettings(settings), mOut(out), mErr(err) {}

// The steady clock keeps durations, back-off and heartbeat times right when the system time is
// changed during a run.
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

// Sleeps in slices of at most 50 ms so that a stop request or the end of the duration cuts the
// wait short. Doubling afterwards gives waits of 250, 500, 1000, 2000 and then 4000 ms for as long
// as attempts fail.
void CMonitorSession::sleepBackoff() {
    const int64_t until = now() + mBackoff;
    while (!shouldStop() && now() < until)
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::min<int64_t>(50, until - now())));
    mBackoff = std::min(mBackoff * 2, kMaxBackoffMs);
}

// False means no connection, either because the session is done or because the back-off has just
// been slept through. The caller simply goes round its loop again, which tells the two apart.
bool CMonitorSession::connect() {
    try {
        mConnection.useTls(mSettings.tls);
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
    warn("connected to " + target() + ", waiting for the agent to serve");
    // A new connection is a new byte stream. The rest of a frame cut off on the old one would
    // otherwise be joined to the first bytes of this one.
    mAssembler = Protocol::CFrameAssembler();
    mConnectedAt = now();
    mHeartbeat.reset(mConnectedAt);
    mFrameOnConnection = false;
    mEverConnected = true;
    return true;
}

void CMonitorSession::onConnectionLost(const std::string& reason) {
    mConnection.close();
    // The assembler still holds the old stream here, since it is replaced in connect() and not on
    // closing.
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
    // Only a connection that delivered a frame resets the back-off. A peer that accepts and closes
    // at once keeps being retried at growing intervals.
    if (mFrameOnConnection) mBackoff = kMinBackoffMs;
    warn(reason + "; reconnecting in " + std::to_string(mBackoff) + " ms");
    sleepBackoff();
}

// Called for the first frame of each connection, whatever its type; a first frame other than the
// calibration is merely mentioned in the message.
void CMonitorSession::onServed(const Protocol::FrameRecord& first) {
    mFrameOnConnection = true;
    mEverServed = true;
    // Opens a new stretch in the statistics, so that the gap since the previous connection does
    // not lower the rates.
    mStatistics.beginSession();
    const int64_t current = now();
    mHeartbeat.reset(current);  // the first request goes out at once
    warn("the agent at " + target() + " serves this host (after " +
         std::to_string(current - mConnectedAt) + " ms)" +
         (first.header.type() == Protocol::CommonDefinitions::MSG_TYPE_CHRONO_CALIBRATION
              ? ""
              : "; its first frame is no calibration message"));
}

// Saving, statistics and the heartbeat check come before the type filter, so --types narrows just
// what is printed: the recording and the summary still cover all frames.
void CMonitorSession::handleFrame(const Protocol::FrameRecord& frame,
                                  const Poco::Timestamp& receivedAt) {
    if (!mFrameOnConnection) onServed(frame);
    if (!mSettings.saveFile.empty() && !mSave.is_open()) openSaveFile();
    if (mSave.is_open()) {
        mSave.write(frame.raw.data(), static_cast<std::streamsize>(frame.raw.size()));
        // Flushing per frame hands each one to the system at once, and makes a full disk show up
        // in the check below instead of at the end.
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
    // Counts printed frames, not received ones: with --types 2 --count 5 the session ends after
    // the fifth frame of type 2, however many others came between.
    ++mPrinted;
    if (mSettings.count > 0 && mPrinted >= mSettings.count) mDone = true;
}

// May close the connection and sleep through a back-off when sending fails, so the caller has to
// check isOpen() before it goes on.
void CMonitorSession::keepHeartbeat(int64_t current) {
    if (mHeartbeat.requestDue(current)) {
        if (!mConnection.send(CHostConnection::heartbeatRequest(wallClockMs()))) {
            onConnectionLost("connection to " + target() + " lost while sending");
            return;
        }
        // Recorded after the send succeeded, so a request that never left is not waited for.
        mHeartbeat.requestSent(current);
    }
    if (mHeartbeat.takeOverdue(current))
        warn("warning: no heartbeat response within " +
             std::to_string(CHeartbeatTracker::kResponseTimeoutMs) + " ms");
}

void CMonitorSession::serveConnection() {
    const int64_t current = now();
    // Until the agent serves, a request would only wait in the socket with the answer due
    // long after: the heartbeat starts with the calibration.
    if (mFrameOnConnection) {
        // The value of current was taken before this call, which is fine for the wait below
        // because a failed send, the path that sleeps, returns first.
        keepHeartbeat(current);
        if (!mConnection.isOpen()) return;
    } else if (!mSettings.reconnect && current - mConnectedAt >= kServeTimeoutMs) {
        warn(target() + " accepted the connection but sent no calibration within " +
             std::to_string(kServeTimeoutMs) + " ms (is another host connected?)");
        mExitCode = EXIT_CONNECTION;
        mDone = true;
        return;
    }
    // Waiting 100 ms at most bounds how long a stop request goes unnoticed. Once the heartbeat
    // runs, its next event can shorten the wait further.
    int64_t wait =
        mFrameOnConnection ? std::min<int64_t>(100, mHeartbeat.msUntilNextEvent(current)) : 100;
    // Trims the last wait to the time left: with a duration of 5 s and 4970 ms gone, 30 ms remain.
    // The lower bound of 0 covers a deadline that passed since the loop checked it.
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
    // Takes the current time once, so all frames completed by this read show the same receive
    // time.
    const Poco::Timestamp receivedAt;
    mAssembler.append(bytes.data(), bytes.size());
    Protocol::FrameRecord frame;
    // One read may complete several frames or none. Testing mDone each time stops at the limit:
    // with --count 3 and five frames buffered, two stay unprinted.
    while (!mDone) {
        // Read before next() moves it on, since the difference afterwards is the number of bytes
        // skipped over a bad header.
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
    // Covers the whole run, including failed attempts and back-off, unlike the rates in the
    // report.
    const double elapsed = static_cast<double>(now() - mStart) / 1000.0;
    const CTrafficStatistics::Entry total = mStatistics.total();
    if (mSettings.json) {
        CJsonWriter summary;
        mStatistics.addJsonFields(summary);
        // Seconds to the millisecond, as people and spreadsheets read them (no 1e-05).
        summary.fixed("elapsedSeconds", elapsed, 3);
        // The summary goes to the error stream in JSON mode too, which leaves nothing but frames
        // on the output.
        mErr << summary.str() << std::endl;
        return;
    }
    char line[160];
    std::snprintf(line, sizeof line, "summary: %llu frames, %llu bytes in %.1f s",
                  static_cast<unsigned long long>(total.count),
                  static_cast<unsigned long long>(total.bytes), elapsed);
    warn(line);
    if (total.count > 0) mErr << mStatistics.textReport() << std::flush;
}

void CMonitorSession::reportNoSession() {
    // Reaching the agent's backlog without being served is told apart from never connecting, as
    // the first usually means that another host holds the agent.
    warn((mEverConnected ? "the agent at " + target() + " did not serve this host"
                         : "could not reach the agent at " + target()) +
         " within --duration");
    mExitCode = EXIT_CONNECTION;
}

void CMonitorSession::openSaveFile() {
    // Opened on the first frame, so that a session that receives nothing leaves no file; the
    // file may have appeared since the start, hence the check again.
    COutputFile::checkFree(mSettings.saveFile, mSettings.overwriteSaveFile);
    // The stream stays open across reconnects, so one recording holds the frames of all
    // connections in this run.
    COutputFile::open(mSave, mSettings.saveFile);
    mSettings.overwriteSaveFile = true;  // it is this session's own file from now on
}

// The save file is checked before connecting, so an existing file is reported at once and not when
// the first frame arrives. The start time must be set before the loop, because shouldStop()
// measures the duration from it.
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
    // The loop ended by itself only when the duration was over.
    const bool durationOver = !mDone && !CStopSignal::requested();
    mConnection.close();
    if (mSave.is_open()) mSave.close();
    // A duration that ends unserved is a connection error with or without reconnecting. Stopping
    // by signal does not count as one, so the exit code then stays as it was.
    if (durationOver && !mEverServed) reportNoSession();
    printSummary();
    return mExitCode;
}

}  // namespace HostTool
}  // namespace TargetAgent
