#ifndef TARGET_AGENT_MEDIATOR_TARGET_AGENT_SERVER_H
#define TARGET_AGENT_MEDIATOR_TARGET_AGENT_SERVER_H

#include <Poco/Util/OptionSet.h>
#include <Poco/Util/ServerApplication.h>

#include <string>
#include <vector>

#include "TargetAgentVersion.h"

namespace TargetAgent {
namespace Mediator {

// The process shell: command-line options, start-up, wait for termination, shutdown.
class TargetAgentServer : public Poco::Util::ServerApplication {
public:
    TargetAgentServer();
    ~TargetAgentServer() override;

    // Blocks the termination signals in the calling thread and so in every thread started from
    // it later; only the main thread's wait for a termination request takes them. Call first
    // thing in the process, before any thread exists.
    static void blockTerminationSignals();

    // Flushes the console and the logging chain and ends the process with exitCode, without
    // running destructors: components of other threads (event loop, accept loop, reactors,
    // plugin threads) may still run and must not see their objects torn down under them.
    [[noreturn]] static void endProcess(int exitCode);

protected:
    void initialize(Poco::Util::Application& self) override;
    void uninitialize() override;
    void defineOptions(Poco::Util::OptionSet& options) override;
    int main(const std::vector<std::string>& args) override;
    // Notes the framework's --pidfile as it is handled, to remove the file at the end.
    void handleOption(const std::string& name, const std::string& value) override;

private:
    void handleHelp(const std::string& name, const std::string& value);
    void handleVersion(const std::string& name, const std::string& value);
    void handleRevision(const std::string& name, const std::string& value);
    void addInfoOption(Poco::Util::OptionSet& options, const std::string& fullName,
                       const std::string& shortName, const std::string& description,
                       void (TargetAgentServer::*handler)(const std::string&, const std::string&));
    void finishInfoOption();
    void handleConfig(const std::string& name, const std::string& value);
    void handleCheckConfig(const std::string& name, const std::string& value);
    void addConfigurationOptions(Poco::Util::OptionSet& options);
    // Arguments that are not options are refused with the usage line (on standard error): the
    // configuration file is named only with --config.
    bool refuseArguments(const std::vector<std::string>& args) const;
    // The run of main() after the thread is named; main() removes the pid file when it ends.
    int runMain(const std::vector<std::string>& args);
    // Writes a line of the shutdown to the console and to the log (every channel).
    static void announce(const std::string& line);
    // Writes the console line of a start-up that failed with `text`.
    static void reportStartupFailure(const std::string& text);
    // The framework's daemon mode changes to "/"; the agent goes back to where it was started,
    // so that conf.xml and the relative paths of the configuration are found as without it.
    void returnToStartDirectory() const;

    bool mInfoRequested;
    bool mCheckRequested = false;
    // From `--config`; empty for conf.xml of the working directory.
    std::string mConfigurationFile;
    // The working directory at process start, before the framework may change it.
    std::string mStartDirectory;
    // The pid file the framework wrote (--pidfile), as a full path; empty without one.
    std::string mPidFile;
};

}  // namespace Mediator
}  // namespace TargetAgent

#endif
