#ifndef TARGET_AGENT_MESSAGE_RECORDER_C_PATH_HANDLER_H
#define TARGET_AGENT_MESSAGE_RECORDER_C_PATH_HANDLER_H

#include <Poco/LocalDateTime.h>
#include <Poco/Path.h>

#include <array>
#include <string>

namespace TargetAgent {
namespace Configuration {
class ConfigProvider;
}
namespace MessageRecorder {

// Makes the paths of the offline recording files: target directory (checked, created when
// allowed), prefix, the handler's creation time and, with a size limit, a part number.
class CPathHandler {
public:
    // For a given configuration (null: empty prefix and directory, no part numbers) and a
    // fixed creation time.
    CPathHandler(const Configuration::ConfigProvider* config,
                 const Poco::LocalDateTime& creationTime);

    // Path of the next recording file; increments `partCounter`.
    std::string createPath(unsigned int& partCounter);
    // Checks or creates the directory named by `path` (which may become a directory path);
    // true when the path may be used as given.
    bool createIntermediateDirs(Poco::Path& path);

    // The file name for a part number, without directory.
    std::string fileName(unsigned int partCounter) const;

    // Where a recording file sorts among those of its prefix: start time (year first), then
    // part number (-1 without one).
    struct NameOrder {
        std::array<int, 7> startTime;
        long part;
        bool operator<(const NameOrder& other) const {
            return startTime != other.startTime ? startTime < other.startTime : part < other.part;
        }
    };
    // Whether `name` (without directory) is a recording file name of `namePrefix` (the last
    // component of the configured prefix), as fileName makes them; fills `order` when it is.
    static bool parseFileName(const std::string& namePrefix, const std::string& name,
                              NameOrder& order);

private:
    Poco::LocalDateTime mCreationTime;
    bool mPartNumbering;
    const Configuration::ConfigProvider* mConfigProvider;
};

}  // namespace MessageRecorder
}  // namespace TargetAgent

#endif
