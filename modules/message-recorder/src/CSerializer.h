#ifndef TARGET_AGENT_MESSAGE_RECORDER_C_SERIALIZER_H
#define TARGET_AGENT_MESSAGE_RECORDER_C_SERIALIZER_H

#include <Poco/BinaryReader.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <cstdint>
#include <memory>
#include <string>

#include "COwnFile.h"
#include "ProtocolMessage.h"
#include "target_agent_prot_frame.pb.h"

namespace TargetAgent {
namespace Configuration {
class ConfigProvider;
}
namespace MessageRecorder {

// Writes records into a recording file and reads them back. A record has exactly the layout
// of one frame on the host connection: length byte N, N header bytes, the payload.
// Each record goes to the file in one system call of its own, at the file's end, so that it is
// in the file when the write returns; nothing is held back in a stream buffer.
// No lock of its own: the owning recorder calls it under its lock.
class CSerializer {
public:
    // Uses `config` for the size limit; null means no limit.
    explicit CSerializer(const Configuration::ConfigProvider* config);
    ~CSerializer();
    CSerializer(const CSerializer&) = delete;
    CSerializer& operator=(const CSerializer&) = delete;

    // Opens `path` for appending. Without a known `existing` a new file is created
    // (exclusively, with the file mode, never through a symbolic link); with one, that file is
    // opened again, only while the name still leads to it. Raises std::ios_base::failure when
    // it cannot be opened (an existing file included, when a new one was asked for). From then
    // on failed writes and closes raise it as well.
    void openStream(const char* path, const FileIdentity& existing = FileIdentity());
    // The mode new files are created with (less the umask); 0600 unless set.
    void setFileMode(mode_t mode) { mFileMode = mode; }
    // Whether the last open failed because the name was taken by something the serializer did
    // not make (a file, a link, a directory).
    bool nameTaken() const { return mNameTaken; }
    // What became of the open file: still under its name, deleted or replaced.
    COwnFile::State openFileState() const;
    // Which file the open (or last opened) file is.
    const FileIdentity& fileIdentity() const { return mIdentity; }
    // Closes the current file; raises when no file is open or the close fails.
    void closeStream();
    void resetCounters();
    bool isFileSizeLimitReached() const;
    void adjustMessageBuffer(unsigned int size, unsigned int* capacity, unsigned char** buffer);

    // Appends one record; true when it was written. Sets `limitReached` when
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
    bool isStreamOpen() const { return mDescriptor >= 0; }
    uint64_t bytesWritten() const { return mBytesWritten; }

private:
    // Writes length byte, header and payload at the end of the file.
    void writeRecord(const PluginInterface::ProtocolMessage* message, int headerSize);
    // Writes what is left of `count` pieces of `bytes` in all after a write at mFileEnd that
    // returned `written` (interrupted, short or failed); raises when it cannot.
    void finishWrite(iovec* pieces, int count, size_t bytes, ssize_t written);
    off_t endOffset() const { return static_cast<off_t>(mFileEnd); }
    // After a failed write: cuts the file back to its last complete record, so that the
    // records written later stay readable (the file is closed when that fails).
    void discardPartialRecord();
    void releaseFile();

    int mDescriptor;  // the open file; -1 while none is open
    FileIdentity mIdentity;
    mode_t mFileMode;
    bool mNameTaken = false;
    unsigned int mPayloadBufferSize;
    unsigned char* mPayloadBuffer;
    Protocol::Frame::Header mHeader;
    uint64_t mBytesWritten;
    const Configuration::ConfigProvider* mConfigProvider;
    std::string mPath;          // the file open (or opened last)
    uint64_t mFileEnd;          // its size after the last complete record
    int mEncodedHeaderSize;     // of the header encodeRecord made last, length byte included
    int mHeaderLength;          // the payload length that header announces
    uint64_t mLastRecordBytes;  // of the record read last
    bool mLimitOverridden;
    uint64_t mLimitOverride;

    static constexpr int kHeaderBufferSize = 256;
    // Payloads up to this size are copied behind their header and written as one piece;
    // larger ones are written from where they are, beside the header.
    static constexpr size_t kCopiedPayloadBytes = 4096;
    // The record being written: the header encodeRecord made, then room for a small payload.
    std::unique_ptr<unsigned char[]> mRecordBuffer;
    // The header of the record being read.
    unsigned char mHeaderBuffer[kHeaderBufferSize];
};

}  // namespace MessageRecorder
}  // namespace TargetAgent

#endif
