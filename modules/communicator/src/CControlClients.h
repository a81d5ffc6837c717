#ifndef TARGET_AGENT_COMMUNICATOR_C_CONTROL_CLIENTS_H
#define TARGET_AGENT_COMMUNICATOR_C_CONTROL_CLIENTS_H

#include <Poco/Timespan.h>

#include <cstddef>
#include <set>

namespace TargetAgent {
namespace Communicator {

class CCommanControlServer;

// The command-and-control clients being served, so that their number can be bounded and idle
// ones closed. Each handler is in it from the acceptor's add() until its destructor. Used on
// the reactor thread only.
class CControlClients {
public:
    CControlClients() = default;
    // Handlers still alive forget the list; they end with the reactor.
    ~CControlClients();
    CControlClients(const CControlClients&) = delete;
    CControlClients& operator=(const CControlClients&) = delete;

    void add(CCommanControlServer* client);
    void remove(CCommanControlServer* client);
    size_t size() const { return mClients.size(); }
    // Ends every client that has sent nothing for longer than `timeout`.
    void closeIdle(const Poco::Timespan& timeout);
    // Stops or resumes reading every client; clients added while paused start paused.
    void setReading(bool reading);
    bool reading() const { return mReading; }
    // Ends every TLS client still in its handshake after `timeout`.
    void closeStalledHandshakes(const Poco::Timespan& timeout);

private:
    std::set<CCommanControlServer*> mClients;
    bool mReading = true;
};

}  // namespace Communicator
}  // namespace TargetAgent

#endif
