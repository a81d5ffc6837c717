// The conf.xml reader: the input is written as conf.xml into the working directory (a
// temporary directory of this process) and read by a fresh configuration provider.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ConfigProvider.h"
#include "FuzzSupport.h"

using namespace TargetAgent;

namespace {

void enterScratchDirectory() {
    static bool entered = false;
    if (entered) return;
    char pattern[] = "/tmp/ta-fuzz-conf-XXXXXX";
    if (::mkdtemp(pattern) == nullptr || ::chdir(pattern) != 0) Fuzzing::fail("no scratch dir");
    entered = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    enterScratchDirectory();
    {
        std::ofstream conf("conf.xml", std::ios::binary | std::ios::trunc);
        conf.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    Configuration::ConfigProvider provider;
    provider.initialize();  // reports what it cannot read and keeps the defaults
    Fuzzing::check(provider.mTimeReference == PluginManagement::UP_TIME ||
                       provider.mTimeReference == PluginManagement::ABSOLUTE_SYSTEM_TIME,
                   "a time reference outside the two sources");
    for (const Configuration::PluginConfigItem& plugin : provider.Plugins()) (void)plugin;
    return 0;
}
