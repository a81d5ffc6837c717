#include "CPluginLibraryProbe.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <dlfcn.h>

#include <vector>

#include "CPluginLibraryLocator.h"
#include "TargetAgentPluginInterface.h"

namespace TargetAgent {
namespace PluginManagement {

namespace {
bool isBareName(const std::string& name) { return name.find('/') == std::string::npos; }

// The folder a candidate is looked for in, as a reader of the problem would look.
std::string folderOf(const std::string& candidate) {
    if (isBareName(candidate))
        return "the system's library path (LD_LIBRARY_PATH, /etc/ld.so.cache, /lib, /usr/lib)";
    std::string folder = Poco::Path(candidate).makeAbsolute().parent().toString();
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i)
        text += (i == 0 ? "" : i + 1 == parts.size() ? " or " : ", ") + parts[i];
    return text;
}

// A bare name the system search did not find, as against one it found and could not load.
bool notFoundBySearch(const std::string& candidate, const std::string& error) {
    return error.compare(0, candidate.size() + 2, candidate + ": ") == 0 &&
           error.find("cannot open shared object file") != std::string::npos;
}
}  // namespace

std::string CPluginLibraryProbe::problemOf(const std::string& configuredPath) {
    std::vector<std::string> folders;
    // As in the agent, a candidate that does not load leaves the next one to try (a library of
    // the same name on the search path does not hide the installed one); the first reason is
    // the one told.
    std::string firstFailure;
    for (const std::string& candidate : CPluginLibraryLocator().candidates(configuredPath)) {
        if (!isBareName(candidate) && !Poco::File(candidate).exists()) {
            folders.push_back(folderOf(candidate));
            continue;
        }
        void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* reason = ::dlerror();
            const std::string error = reason != nullptr ? reason : "unknown error";
            if (isBareName(candidate) && notFoundBySearch(candidate, error))
                folders.push_back(folderOf(candidate));
            else if (firstFailure.empty())
                firstFailure = configuredPath + " cannot be loaded: " + error;
            continue;
        }
        const bool hasFactory = ::dlsym(handle, TARGET_AGENT_PLUGIN_FACTORY_NAME) != nullptr;
        ::dlclose(handle);
        if (!hasFactory)
            return configuredPath + " has no " TARGET_AGENT_PLUGIN_FACTORY_NAME " symbol";
        return "";
    }
    if (!firstFailure.empty()) return firstFailure;
    return configuredPath + " not found in " + joined(folders);
}

}  // namespace PluginManagement
}  // namespace TargetAgent
