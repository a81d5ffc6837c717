#ifndef TARGET_AGENT_CONFIGURATION_OPTIONAL_SETTINGS_H
#define TARGET_AGENT_CONFIGURATION_OPTIONAL_SETTINGS_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace TargetAgent {
namespace Configuration {

// The settings beyond the agent's original keys. Each one may be left out of conf.xml: a
// missing key keeps the default below, and a value that does not parse is reported and keeps
// it too, without ending the reading. Sizes are given in MiB (the socket's in KiB), durations
// in seconds.
struct OptionalSettings {
    static constexpr uint64_t kMiB = 1024 * 1024;

    // Network
    uint64_t sendQueueLimitMiB = 64;        // frames waiting for the host; 0: no limit
    uint64_t maxPayloadSizeMiB = 64;        // largest payload a host frame may announce
    uint64_t deadHostTimeoutSeconds = 30;   // silent host given up after this; 0: never
    std::string hostBindAddress;            // empty: every address
    uint64_t socketUnsentLimitKiB = 64;     // unsent data the kernel keeps; 0: the system's own
    uint64_t maxHosts = 1;                  // hosts served at once: a primary and observers
    uint64_t observerQueueLimitMiB = 16;    // frames waiting for one observer host
    bool observerMessagesToPlugins = true;  // off: observers only watch (and get heartbeats)

    // Recorder
    std::string bufferDirPath;          // empty: the system temp directory, not kept
    uint64_t bufferSizeLimitMiB = 0;    // buffering backlog on disk; 0: no limit
    uint64_t totalSizeLimitMiB = 0;     // all recording files of the prefix; 0: no limit
    uint64_t recordingFileMode = 0640;  // mode of new recording files (octal in conf.xml)
    uint64_t keepFreePercent = 5;       // buffer and recordings stop short of this; 0: off

    // Logging
    uint64_t fileArchives = 0;  // rotated ta.log archives kept; 0: every one

    // Command and control
    uint64_t controlIdleTimeoutSeconds = 300;  // idle clients closed after this; 0: never
    uint64_t controlMaxClients = 64;
    std::string controlBindAddress;  // empty: every address

    // Plugins
    uint64_t pluginStopTimeoutSeconds = 10;  // the shutdown goes on without a plugin after it

    // Monitoring
    uint64_t monitoringHttpPort = 0;  // 0: no health and metrics server
    std::string monitoringBindAddress = "127.0.0.1";

    // TLS: off while no certificate is set; then on for every listener not switched off.
    std::string tlsCertificateFile;  // PEM: the agent's certificate and its chain
    std::string tlsPrivateKeyFile;   // PEM
    std::string tlsClientCaFile;     // set: clients must show a certificate this CA signed
    std::string tlsAllowedSubjects;  // ';'-separated subjects or common names; empty: any
    bool tlsHostPort = true;
    bool tlsCommandControl = true;
    bool tlsMetrics = true;
    uint64_t tlsHandshakeTimeoutSeconds = 5;  // a handshake not done by then is dropped

    bool tlsConfigured() const { return !tlsCertificateFile.empty(); }
    bool hostPortTls() const { return tlsConfigured() && tlsHostPort; }
    bool commandControlTls() const { return tlsConfigured() && tlsCommandControl; }
    bool metricsTls() const { return tlsConfigured() && tlsMetrics; }
    std::vector<std::string> tlsAllowedSubjectList() const;

    uint64_t sendQueueLimitBytes() const { return sendQueueLimitMiB * kMiB; }
    uint64_t maxPayloadSizeBytes() const { return maxPayloadSizeMiB * kMiB; }
    uint64_t socketUnsentLimitBytes() const { return socketUnsentLimitKiB * 1024; }
    uint64_t observerQueueLimitBytes() const { return observerQueueLimitMiB * kMiB; }
    uint64_t bufferSizeLimitBytes() const { return bufferSizeLimitMiB * kMiB; }
    uint64_t totalSizeLimitBytes() const { return totalSizeLimitMiB * kMiB; }

    // Recording file modes may grant read access to group and others, nothing else.
    static constexpr uint64_t kRequiredFileMode = 0600;
    static constexpr uint64_t kAllowedFileMode = 0644;

    // Each key with its value as the configuration report lists them, in reading order.
    std::vector<std::pair<std::string, std::string>> reportLines() const;
};

}  // namespace Configuration
}  // namespace TargetAgent

#endif
