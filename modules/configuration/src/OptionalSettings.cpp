/*
 * Turns the optional settings into text for reporting and splits the list of allowed TLS subjects
 * into entries. Values are taken from the fields ConfigProvider::readOptionalSettings fills or
 * leaves at their defaults, so the report shows what is in effect, not only what the document
 * gave.
 */
#include "OptionalSettings.h"

#include <Poco/StringTokenizer.h>

#include <cstdio>

namespace TargetAgent {
namespace Configuration {

namespace {
// Gives at least four digits, so 416 comes out as "0640", the notation parseFileMode accepts. The
// cast is there because %llo needs unsigned long long, which uint64_t need not be.
std::string octal(uint64_t mode) {
    char text[16];
    std::snprintf(text, sizeof(text), "%04llo", static_cast<unsigned long long>(mode));
    return text;
}

std::string onOff(bool on) { return on ? "on" : "off"; }
}  // namespace

// Keys and their order match readOptionalSettings; a new setting has to be added in both places.
// Numbers carry no unit, which only the field name tells. The three TLS switches are reported
// through methods, not from the raw fields.
std::vector<std::pair<std::string, std::string>> OptionalSettings::reportLines() const {
    return {
        {"Network.SendQueueLimit", std::to_string(sendQueueLimitMiB)},
        {"Network.MaxPayloadSize", std::to_string(maxPayloadSizeMiB)},
        {"Network.DeadHostTimeout", std::to_string(deadHostTimeoutSeconds)},
        {"Network.BindAddress", hostBindAddress},
        {"Network.SocketUnsentLimit", std::to_string(socketUnsentLimitKiB)},
        {"Network.MaxHosts", std::to_string(maxHosts)},
        {"Network.ObserverQueueLimit", std::to_string(observerQueueLimitMiB)},
        {"Network.ObserverMessagesToPlugins", onOff(observerMessagesToPlugins)},
        {"Recorder.bufferDirPath", bufferDirPath},
        {"Recorder.bufferSizeLimit", std::to_string(bufferSizeLimitMiB)},
        {"Recorder.totalSizeLimit", std::to_string(totalSizeLimitMiB)},
        {"Recorder.fileMode", octal(recordingFileMode)},
        {"Recorder.keepFreePercent", std::to_string(keepFreePercent)},
        {"Logging.FileArchives", std::to_string(fileArchives)},
        {"CommandAndControl.IdleTimeout", std::to_string(controlIdleTimeoutSeconds)},
        {"CommandAndControl.MaxClients", std::to_string(controlMaxClients)},
        {"CommandAndControl.BindAddress", controlBindAddress},
        {"Plugins.StopTimeout", std::to_string(pluginStopTimeoutSeconds)},
        {"Monitoring.HttpPort", std::to_string(monitoringHttpPort)},
        {"Monitoring.BindAddress", monitoringBindAddress},
        {"Tls.CertificateFile", tlsCertificateFile},
        {"Tls.PrivateKeyFile", tlsPrivateKeyFile},
        {"Tls.ClientCaFile", tlsClientCaFile},
        {"Tls.AllowedSubjects", tlsAllowedSubjects},
        {"Tls.HostPort", onOff(hostPortTls())},
        {"Tls.CommandAndControl", onOff(commandControlTls())},
        {"Tls.Metrics", onOff(metricsTls())},
        {"Tls.HandshakeTimeout", std::to_string(tlsHandshakeTimeoutSeconds)},
    };
}

// Splits at semicolons only, so a comma stays inside its entry: " CN=a,O=x ; ;CN=b" gives
// "CN=a,O=x" and "CN=b". Blank text gives an empty list.
std::vector<std::string> OptionalSettings::tlsAllowedSubjectList() const {
    std::vector<std::string> subjects;
    Poco::StringTokenizer entries(
        tlsAllowedSubjects, ";",
        Poco::StringTokenizer::TOK_TRIM | Poco::StringTokenizer::TOK_IGNORE_EMPTY);
    subjects.assign(entries.begin(), entries.end());
    return subjects;
}

}  // namespace Configuration
}  // namespace TargetAgent
