/*
 * Declares the Poco application object that hosts the agent. Poco drives it through the protected
 * overrides: defineOptions() while the command line is processed, then initialize(), main() and
 * uninitialize() in that order.
 */
#ifndef TARGET_AGENT_MEDIATOR_TARGET_AGENT_SERVER_H
#define TARGET_AGENT_MEDIATOR_TARGET_AGENT_SERVER_H

#include <Poco/Util/OptionSet.h>
#include <Poco/Util/ServerApplication.h>

#include <string>
#include <vector>

namespace TargetAgent {

const char* const AGENT_VERSION_STRING = "Tavelmorian-v0.9.0";

namespace Mediator {

// The process shell: command-line options, start-up, wait for termination, shutdown.
class TargetAgentServer : public Poco::Util::ServerApplication {
public:
    TargetAgentServer();
    ~TargetAgentServer() override;

protected:
    void initialize(Poco::Util::Application& self) override;
    void uninitialize() override;
    void defineOptions(Poco::Util::OptionSet& options) override;
    int main(const std::vector<std::string>& args) override;

private:
    void handleHelp(const std::string& name, const std::string& value);
    void handleVersion(const std::string& name, const std::string& value);
    void handleRevision(const std::string& name, const std::string& value);

    // While this is true, main() returns 0 at once, without starting the runtime or waiting for
    // termination.
    bool mInfoRequested;
};

}  // namespace Mediator
}  // namespace TargetAgent

#endif
