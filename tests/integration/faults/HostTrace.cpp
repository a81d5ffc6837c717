/*
 * Sorts the frames of one host connection into producer numbers, heartbeat responses, echoes and
 * foreign frames, then checks the numbers of several connections against each other. Frames must
 * be added in arrival order, because the first one decides whether a calibration timestamp is
 * kept. The check reads only the sequence of each trace and needs the traces in the order the
 * hosts connected.
 */
#include "HostTrace.h"

#include <sstream>

#include "SequencePayload.h"

namespace TargetAgent {
namespace Testing {

namespace {
const int kCalibrationType = 99;
const size_t kForeignSamples = 5;

std::string printable(const std::string& bytes) {
    std::string text;
    // At most 40 bytes are shown. The unsigned type keeps bytes from 0x80 up positive, so both
    // halves are valid indexes into digits: a line feed becomes \x0a.
    for (unsigned char c : bytes.substr(0, 40)) {
        if (c >= 32 && c < 127) {
            text += static_cast<char>(c);
        } else {
            static const char* digits = "0123456789abcdef";
            text += "\\x";
            text += digits[c >> 4];
            text += digits[c & 15];
        }
    }
    return text;
}
}  // namespace

bool HostTrace::isCalibration(const Frame& frame) {
    return frame.header.type() == kCalibrationType && frame.header.length() == 0 &&
           frame.payload.empty();
}

void HostTrace::add(const Frame& frame, int producerType) {
    // The calibration frame counts in frames but in no other counter. A first frame of another
    // kind is sorted like the rest.
    if (frames++ == 0) {
        calibrationFirst = isCalibration(frame);
        if (calibrationFirst) {
            calibrationTimestamp = static_cast<uint64_t>(frame.header.timestamp());
            return;
        }
    }
    uint64_t number = 0;
    if (frame.header.type() == producerType && SequencePayload::parse(frame.payload, number)) {
        sequence.push_back(number);
        timestamps.push_back(static_cast<uint64_t>(frame.header.timestamp()));
    } else if (HostClient::isHeartbeatResponse(frame)) {
        ++heartbeatResponses;
    } else if (frame.header.type() == producerType && frame.payload.compare(0, 5, "echo:") == 0) {
        ++echoes;
    } else {
        ++foreign;
        if (foreignSamples.size() < kForeignSamples) {
            foreignSamples.push_back("type " + std::to_string(frame.header.type()) + " payload \"" +
                                     printable(frame.payload) + "\"");
        }
    }
}

// Without a calibration frame first, calibrationTimestamp stays 0 and the unsigned comparison
// counts nothing.
size_t HostTrace::producedBeforeCalibration() const {
    size_t count = 0;
    for (uint64_t stamp : timestamps)
        if (stamp < calibrationTimestamp) ++count;
    return count;
}

SequenceCheck SequenceCheck::run(const std::vector<HostTrace>& traces, uint64_t sent) {
    SequenceCheck check;
    std::ostringstream problems;
    bool any = false;
    uint64_t previousLast = 0;
    for (size_t index = 0; index < traces.size(); ++index) {
        const std::vector<uint64_t>& numbers = traces[index].sequence;
        check.received += numbers.size();
        // A connection without producer frames leaves previousLast alone, so the next gap is
        // measured from the last connection that had some.
        if (numbers.empty()) continue;
        for (size_t i = 1; i < numbers.size(); ++i) {
            if (numbers[i] != numbers[i - 1] + 1) {
                problems << "connection " << index << ": " << numbers[i] << " came after "
                         << numbers[i - 1] << " ("
                         << (numbers[i] > numbers[i - 1] ? "lost" : "repeated")
                         << " inside one connection); ";
                break;
            }
        }
        const uint64_t first = numbers.front();
        if (!any && first != 0)
            problems << "connection " << index << " starts at " << first
                     << " instead of 0 (backlog before the first host lost); ";
        if (any) {
            if (first <= previousLast) {
                problems << "connection " << index << " starts at " << first
                         << ", at or below the previous connection's last " << previousLast
                         << " (repeated); ";
            } else if (first > previousLast + 1) {
                // After a last number of 9, a start at 13 means that 10, 11 and 12 are missing: 13
                // - 9 - 1 = 3. This is counted, not reported as a problem.
                check.lostInFlight += first - previousLast - 1;
                ++check.disconnectsWithLoss;
            }
        }
        any = true;
        previousLast = numbers.back();
    }
    // A sent of 0 skips the end check, which also keeps sent - 1 from wrapping around.
    if (sent > 0 && (!any || previousLast != sent - 1))
        problems << "the last number received is " << (any ? std::to_string(previousLast) : "none")
                 << ", the producer sent up to " << sent - 1 << "; ";
    check.problems = problems.str();
    return check;
}

}  // namespace Testing
}  // namespace TargetAgent
