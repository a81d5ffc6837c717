#include "OptionalSettings.h"

namespace TargetAgent {
namespace Configuration {

std::vector<std::pair<std::string, std::string>> OptionalSettings::reportLines() const {
    return {
        {"Network.SendQueueLimit", std::to_string(sendQueueLimitMiB)},
        {"Network.MaxPayloadSize", std::to_string(maxPayloadSizeMiB)},
        {"Network.DeadHostTimeout", std::to_string(deadHostTimeoutSeconds)},
        {"Network.BindAddress", hostBindAddress},
        {"Network.SocketUnsentLimit", std::to_string(socketUnsentLimitKiB)},
        {"Recorder.bufferDirPath", bufferDirPath},
        {"Recorder.bufferSizeLimit", std::to_string(bufferSizeLimitMiB)},
        {"Recorder.totalSizeLimit", std::to_string(totalSizeLimitMiB)},
        {"Logging.FileArchives", std::to_string(fileArchives)},
        {"CommandAndControl.IdleTimeout", std::to_string(controlIdleTimeoutSeconds)},
        {"CommandAndControl.MaxClients", std::to_string(controlMaxClients)},
        {"CommandAndControl.BindAddress", controlBindAddress},
        {"Plugins.StopTimeout", std::to_string(pluginStopTimeoutSeconds)},
        {"Monitoring.HttpPort", std::to_string(monitoringHttpPort)},
        {"Monitoring.BindAddress", monitoringBindAddress},
    };
}

}  // namespace Configuration
}  // namespace TargetAgent
