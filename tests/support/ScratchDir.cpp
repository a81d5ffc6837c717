#include "ScratchDir.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <system_error>

namespace TargetAgent {
namespace Testing {

namespace fs = std::filesystem;

namespace {

// Tests run in parallel processes: the name carries the process id and a random part, and a
// name that exists already is never reused.
fs::path createUnique(const std::string& prefix) {
    std::random_device seed;
    std::mt19937_64 random(seed());
    const fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = base / (prefix + "-" + std::to_string(::getpid()) + "-" +
                                           std::to_string(random() % 1000000000));
        if (fs::create_directory(candidate)) return candidate;
    }
    throw std::runtime_error("no new scratch directory under " + base.string());
}

}  // namespace

ScratchDir::ScratchDir(const std::string& prefix) : mPath(createUnique(prefix).string()) {}

ScratchDir::~ScratchDir() {
    if (std::getenv("TA_KEEP_TEST_DIRS") != nullptr) return;
    std::error_code ignored;  // a destructor must not throw; what is left is in /tmp
    fs::remove_all(mPath, ignored);
}

std::string ScratchDir::operator/(const std::string& relative) const {
    return mPath + "/" + relative;
}

}  // namespace Testing
}  // namespace TargetAgent
