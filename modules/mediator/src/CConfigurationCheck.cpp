#include "CConfigurationCheck.h"

#include <Poco/Exception.h>
#include <Poco/Net/SocketAddress.h>

#include <set>
#include <utility>
#include <vector>

#include "CConfigurationReport.h"
#include "CListenAddress.h"
#include "CLogger.h"
#include "CPluginLibraryProbe.h"
#include "CTlsFileCheck.h"
#include "ConfigProvider.h"

namespace TargetAgent {
namespace Mediator {

namespace {
// A bind address the ports do not take: the agent would keep that port closed.
void addBindAddressProblem(const std::string& key, const std::string& text, const std::string& port,
                           std::vector<Configuration::ConfigProblem>& problems) {
    Poco::Net::SocketAddress address;
    if (!Communicator::CListenAddress::resolve(text, 0, address))
        problems.push_back(
            {key, "'" + text + "' is not an IP address, " + port + " would stay closed"});
}

// Plugins whose library would not load, or has no factory; their names go to `unloadable`.
void addPluginProblems(const Configuration::ConfigProvider& config,
                       std::vector<Configuration::ConfigProblem>& problems,
                       std::set<std::string>& unloadable) {
    for (const Configuration::PluginConfigItem& plugin : config.Plugins()) {
        if (plugin.mLibraryPath.empty()) continue;  // reported as missing already
        const std::string problem =
            PluginManagement::CPluginLibraryProbe::problemOf(plugin.mLibraryPath);
        if (problem.empty()) continue;
        problems.push_back({"Plugin." + plugin.mName, problem});
        unloadable.insert(plugin.mName);
    }
}

// The TLS files the listeners would use, and TLS settings that would be ignored.
void addTlsProblems(const Configuration::OptionalSettings& settings,
                    std::vector<Configuration::ConfigProblem>& problems) {
    if (!settings.tlsConfigured()) {
        if (!settings.tlsPrivateKeyFile.empty() || !settings.tlsClientCaFile.empty())
            problems.push_back(
                {"Tls.CertificateFile", "not set, so TLS is off although other Tls keys are set"});
        return;
    }
    if (!settings.tlsAllowedSubjects.empty() && settings.tlsClientCaFile.empty())
        problems.push_back({"Tls.AllowedSubjects",
                            "has no effect without Tls.ClientCaFile (no client certificates are "
                            "asked for)"});
    const Tls::ServerCredentials credentials{settings.tlsCertificateFile,
                                             settings.tlsPrivateKeyFile, settings.tlsClientCaFile,
                                             settings.tlsAllowedSubjectList()};
    for (const auto& problem : Tls::CTlsFileCheck::check(
             credentials, {"Tls.CertificateFile", "Tls.PrivateKeyFile", "Tls.ClientCaFile"}))
        problems.push_back({problem.first, problem.second});
}

// Problems the reading itself accepts but the agent then ignores or replaces.
void addValueProblems(const Configuration::ConfigProvider& config,
                      std::vector<Configuration::ConfigProblem>& problems) {
    if (!config.mLoggingLevel.empty() && !logger::CLogger::isLevelName(config.mLoggingLevel))
        problems.push_back({"Logging.LoggingLevel", "unknown level \"" + config.mLoggingLevel +
                                                        "\", PRIO_INFORMATION is used"});
    const Configuration::OptionalSettings& settings = config.settings();
    addBindAddressProblem("Network.BindAddress", settings.hostBindAddress, "the host port",
                          problems);
    addBindAddressProblem("CommandAndControl.BindAddress", settings.controlBindAddress, "port 1235",
                          problems);
    addTlsProblems(settings, problems);
}
}  // namespace

CConfigurationCheck::CConfigurationCheck(std::string configurationFile)
    : mConfigurationFile(std::move(configurationFile)) {}

bool CConfigurationCheck::run(std::ostream& out) const {
    Configuration::ConfigProvider config;
    config.setConfigurationFile(mConfigurationFile);
    // Values that do not parse are listed with the other problems, not printed on their own.
    config.setConsoleReports(false);
    try {
        config.load();
    } catch (Poco::Exception&) {
        // The values up to the first problem stay, as in the agent; the problems follow.
    }
    std::set<std::string> unloadable;
    const std::vector<Configuration::ConfigProblem> problems =
        config.findProblems([&](const Configuration::ConfigProvider& everyKey,
                                std::vector<Configuration::ConfigProblem>& found) {
            addValueProblems(everyKey, found);
            addPluginProblems(everyKey, found, unloadable);
        });
    for (const CConfigurationReport::Line& line : CConfigurationReport::lines(config, unloadable))
        out << line.text << "\n";
    for (const Configuration::ConfigProblem& problem : problems)
        out << "problem: " << problem.key << ": " << problem.text << "\n";
    out << "configuration " << config.configurationFile();
    if (problems.empty())
        out << " is sound\n";
    else
        out << " has " << problems.size() << (problems.size() == 1 ? " problem\n" : " problems\n");
    out.flush();
    return problems.empty();
}

}  // namespace Mediator
}  // namespace TargetAgent
