#include "COutputFile.h"

#include <Poco/File.h>

#include <cerrno>
#include <cstring>

#include "CToolError.h"

namespace TargetAgent {
namespace HostTool {

namespace {
// The stream keeps no reason; errno still holds the one of the call that failed.
CToolError writeError(const std::string& path, int error) {
    return CToolError::data("cannot write " + path + ": " +
                            (error != 0 ? std::strerror(error) : "write failed"));
}
}  // namespace

void COutputFile::checkFree(const std::string& path, bool force) {
    if (!force && Poco::File(path).exists())
        throw CToolError::usage(path + " exists; --force overwrites it");
}

void COutputFile::open(std::ofstream& file, const std::string& path) {
    errno = 0;
    file.open(path, std::ios::binary | std::ios::trunc);
    if (!file) throw writeError(path, errno);
}

void COutputFile::close(std::ofstream& file, const std::string& path) {
    // A write that failed earlier left its errno; one that fails now at the flush sets it.
    const int earlier = errno;
    const bool failedBefore = !file;
    errno = 0;
    file.close();
    if (failedBefore || !file) throw writeError(path, errno != 0 ? errno : earlier);
}

}  // namespace HostTool
}  // namespace TargetAgent
