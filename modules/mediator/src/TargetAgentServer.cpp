/*
 * Ties the agent's life to Poco's server application: initialize() loads the configuration, main()
 * starts the runtime singleton, blocks until the process is asked to end, and then shuts the same
 * singleton down. Progress and errors of these phases go to standard output.
 */
#include "TargetAgentServer.h"

#include <Poco/Exception.h>
#include <pthread.h>

#include <iostream>

#include "CTargetAgentRuntime.h"
#include "ProtocolMessage.h"

namespace TargetAgent {
namespace Mediator {

// Placeholder: the options and console lines land with the foundation work.
TargetAgentServer::TargetAgentServer() : mInfoRequested(false) {}
TargetAgentServer::~TargetAgentServer() {}

void TargetAgentServer::initialize(Poco::Util::Application& self) {
    // Loaded before the base class initializes the registered subsystems, so that they find the
    // configuration properties in place.
    loadConfiguration();
    Poco::Util::ServerApplication::initialize(self);
}

void TargetAgentServer::uninitialize() { Poco::Util::ServerApplication::uninitialize(); }

void TargetAgentServer::defineOptions(Poco::Util::OptionSet& options) {
    Poco::Util::ServerApplication::defineOptions(options);
}

void TargetAgentServer::handleHelp(const std::string&, const std::string&) {}
void TargetAgentServer::handleVersion(const std::string&, const std::string&) {}
void TargetAgentServer::handleRevision(const std::string&, const std::string&) {}

int TargetAgentServer::main(const std::vector<std::string>&) {
    // Linux limits a thread name to 15 characters plus the terminating null; this one has exactly
    // 15, and a longer one would be refused.
    pthread_setname_np(pthread_self(), "ZelkTargetAgent");
    if (mInfoRequested) return 0;
    try {
        std::cout << "Target Agent->Zelk Protocol Version\t" << PROTOCOL_VERSION_TOKEN << "\t"
                  << std::endl;
        CTargetAgentRuntime::getUniqueInstance()->run();
    } catch (Poco::Exception& e) {
        // A Poco exception from run() does not end the process: it still waits for termination and
        // goes through shutdown().
        std::cout << "main::" << __LINE__ << "::Exception" << e.displayText() << " " << e.what()
                  << std::endl;
    }
    waitForTerminationRequest();
    std::cout << "Target Agent Begin Shutdown Phase" << std::endl;
    CTargetAgentRuntime::getUniqueInstance()->shutdown();
    std::cout << "Target Agent End Shutdown Phase" << std::endl;
    return 0;
}

}  // namespace Mediator
}  // namespace TargetAgent
