/*
 * Runs the agent as a Poco server application until it ends.
 */
#include "TargetAgentServer.h"

int main(int argc, char** argv) {
    TargetAgent::Mediator::TargetAgentServer server;
    server.run(argc, argv);
    Poco::Util::ServerApplication::terminate();
    return 0;
}
