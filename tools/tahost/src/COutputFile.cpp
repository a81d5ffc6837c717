#include "COutputFile.h"

#include <Poco/File.h>

#include "CToolError.h"

namespace TargetAgent {
namespace HostTool {

void COutputFile::checkFree(const std::string& path, bool force) {
    if (!force && Poco::File(path).exists())
        throw CToolError::usage(path + " exists; --force overwrites it");
}

}  // namespace HostTool
}  // namespace TargetAgent
