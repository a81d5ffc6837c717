/*
 * Builds records that carry a sequence number and reads those numbers back, so that tests can
 * compare what was written or replayed with an expected run of numbers. A file is read whole,
 * split into frames by CFrameAssembler, and each payload is turned back into its number.
 */
#ifndef TARGET_AGENT_TESTS_RECORDER_TEST_SUPPORT_H
#define TARGET_AGENT_TESTS_RECORDER_TEST_SUPPORT_H

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CFrameAssembler.h"
#include "ProtocolMessage.h"
#include "ScratchDir.h"

namespace TargetAgent {
namespace Testing {

using PluginInterface::ProtocolMessage;

// A record whose payload starts with its sequence number ("%08u"), filled up to `size` bytes.
inline std::unique_ptr<ProtocolMessage> sequenceRecord(unsigned int sequence, int size = 16,
                                                       int type = 7,
                                                       unsigned long long timestamp = 1000) {
    char text[16];
    std::snprintf(text, sizeof(text), "%08u", sequence);
    std::string payload(static_cast<size_t>(size), 'x');
    // A payload under 8 bytes keeps only the leading digits: sequence 5 with size 1 stores "0", so
    // its number is lost.
    payload.replace(0, std::min<size_t>(8, payload.size()), text,
                    std::min<size_t>(8, payload.size()));
    return std::unique_ptr<ProtocolMessage>(
        new ProtocolMessage(static_cast<PluginInterface::MessageType>(type), size,
                            reinterpret_cast<unsigned char*>(&payload[0]), timestamp));
}

// Throws std::invalid_argument if the payload doesn't start with a number, as when it is empty.
inline unsigned int sequenceOf(const std::string& payload) {
    return static_cast<unsigned int>(std::stoul(payload.substr(0, 8)));
}

// A file that can't be opened gives an empty string, just like an empty file.
inline std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// The sequence numbers of the complete records in a recording file, in file order.
inline std::vector<unsigned int> sequencesInFile(const std::string& path) {
    Protocol::CFrameAssembler assembler;
    const std::string bytes = fileBytes(path);
    assembler.append(bytes.data(), bytes.size());
    std::vector<unsigned int> sequences;
    Protocol::FrameRecord frame;
    // Stops at the first result that is not a whole frame, which leaves out a record cut short at
    // the end.
    while (assembler.next(frame) == Protocol::CFrameAssembler::kFrame)
        sequences.push_back(sequenceOf(frame.payload));
    return sequences;
}

// The second argument is a count, not an end: range(5, 3) is 5, 6, 7.
inline std::vector<unsigned int> range(unsigned int first, unsigned int count) {
    std::vector<unsigned int> values;
    for (unsigned int i = 0; i < count; ++i) values.push_back(first + i);
    return values;
}

}  // namespace Testing
}  // namespace TargetAgent

#endif
