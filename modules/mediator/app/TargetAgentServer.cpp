#include "TargetAgentServer.h"

#include <Poco/Exception.h>
#include <Poco/Path.h>
#include <Poco/Util/HelpFormatter.h>
#include <Poco/Util/Option.h>
#include <Poco/Util/OptionCallback.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <iostream>

#include "CConfigurationCheck.h"
#include "CConsoleOutput.h"
#include "CLogger.h"
#include "CTargetAgentRuntime.h"
#include "LogWriter.h"
#include "ProtocolMessage.h"

namespace TargetAgent {
namespace Mediator {

namespace {
// The console reports a failed start-up with this handler line; readers of the console output
// match on it, so it stays fixed.
const int kMainHandlerLine = 105;
}  // namespace

TargetAgentServer::TargetAgentServer()
    : mInfoRequested(false), mStartDirectory(Poco::Path::current()) {}
TargetAgentServer::~TargetAgentServer() {}

void TargetAgentServer::blockTerminationSignals() {
    // The framework's own termination request after the run (a signal to this process) then
    // stays pending instead of killing the process while it ends.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGQUIT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void TargetAgentServer::endProcess(int exitCode) {
    // Every wait here is bounded: standard output or error may be a pipe nobody reads, and a
    // plugin's thread may hold a stream's lock while it is blocked writing to it.
    logger::CConsoleOutput::flush(stdout);
    logger::CLogger::drainOutputs();
    logger::CConsoleOutput::flush(stdout);
    ::_exit(exitCode);
}

void TargetAgentServer::initialize(Poco::Util::Application& self) {
    returnToStartDirectory();
    loadConfiguration();
    Poco::Util::ServerApplication::initialize(self);
}

void TargetAgentServer::returnToStartDirectory() const {
    if (!config().getBool("application.runAsDaemon", false)) return;
    if (::chdir(mStartDirectory.c_str()) != 0)
        throw Poco::SystemException("cannot change back to the start directory", mStartDirectory);
}

void TargetAgentServer::uninitialize() { Poco::Util::ServerApplication::uninitialize(); }

void TargetAgentServer::defineOptions(Poco::Util::OptionSet& options) {
    Poco::Util::ServerApplication::defineOptions(options);
    addConfigurationOptions(options);
    addInfoOption(options, "help", "h", "display argument help information",
                  &TargetAgentServer::handleHelp);
    addInfoOption(options, "prot_version", "p", "display protocol version information",
                  &TargetAgentServer::handleRevision);
    addInfoOption(options, "version", "v", "display version information",
                  &TargetAgentServer::handleVersion);
}

void TargetAgentServer::addInfoOption(Poco::Util::OptionSet& options, const std::string& fullName,
                                      const std::string& shortName, const std::string& description,
                                      void (TargetAgentServer::*handler)(const std::string&,
                                                                         const std::string&)) {
    options.addOption(Poco::Util::Option(fullName, shortName, description)
                          .required(false)
                          .repeatable(false)
                          .callback(Poco::Util::OptionCallback<TargetAgentServer>(this, handler)));
}

void TargetAgentServer::addConfigurationOptions(Poco::Util::OptionSet& options) {
    options.addOption(
        Poco::Util::Option("config", "",
                           "read the configuration from PATH instead of ./conf.xml (the only "
                           "way to name the file: any other argument is an error)")
            .required(false)
            .repeatable(false)
            .argument("PATH")
            .callback(Poco::Util::OptionCallback<TargetAgentServer>(
                this, &TargetAgentServer::handleConfig)));
    options.addOption(
        Poco::Util::Option("check-config", "",
                           "check the configuration (./conf.xml, or the file of --config=PATH): "
                           "print its report and every problem, exit with 0 when it is sound, "
                           "start nothing")
            .required(false)
            .repeatable(false)
            .callback(Poco::Util::OptionCallback<TargetAgentServer>(
                this, &TargetAgentServer::handleCheckConfig)));
}

void TargetAgentServer::handleConfig(const std::string&, const std::string& value) {
    mConfigurationFile = value;
}

void TargetAgentServer::handleCheckConfig(const std::string&, const std::string&) {
    mCheckRequested = true;
}

void TargetAgentServer::handleHelp(const std::string&, const std::string&) {
    Poco::Util::HelpFormatter helpFormatter(options());
    helpFormatter.setCommand(commandName());
    helpFormatter.setUsage("OPTIONS");
    helpFormatter.setHeader("Target Agent Server Application");
    helpFormatter.format(std::cout);
    std::cout.flush();
    finishInfoOption();
}

void TargetAgentServer::handleVersion(const std::string&, const std::string&) {
    std::cout << "Target Agent Version\t\t" << AGENT_VERSION_STRING << "\t" << std::endl;
    finishInfoOption();
}

void TargetAgentServer::handleRevision(const std::string&, const std::string&) {
    std::cout << "Target Agent->Zelk Protocol Version\t\t" << PROTOCOL_VERSION_TOKEN << "\t"
              << std::endl;
    finishInfoOption();
}

// Only the first informational option takes effect.
void TargetAgentServer::finishInfoOption() {
    stopOptionsProcessing();
    mInfoRequested = true;
}

void TargetAgentServer::reportStartupFailure(const std::string& text) {
    std::cout << "main::" << kMainHandlerLine << "::Exception" << text << std::endl;
}

bool TargetAgentServer::refuseArguments(const std::vector<std::string>& args) const {
    if (args.empty()) return false;
    // "--check-config /etc/target-agent/conf.xml" would otherwise check ./conf.xml, and
    // "--config a.xml b.xml" read a.xml only, without a word.
    std::cerr << commandName() << ": unexpected argument '" << args.front()
              << "': the configuration file is given as --config=FILE\n"
              << "usage: " << commandName() << " OPTIONS (" << commandName()
              << " --help lists them)" << std::endl;
    return true;
}

void TargetAgentServer::handleOption(const std::string& name, const std::string& value) {
    // The framework writes the file relative to the directory of this moment (in daemon mode
    // already "/"), and only registers it for a deletion that the process's end skips.
    if (name == "pidfile") mPidFile = Poco::Path(value).absolute().toString();
    Poco::Util::ServerApplication::handleOption(name, value);
}

void TargetAgentServer::announce(const std::string& line) {
    logger::CConsoleOutput::printLine(line);
    logger::LogWriter::log(logger::LoggerId::RuntimeComponent, Poco::Message::PRIO_INFORMATION,
                           line);
}

int TargetAgentServer::main(const std::vector<std::string>& args) {
    pthread_setname_np(pthread_self(), "ZelkTargetAgent");
    const int exitCode = runMain(args);
    if (!mPidFile.empty()) ::unlink(mPidFile.c_str());
    return exitCode;
}

int TargetAgentServer::runMain(const std::vector<std::string>& args) {
    if (mInfoRequested) return 0;
    if (refuseArguments(args)) return EXIT_CONFIG;
    if (mCheckRequested)
        return CConfigurationCheck(mConfigurationFile).run(std::cout) ? EXIT_OK : EXIT_CONFIG;
    CTargetAgentRuntime::getUniqueInstance()->setConfigurationFile(mConfigurationFile);
    try {
        std::cout << "Target Agent->Zelk Protocol Version\t" << PROTOCOL_VERSION_TOKEN << "\t"
                  << std::endl;
        CTargetAgentRuntime::getUniqueInstance()->run();
    } catch (Poco::Exception& exception) {
        // The agent stays up with what was built and still shuts down on request.
        reportStartupFailure(exception.displayText() + " " + exception.what());
    } catch (std::exception& exception) {
        // A file stream failure, for instance from a recorder that cannot open its file.
        reportStartupFailure(exception.what());
    } catch (...) {
        reportStartupFailure("of unknown type");
    }
    waitForTerminationRequest();
    announce("Target Agent Begin Shutdown Phase");
    CTargetAgentRuntime::getUniqueInstance()->shutdown();
    announce("Target Agent End Shutdown Phase");
    return 0;
}

}  // namespace Mediator
}  // namespace TargetAgent
