/*
 * Drives the producer plugin from a test: settings go in through a ConfBuilder, commands through a
 * short-lived control client, and the count comes back through a progress file.
 */
#include "RecorderProducer.h"

#include "HostClient.h"

namespace TargetAgent {
namespace Testing {

namespace {
const char* const kProgressFile = "progress";
}

ConfBuilder& RecorderProducer::addTo(ConfBuilder& conf, unsigned long startCount,
                                     unsigned long size) {
    return conf.plugin("Producer", AgentProcess::testPluginDir() + "/librecorder_producer.so",
                       {{"Type", std::to_string(kType)},
                        {"StartCount", std::to_string(startCount)},
                        {"Size", std::to_string(size)},
                        {"ProgressFile", kProgressFile}});
}

bool RecorderProducer::requestBatch(unsigned long count, unsigned long size) {
    ControlClient control;
    // The result covers the request alone; waitSent() tells when the messages are out.
    return control.connect() &&
           control.sendRequest(kType, "send " + std::to_string(count) + " " + std::to_string(size));
}

bool RecorderProducer::waitSent(const AgentProcess& agent, unsigned long total, int timeoutMs) {
    if (total == 0) return true;
    // The whole file must match, so total includes the messages sent at the start: after 5 of
    // those and a batch of 3, wait for 8.
    const std::string expected = "sent " + std::to_string(total) + "\n";
    return waitUntil([&] { return AgentProcess::readFile(agent.path(kProgressFile)) == expected; },
                     timeoutMs);
}

}  // namespace Testing
}  // namespace TargetAgent
