// Soak benchmark: runs the real agent for minutes under host and command-and-control churn and
// reports its resources over time and where every produced message went. Not a test.
#include <cstdio>
#include <string>

#include "SoakRun.h"

int main(int argc, char** argv) {
    TargetAgent::Soak::SoakOptions options;
    std::string error;
    if (!options.parse(argc, argv, error)) {
        std::fprintf(stderr, "%s\n%s", error.c_str(),
                     TargetAgent::Soak::SoakOptions::usage().c_str());
        return 2;
    }
    return TargetAgent::Soak::SoakRun(options).run();
}
