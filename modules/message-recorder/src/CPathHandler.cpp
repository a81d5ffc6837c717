/*
 * Builds the paths of recording files and recognises their names again. createPath settles the
 * directory through createIntermediateDirs, puts the name from fileName into it and advances the
 * caller's part counter; parseFileName turns such a name back into a key that sorts. The creation
 * time is fixed at construction, so names from one handler share it and differ only by part. The
 * format and the pattern have to change together, or files already written are no longer
 * recognised.
 */
#include "CPathHandler.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Format.h>

#include <regex>

#include "ConfigProvider.h"
#include "LogWriter.h"

namespace TargetAgent {
namespace MessageRecorder {

using logger::LoggerId;
using logger::LogWriter;

namespace {
const char* const kSourceName = "modules/message-recorder/src/PathGenerator";
const int kSourceLine = 106;

void logInfo(const std::string& text) {
    LogWriter::log(LoggerId::RuntimeComponent, Poco::Message::PRIO_INFORMATION, text);
}
}  // namespace

CPathHandler::CPathHandler(const Configuration::ConfigProvider* config,
                           const Poco::LocalDateTime& creationTime)
    : mCreationTime(creationTime),
      mPartNumbering(config != nullptr && config->mFileSizeLimit != 0),
      mConfigProvider(config) {}

std::string CPathHandler::fileName(unsigned int partCounter) const {
    std::string name = mConfigProvider != nullptr ? mConfigProvider->getRecorderFilePrefix() : "";
    name += "-";
    name += Poco::format("%02d.%02d.%04d", mCreationTime.day(), mCreationTime.month(),
                         mCreationTime.year());
    name += Poco::format("%c%02d.%02d.%02d.%02d", '-', mCreationTime.hour(), mCreationTime.minute(),
                         mCreationTime.second(), mCreationTime.millisecond());
    if (mPartNumbering) name += Poco::format("%cpart%u", '-', partCounter);
    name += ".bin";
    return name;
}

std::string CPathHandler::createPath(unsigned int& partCounter) {
    Poco::Path path(mConfigProvider != nullptr ? mConfigProvider->getTargetDirPath() : "");
    if (!createIntermediateDirs(path)) {
        path = Poco::Path();
        logInfo("Use the current directory");
    }
    // The whole name replaces the last component; a base name alone would keep the
    // extension of a directory-less target such as "out.d" after ".bin".
    path.setFileName(fileName(partCounter));
    // Counting up after the name is made lets a counter of 0 give part0 first; it moves on even
    // when names carry no part number.
    ++partCounter;
    return path.toString();
}

bool CPathHandler::parseFileName(const std::string& namePrefix, const std::string& name,
                                 NameOrder& order) {
    // dd.mm.yyyy-HH.MM.SS.mm[m][-partN].bin after the prefix and its dash
    static const std::regex pattern(
        R"(^(\d{2})\.(\d{2})\.(\d{4})-(\d{2})\.(\d{2})\.(\d{2})\.(\d{2,3})(-part(\d{1,9}))?\.bin$)");
    // The dash must follow the prefix directly, so prefix "rec" does not claim the files of prefix
    // "rec2".
    if (name.size() <= namePrefix.size() || name.compare(0, namePrefix.size(), namePrefix) != 0 ||
        name[namePrefix.size()] != '-')
        return false;
    const std::string rest = name.substr(namePrefix.size() + 1);
    std::smatch match;
    if (!std::regex_match(rest, match, pattern)) return false;
    const int fieldOrder[7] = {3, 2, 1, 4, 5, 6, 7};  // year, month, day, then the time
    // The date 05.03.2024 is stored as 2024, 3, 5, so comparing the arrays element by element
    // compares the times.
    for (size_t i = 0; i < 7; ++i) order.startTime[i] = std::stoi(match[fieldOrder[i]].str());
    // Nine digits at most keep the part within a 32-bit long.
    order.part = match[9].matched ? std::stol(match[9].str()) : -1;
    return true;
}

bool CPathHandler::createIntermediateDirs(Poco::Path& path) {
    try {
        if (path.depth() == 0) {
            logInfo(Poco::format("Use current folder %s", path.toString()));
            return true;
        }
        const std::string asGiven = path.toString();
        // Without a closing separator Poco takes the last component for a file name, and
        // setFileName in createPath would overwrite it. The append turns "/data/rec" into
        // "/data/rec/".
        if (asGiven.empty() || asGiven.back() != Poco::Path::separator()) {
            path.append(Poco::Path(true));
            logInfo(Poco::format("Path Separator added %s", path.toString()));
        }
        Poco::File directory(path);
        if (directory.exists()) {
            logInfo(Poco::format("Output path already exists %s", path.toString()));
            return true;
        }
        if (mConfigProvider != nullptr && mConfigProvider->mDoCreateOutputPath) {
            directory.createDirectories();
            logInfo(Poco::format("create not existing directory structure %s", path.toString()));
            return true;
        }
        LogWriter::logf(
            LoggerId::RuntimeComponent, Poco::Message::PRIO_ERROR,
            "Target Directory [%s] does not exist and create output path is not enabled",
            path.toString());
        return false;
    } catch (Poco::Exception& exception) {
        // A failing file system call ends as false, which makes createPath fall back to the
        // current directory.
        LogWriter::logException(LoggerId::RuntimeComponent, exception);
        LogWriter::logf(LoggerId::RuntimeComponent, Poco::Message::PRIO_ERROR, "%s %s %d",
                        std::string(exception.what()), std::string(kSourceName), kSourceLine);
        return false;
    }
}

}  // namespace MessageRecorder
}  // namespace TargetAgent
