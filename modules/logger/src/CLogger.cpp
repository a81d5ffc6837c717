#include "CLogger.h"

#include "CSocketChannel.h"

namespace TargetAgent {
namespace logger {

// Placeholder: the channel chain lands with the foundation work.
CLogger::CLogger()
    : mTargetAgentLogger(&Poco::Logger::get("TargetAgent")),
      mCommunicationLogger(&Poco::Logger::get("TargetAgent.CommunicationHandler")),
      mConfigLogger(&Poco::Logger::get("TargetAgent.ConfigProvider")),
      mRecorderLogger(&Poco::Logger::get("TargetAgent.MessageRecorder")),
      mPluginLogger(&Poco::Logger::get("TargetAgent.PluginProvider")),
      mRuntimeLogger(&Poco::Logger::get("TargetAgent.RuntimeComponent")) {}

CLogger::~CLogger() {}

bool CLogger::isChannelActive(const std::string&) { return false; }
bool CLogger::isSocketReaderActive() { return false; }

}  // namespace logger
}  // namespace TargetAgent
