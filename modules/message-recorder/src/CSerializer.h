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
    // The first half of serializeMessage: encodes the header of `message` and returns the size
    // of its record, or -1 (logged) when it cannot be written at all.
    int64_t encodeRecord(const PluginInterface::ProtocolMessage* message);
    // The second half: writes the record of the header encodeRecord made last.
    bool serializeEncoded(const PluginInterface::ProtocolMessage* message, bool& limitReached);
    // Writes a record from the header last encoded and the payload of `message`, uncounted.
    void flushMessage(const PluginInterface::ProtocolMessage* message);
    // Reads one complete record; false at the end of the data, for a header that does not
    // parse and for a record cut short by the end of the file. The record belongs to the caller.
    bool deserialzeMessage(Poco::BinaryReader& reader, PluginInterface::ProtocolMessage** message);

    enum class ReadResult {
        kRecord,   // a record was read (lastRecordBytes() tells its size)
        kEnd,      // the data ended at a record boundary
        kCutShort  // a record cut short or damaged: nothing behind it is readable
    };
    // deserialzeMessage telling the end of the data from a record cut short or damaged.
    ReadResult readRecord(Poco::BinaryReader& reader, PluginInterface::ProtocolMessage** message);
    uint64_t lastRecordBytes() const { return mLastRecordBytes; }

    // Files roll over at `bytes` (0: never), whatever the configuration says; for the buffering
    // handler's chunks.
    void setFileSizeLimitBytes(uint64_t bytes);
    // The file size limit in bytes; 0 when there is none.
    uint64_t fileSizeLimitBytes() const;
    // Size of the open file after its last complete record.
    uint64_t fileEnd() const { return mFileEnd; }
    bool isStreamOpen() const { return mOutStream.is_open(); }
    uint64_t bytesWritten() const { return mBytesWritten; }

private:
    // Writes length byte, header and payload, then flushes.
    void writeRecord(const PluginInterface::ProtocolMessage* message, int headerSize);
    // After a failed write: cuts the file back to its last complete record and reopens it,
    // so that the records written later stay readable.
    void discardPartialRecord();

    std::ofstream mOutStream;
    unsigned int mPayloadBufferSize;
    unsigned char* mPayloadBuffer;
    Protocol::Frame::Header mHeader;
    uint64_t mBytesWritten;
    const Configuration::ConfigProvider* mConfigProvider;
    std::string mPath;          // the file open in mOutStream
    uint64_t mFileEnd;          // its size after the last complete record
    int mEncodedHeaderSize;     // of the header encodeRecord made last, length byte included
    int mHeaderLength;          // the payload length that header announces
    uint64_t mLastRecordBytes;  // of the record read last
    bool mLimitOverridden;
    uint64_t mLimitOverride;

    static constexpr int kHeaderBufferSize = 256;
    static unsigned char mHeaderBuffer[kHeaderBufferSize];
};

}  // namespace MessageRecorder
}  // namespace TargetAgent

#endif
