// The recording file reader: the input is a recording file. Reading it record by record must
// give exactly the complete records at its start, stopping at the first length byte 0, header
// that does not parse, or record cut short; reading on after a refusal must not go wrong.
#include <Poco/BinaryReader.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "CFrameCodec.h"
#include "CSerializer.h"
#include "FuzzSupport.h"

using namespace TargetAgent;
using MessageRecorder::CSerializer;
using Protocol::CFrameCodec;

namespace {

struct ExpectedRecord {
    int type;
    std::string payload;
    unsigned long long timestamp;
};

// Works out without CSerializer what it must return, walking length byte, header and payload. With
// 12 header bytes announcing 4 payload bytes a record takes 1 + 12 + 4 = 17 bytes; if only 16 are
// left, the walk ends without it.
std::vector<ExpectedRecord> leadingRecords(const std::string& file) {
    std::vector<ExpectedRecord> records;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(file.data());
    size_t position = 0;
    while (position < file.size()) {
        const size_t headerSize = bytes[position];
        // Tested before parsing, so that the parser is never handed bytes past the end of the
        // file.
        if (headerSize == 0 || position + 1 + headerSize > file.size()) break;
        Protocol::Frame::Header header;
        if (!CFrameCodec::parseHeader(bytes + position + 1, static_cast<int>(headerSize), header))
            break;
        const size_t length = static_cast<size_t>(CFrameCodec::payloadLength(header));
        if (position + 1 + headerSize + length > file.size()) break;
        const unsigned long long stored = static_cast<unsigned long long>(header.timestamp());
        // A stored timestamp of 0 is expected to come back as the current time, which the
        // installed source fixes at kFuzzNow.
        records.push_back({header.type(), file.substr(position + 1 + headerSize, length),
                           stored != 0 ? stored : Fuzzing::kFuzzNow});
        position += 1 + headerSize + length;
    }
    return records;
}

}  // namespace

// Two passes share one stream: the first compares each record with the expected list in order, the
// second reads on from wherever the refusal left the reader. The timestamp source goes in first,
// because records without a stored time are expected to carry its value.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzzing::installTimestampSource();
    const std::string file(reinterpret_cast<const char*>(data), size);
    const std::vector<ExpectedRecord> expected = leadingRecords(file);

    CSerializer serializer(nullptr);
    std::istringstream stream(file);
    Poco::BinaryReader reader(stream);
    size_t read = 0;
    PluginInterface::ProtocolMessage* record = nullptr;
    while (serializer.deserialzeMessage(reader, &record)) {
        Fuzzing::check(record != nullptr, "true without a record");
        Fuzzing::check(read < expected.size(), "more records than the file holds");
        const ExpectedRecord& want = expected[read++];
        Fuzzing::check(record->isValid() && !record->isUrgent(), "record flags");
        Fuzzing::check(record->getMessageType() == want.type, "record type");
        Fuzzing::check(record->getTimestamp() == want.timestamp, "record timestamp");
        Fuzzing::check(record->getVersionToken() == static_cast<int>(PROTOCOL_VERSION_TOKEN),
                       "version token");
        const std::string payload =
            record->getPayloadData() == nullptr
                ? std::string()
                : std::string(reinterpret_cast<const char*>(record->getPayloadData()),
                              static_cast<size_t>(record->getMessageLength()));
        Fuzzing::check(payload == want.payload, "record payload");
        delete record;
        // Reset so that the null check catches a call that returns true without setting the
        // pointer; the deleted record's address would pass it.
        record = nullptr;
    }
    // The loop catches surplus or wrong records; this catches a reader that stopped too soon.
    Fuzzing::check(read == expected.size(), "complete records were not read");

    // A replay goes on after a refused record; whatever it reads then must be sound.
    for (int attempt = 0; attempt < 64 && reader.good(); ++attempt) {
        record = nullptr;
        // Contents are not compared here, since the expected list ends at the first refusal.
        if (serializer.deserialzeMessage(reader, &record)) {
            Fuzzing::check(record != nullptr && record->isValid(), "record after a refusal");
            delete record;
        }
    }
    return 0;
}
