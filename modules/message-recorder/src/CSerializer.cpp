#include "CSerializer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "CFrameCodec.h"
#include "CRecordFrameCodec.h"
#include "ConfigProvider.h"
#include "LogWriter.h"

namespace TargetAgent {
namespace MessageRecorder {

using logger::LoggerId;
using logger::LogWriter;
using PluginInterface::ProtocolMessage;

namespace {
uint64_t sizeOf(int descriptor) {
    struct stat status;
    return ::fstat(descriptor, &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
}

// Bytes left between the read position and the end of a seekable stream; -1 when unknown.
std::streamoff bytesLeft(std::istream& in) {
    const std::streampos here = in.tellg();
    if (here == std::streampos(-1)) return -1;
    in.seekg(0, std::ios_base::end);
    const std::streampos end = in.tellg();
    in.seekg(here);
    return end == std::streampos(-1) ? -1 : static_cast<std::streamoff>(end - here);
}

bool readFully(Poco::BinaryReader& reader, unsigned char* buffer, std::streamsize size) {
    reader.readRaw(reinterpret_cast<char*>(buffer), size);
    return reader.stream().gcount() == size;
}

// Ends the reading of a file at a record that is cut short or damaged: the format has no
// markers to find the next record by, and reading on would take the rest of this record's
// bytes (possibly a whole frame inside its payload) for records of their own.
bool endOfReadableRecords(Poco::BinaryReader& reader) {
    reader.stream().setstate(std::ios_base::failbit);
    return false;
}
}  // namespace

CSerializer::CSerializer(const Configuration::ConfigProvider* config)
    : mDescriptor(-1),
      mFileMode(0600),
      mPayloadBufferSize(1),
      mPayloadBuffer(new unsigned char[1]),
      mBytesWritten(0),
      mConfigProvider(config),
      mFileEnd(0),
      mEncodedHeaderSize(0),
      mHeaderLength(0),
      mLastRecordBytes(0),
      mLimitOverridden(false),
      mLimitOverride(0),
      mRecordBuffer(new unsigned char[kHeaderBufferSize + kCopiedPayloadBytes]) {}

CSerializer::~CSerializer() {
    delete[] mPayloadBuffer;
    releaseFile();
}

namespace {
// A stream failure whose text is exactly what went wrong (the standard one appends the
// stream's own "iostream error").
class FileFailure : public std::ios_base::failure {
public:
    explicit FileFailure(const std::string& text) : std::ios_base::failure(text), mText(text) {}
    const char* what() const noexcept override { return mText.c_str(); }

private:
    std::string mText;
};

FileFailure fileFailure(const std::string& what, int error) {
    return FileFailure(what + ": " +
                       (error == EEXIST   ? std::string("a file of that name exists already")
                        : error == ESTALE ? std::string("the name leads to another file now")
                        : error == ELOOP  ? std::string("it is a symbolic link")
                                          : std::string(std::strerror(error))));
}
}  // namespace

void CSerializer::openStream(const char* path, const FileIdentity& existing) {
    if (isStreamOpen()) closeStream();
    const bool again = existing.known();
    FileIdentity identity = existing;
    const int descriptor =
        again ? COwnFile::reopen(path, existing) : COwnFile::create(path, mFileMode, identity);
    mNameTaken = descriptor < 0 && !again && (errno == EEXIST || errno == ELOOP);
    if (descriptor < 0)
        throw fileFailure(std::string(again ? "cannot open " : "cannot create ") + path, errno);
    mDescriptor = descriptor;
    mIdentity = identity;
    mPath = path;
    mFileEnd = sizeOf(mDescriptor);
}

void CSerializer::releaseFile() {
    if (mDescriptor >= 0) ::close(mDescriptor);
    mDescriptor = -1;
}

void CSerializer::closeStream() {
    if (!isStreamOpen()) throw FileFailure("no recording file is open");
    const bool failed = ::close(mDescriptor) != 0;
    mDescriptor = -1;
    if (failed) throw FileFailure(mPath + ": closing failed");
}

COwnFile::State CSerializer::openFileState() const {
    if (mDescriptor < 0) return COwnFile::State::kIntact;
    return COwnFile::check(mDescriptor, mPath, mIdentity);
}

void CSerializer::resetCounters() { mBytesWritten = 0; }

void CSerializer::setFileSizeLimitBytes(uint64_t bytes) {
    mLimitOverridden = true;
    mLimitOverride = bytes;
}

uint64_t CSerializer::fileSizeLimitBytes() const {
    if (mLimitOverridden) return mLimitOverride;
    if (mConfigProvider == nullptr || !mConfigProvider->isRecorderOn() ||
        mConfigProvider->mFileSizeLimit <= 0)
        return 0;
    // In 64 bits: 4096 MiB and more do not fit 32.
    return static_cast<uint64_t>(mConfigProvider->mFileSizeLimit) << 20;
}

bool CSerializer::isFileSizeLimitReached() const {
    const uint64_t limit = fileSizeLimitBytes();
    return limit != 0 && mBytesWritten >= limit;
}

void CSerializer::adjustMessageBuffer(unsigned int size, unsigned int* capacity,
                                      unsigned char** buffer) {
    if (*capacity >= size) return;
    delete[] * buffer;
    *buffer = new unsigned char[size];
    *capacity = size;
}

bool CSerializer::serializeMessage(const ProtocolMessage* message, bool& limitReached) {
    if (!isStreamOpen()) {
        LogWriter::log(LoggerId::RuntimeComponent, Poco::Message::PRIO_INFORMATION,
                       "File writer closed");
        return false;
    }
    if (encodeRecord(message) < 0) return false;
    return serializeEncoded(message, limitReached);
}

int64_t CSerializer::encodeRecord(const ProtocolMessage* message) {
    // An invalid record reads as type 0 without payload; it is no message of type 0.
    if (message == nullptr || !message->isValid()) return -1;

    // One byte of the buffer stays free, so a header of more than 254 bytes does not fit.
    mEncodedHeaderSize = PluginInterface::CRecordFrameCodec::encodeHeader(
        *message, mRecordBuffer.get(), kHeaderBufferSize - 1);
    mHeaderLength = message->getMessageLength();
    if (mEncodedHeaderSize < 0) {
        LogWriter::log(LoggerId::RuntimeComponent, Poco::Message::PRIO_ERROR,
                       "Header size exceeds maximum size");
        return -1;
    }
    return static_cast<int64_t>(mEncodedHeaderSize) +
           static_cast<int64_t>(message->getMessageLength());
}

bool CSerializer::serializeEncoded(const ProtocolMessage* message, bool& limitReached) {
    if (!isStreamOpen()) {
        LogWriter::log(LoggerId::RuntimeComponent, Poco::Message::PRIO_INFORMATION,
                       "File writer closed");
        return false;
    }
    // The payload length is the one encodeRecord took for the header.
    const uint64_t recordSize =
        static_cast<uint64_t>(mEncodedHeaderSize) + static_cast<uint64_t>(mHeaderLength);
    // A file that holds nothing yet takes any one record, however large: refusing it would
    // only move it on to the next empty file, and it would never be written.
    const bool freshFile = mBytesWritten == 0;
    mBytesWritten += recordSize;
    if (!freshFile && isFileSizeLimitReached()) {
        limitReached = true;
        if (!mLimitOverridden)
            LogWriter::logf(LoggerId::RuntimeComponent, Poco::Message::PRIO_ERROR,
                            "Limit of %u MB was reached: create new file",
                            static_cast<unsigned int>(mConfigProvider->mFileSizeLimit));
        mBytesWritten = 0;
        return false;
    }

    try {
        writeRecord(message, mEncodedHeaderSize);
    } catch (std::ios_base::failure&) {
        mBytesWritten -= recordSize;
        discardPartialRecord();
        throw;
    }
    return true;
}

void CSerializer::flushMessage(const ProtocolMessage* message) {
    writeRecord(message, mEncodedHeaderSize);
}

void CSerializer::writeRecord(const ProtocolMessage* message, int headerSize) {
    const size_t length =
        mHeaderLength > 0 && message != nullptr && message->getPayloadData() != nullptr
            ? static_cast<size_t>(mHeaderLength)
            : 0;
    const size_t bytes = static_cast<size_t>(headerSize) + length;
    unsigned char* const record = mRecordBuffer.get();
    iovec pieces[2];
    pieces[0].iov_base = record;
    pieces[0].iov_len = static_cast<size_t>(headerSize);
    int count = 1;
    if (length > kCopiedPayloadBytes) {
        pieces[1].iov_base = const_cast<unsigned char*>(message->getPayloadData());
        pieces[1].iov_len = length;
        count = 2;
    } else if (length > 0) {
        std::memcpy(record + headerSize, message->getPayloadData(), length);
        pieces[0].iov_len = bytes;
    }
    // Positioned writes at the end the serializer keeps: a write through the file position
    // would take the file's position lock in the kernel, for every record of a process with
    // threads. The file is opened for appending as well, so a positioned write lands at its
    // end whatever the offset says, and the offset is that end anyway.
    const ssize_t written = count == 1 ? ::pwrite(mDescriptor, record, bytes, endOffset())
                                       : ::pwritev(mDescriptor, pieces, count, endOffset());
    if (written != static_cast<ssize_t>(bytes)) finishWrite(pieces, count, bytes, written);
    mFileEnd += bytes;
}

void CSerializer::finishWrite(iovec* pieces, int count, size_t bytes, ssize_t written) {
    size_t done = 0;
    for (;;) {
        if (written < 0 && errno == EINTR) {
            written = 0;
        } else if (written <= 0) {
            // Nothing written with bytes left to write is a failure too (a file at its size
            // limit).
            throw fileFailure(mPath + ": writing failed", written < 0 ? errno : EIO);
        }
        done += static_cast<size_t>(written);
        if (done == bytes) return;
        // Short: the rest of the pieces follow.
        size_t skip = static_cast<size_t>(written);
        while (count > 0 && skip >= pieces[0].iov_len) {
            skip -= pieces[0].iov_len;
            ++pieces;
            --count;
        }
        pieces[0].iov_base = static_cast<unsigned char*>(pieces[0].iov_base) + skip;
        pieces[0].iov_len -= skip;
        written = ::pwritev(mDescriptor, pieces, count, endOffset() + static_cast<off_t>(done));
    }
}

void CSerializer::discardPartialRecord() {
    // Cutting the file back through its own descriptor removes the bytes of the record that
    // did reach it, whatever the name leads to now.
    if (mDescriptor >= 0 && ::ftruncate(mDescriptor, static_cast<off_t>(mFileEnd)) == 0) return;
    releaseFile();
}

bool CSerializer::deserialzeMessage(Poco::BinaryReader& reader, ProtocolMessage** message) {
    return readRecord(reader, message) == ReadResult::kRecord;
}

CSerializer::ReadResult CSerializer::readRecord(Poco::BinaryReader& reader,
                                                ProtocolMessage** message) {
    unsigned char headerSize = 0;
    if (!readFully(reader, &headerSize, 1))
        return reader.stream().gcount() == 0 ? ReadResult::kEnd : ReadResult::kCutShort;
    // A length byte 0 is no record the writer makes: damaged from here on.
    if (headerSize == 0) {
        endOfReadableRecords(reader);
        return ReadResult::kCutShort;
    }
    if (!readFully(reader, mHeaderBuffer, headerSize) ||
        !Protocol::CFrameCodec::parseHeader(mHeaderBuffer, headerSize, mHeader)) {
        endOfReadableRecords(reader);
        return ReadResult::kCutShort;
    }

    const int length = Protocol::CFrameCodec::payloadLength(mHeader);
    if (static_cast<unsigned int>(length) > mPayloadBufferSize) {
        // A length beyond the end of the file marks a record cut short (or damaged); growing
        // the buffer to it would be wasted, possibly huge.
        const std::streamoff left = bytesLeft(reader.stream());
        if (left >= 0 && left < length) {
            endOfReadableRecords(reader);
            return ReadResult::kCutShort;
        }
        adjustMessageBuffer(static_cast<unsigned int>(length), &mPayloadBufferSize,
                            &mPayloadBuffer);
    }
    if (length > 0 && !readFully(reader, mPayloadBuffer, length)) {
        endOfReadableRecords(reader);
        return ReadResult::kCutShort;
    }

    mLastRecordBytes = 1 + static_cast<uint64_t>(headerSize) + static_cast<uint64_t>(length);
    *message = new ProtocolMessage(mHeader.type(), length, mPayloadBuffer, false,
                                   static_cast<unsigned long long>(mHeader.timestamp()));
    return ReadResult::kRecord;
}

}  // namespace MessageRecorder
}  // namespace TargetAgent
