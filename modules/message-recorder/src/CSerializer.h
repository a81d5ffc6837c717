#ifndef TARGET_AGENT_MESSAGE_RECORDER_C_SERIALIZER_H
#define TARGET_AGENT_MESSAGE_RECORDER_C_SERIALIZER_H

#include <Poco/BinaryReader.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "ProtocolMessage.h"
#include "target_agent_prot_frame.pb.h"

namespace TargetAgent {
namespace Configuration {
class ConfigProvider;
}
namespace MessageRecorder {

// Writes records into a recording file and reads them back. A record has exactly the layout
// of one frame on the host connection: length byte N, N header bytes, the payload.
// No lock of its own: the owning recorder calls it under its lock.
class CSerializer {
public:
    // Uses `config` for the size limit; null means no limit.
    explicit CSerializer(const Configuration::ConfigProvider* config);
    ~CSerializer();
    CSerializer(const CSerializer&) = delete;
    CSerializer& operator=(const CSerializer&) = delete;

    // Opens `path` for appending (created when missing); raises std::ios_base::failure when
    // it cannot be opened. From then on failed writes and closes raise it as well.
    void openStream(const char* path);
    // Flushes and closes the current file; raises when no file is open.
    void closeStream();
    void resetCounters();
    bool isFileSizeLimitReached() const;
    void adjustMessageBuffer(unsigned int size, unsigned int* capacity, unsigned char** buffer);

    // Appends one record and flushes it; true when it was written. Sets `limitReached` when
    // the record would fill a file that already holds records (the caller rolls over).
    bool serializeMessage(const PluginInterface::ProtocolMessage* message, bool& limitReached);
    // Writes a record from the header last encoded and the payload of `message`, uncounted.
    void flushMessage(const PluginInterface::ProtocolMessage* message);
    // Reads one complete record; false at the end of the data, for a header that does not
    // parse and for a record cut short by the end of the file. The record belongs to the caller.
    bool deserialzeMessage(Poco::BinaryReader& reader, PluginInterface::ProtocolMessage** message);

    bool isStreamOpen() const { return mOutStream.is_open(); }
    uint64_t bytesWritten() const { return mBytesWritten; }

private:
    // Writes length byte, header and payload, then flushes.
    void writeRecord(const PluginInterface::ProtocolMessage* message, int headerSize);
    // After a failed write: cuts the file back to its last complete record and reopens it,
    // so that the records written later stay readable.
    void discardPartialRecord();
    uint64_t fileSizeLimitBytes() const;

    std::ofstream mOutStream;
    unsigned int mPayloadBufferSize;
    unsigned char* mPayloadBuffer;
    Protocol::Frame::Header mHeader;
    uint64_t mBytesWritten;
    const Configuration::ConfigProvider* mConfigProvider;
    std::string mPath;  // the file open in mOutStream
    uint64_t mFileEnd;  // its size after the last complete record
    int mHeaderSize;    // of the header last encoded into mHeaderBuffer, length byte included
    int mHeaderLength;  // the payload length that header announces

    static constexpr int kHeaderBufferSize = 256;
    static unsigned char mHeaderBuffer[kHeaderBufferSize];
};

}  // namespace MessageRecorder
}  // namespace TargetAgent

#endif
