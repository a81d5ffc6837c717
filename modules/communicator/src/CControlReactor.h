#ifndef TARGET_AGENT_COMMUNICATOR_C_CONTROL_REACTOR_H
#define TARGET_AGENT_COMMUNICATOR_C_CONTROL_REACTOR_H

#include <Poco/Net/SocketReactor.h>

#include <functional>

namespace TargetAgent {
namespace Communicator {

// The reactor of the command-and-control port: a SocketReactor that runs a function on its
// own thread once in every round of its loop, whether sockets were ready, none was (the
// reactor's time-out) or none is registered at all. Time-outs kept there (idle clients, a
// pause in accepting) are kept even while other clients keep the reactor busy. Its thread is
// not a Poco thread: a reactor with no socket at all, which sleeps through Poco's thread,
// would fail at once on every round. The acceptor keeps the listening socket registered
// throughout.
class CControlReactor : public Poco::Net::SocketReactor {
public:
    // Set while the reactor does not run.
    void setRoundHandler(std::function<void()> handler) { mRoundHandler = std::move(handler); }

protected:
    void onTimeout() override;
    void onIdle() override;
    void onBusy() override;

private:
    void runRoundHandler();

    std::function<void()> mRoundHandler;
};

}  // namespace Communicator
}  // namespace TargetAgent

#endif
