#ifndef TARGET_AGENT_TESTS_FAULTS_PRODUCER_PROGRESS_H
#define TARGET_AGENT_TESTS_FAULTS_PRODUCER_PROGRESS_H

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace TargetAgent {
namespace Testing {

// What the sequence producer has sent so far, as it reports it in its progress file:
// one line "sent=<n> offline=<m> state=<running|done>". The producer replaces the file
// atomically (write, then rename), so a reader never sees half a line.
struct ProducerProgress {
    uint64_t sent = 0;     // messages handed to the agent: numbers 0 .. sent-1
    uint64_t offline = 0;  // of those, sent while the plugin was told no host is connected
    bool done = false;     // the producer has stopped and sends nothing more
    bool valid = false;    // the file existed and parsed

    std::string line() const {
        return "sent=" + std::to_string(sent) + " offline=" + std::to_string(offline) +
               " state=" + (done ? "done" : "running") + "\n";
    }

    bool write(const std::string& path) const {
        const std::string temporary = path + ".tmp";
        {
            std::ofstream out(temporary, std::ios::trunc);
            out << line();
            if (!out) return false;
        }
        return std::rename(temporary.c_str(), path.c_str()) == 0;
    }

    static ProducerProgress read(const std::string& path) {
        ProducerProgress progress;
        std::ifstream in(path);
        std::string text;
        if (!std::getline(in, text)) return progress;
        unsigned long long sent = 0, offline = 0;
        char state[16] = {0};
        if (std::sscanf(text.c_str(), "sent=%llu offline=%llu state=%15s", &sent, &offline,
                        state) == 3) {
            progress.sent = sent;
            progress.offline = offline;
            progress.done = std::string(state) == "done";
            progress.valid = true;
        }
        return progress;
    }
};

}  // namespace Testing
}  // namespace TargetAgent

#endif
