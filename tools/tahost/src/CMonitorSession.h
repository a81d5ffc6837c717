#ifndef TARGET_AGENT_HOST_TOOL_C_MONITOR_SESSION_H
#define TARGET_AGENT_HOST_TOOL_C_MONITOR_SESSION_H

#include <cstdint>
#include <fstream>
#include <memory>
#include <ostream>
#include <set>
#include <string>

#include "CFrameAssembler.h"
#include "CHeartbeatTracker.h"
#include "CHostConnection.h"
#include "CTrafficStatistics.h"

namespace TargetAgent {
namespace HostTool {

// Plays the host: connects to the agent, prints every frame, keeps the heartbeat going,
// reconnects when the agent goes away, and stops on request, after a count or a duration.
class CMonitorSession {
public:
    struct Settings {
        std::string host = "127.0.0.1";
        unsigned short port = 1234;
        bool json = false;
        std::set<int> types;             // empty: all
        std::string saveFile;            // empty: none
        bool overwriteSaveFile = false;  // --force: an existing saveFile is replaced
        uint64_t count = 0;              // 0: no limit
        double durationSeconds = 0;      // 0: no limit
        bool reconnect = true;
        std::shared_ptr<Tls::CTlsContext> tls;  // null: plain TCP
    };

    static constexpr int64_t kMinBackoffMs = 250;
    static constexpr int64_t kMaxBackoffMs = 4000;
    static constexpr int kConnectTimeoutMs = 2000;
    // The kernel's listen backlog accepts a connection while the agent still serves another
    // host; the agent serves us once it sends the calibration. With --no-reconnect, a peer
    // that sends none within this time is not an agent that serves us.
    static constexpr int64_t kServeTimeoutMs = 10000;

    CMonitorSession(const Settings& settings, std::ostream& out, std::ostream& err);

    // Runs until stopped; returns the exit code.
    int run();

private:
    bool connect();
    void onConnectionLost(const std::string& reason);
    void serveConnection();
    void keepHeartbeat(int64_t current);
    void onServed(const Protocol::FrameRecord& first);
    void handleFrame(const Protocol::FrameRecord& frame, const Poco::Timestamp& receivedAt);
    void openSaveFile();
    void sleepBackoff();
    void printSummary();
    void reportNoSession();
    bool shouldStop() const;
    int64_t now() const;
    std::string target() const;
    void warn(const std::string& message);

    Settings mSettings;
    std::ostream& mOut;
    std::ostream& mErr;
    std::ofstream mSave;
    CHostConnection mConnection;
    Protocol::CFrameAssembler mAssembler;
    CHeartbeatTracker mHeartbeat;
    CTrafficStatistics mStatistics;
    int64_t mStart = 0;
    int64_t mConnectedAt = 0;
    int64_t mBackoff = kMinBackoffMs;
    bool mFrameOnConnection = false;  // the agent serves this connection
    bool mEverConnected = false;
    bool mEverServed = false;
    uint64_t mPrinted = 0;
    bool mDone = false;
    int mExitCode = 0;
};

}  // namespace HostTool
}  // namespace TargetAgent

#endif
