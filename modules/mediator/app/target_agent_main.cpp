#include "TargetAgentServer.h"

using TargetAgent::Mediator::TargetAgentServer;

int main(int argc, char** argv) {
    TargetAgentServer::blockTerminationSignals();
    TargetAgentServer server;
    const int exitCode = server.run(argc, argv);
    Poco::Util::ServerApplication::terminate();
    // Threads of the components may still run, so the process ends without destructors.
    TargetAgentServer::endProcess(exitCode);
}
