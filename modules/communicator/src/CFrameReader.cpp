/*
 * Turns a byte stream into records, one frame per readFrame() call. The length byte and header are
 * read first; their outcome decides whether the payload becomes a record, is discarded in pieces
 * or ends the connection. All reads go through readFrameBytes(), which is told whether the frame
 * has already begun and so whether a pause may abandon it. Whatever is skipped is still consumed,
 * because the next call takes the next byte as a length byte. The payload buffer and the last
 * header's bytes are kept between calls without a lock, so one thread reads at a time.
 */
#include "CFrameReader.h"

#include <new>
#include <string>

#include "CDispatcherLog.h"
#include "CFrameCodec.h"
#include "LogWriter.h"

namespace TargetAgent {
namespace Communicator {

using logger::LoggerId;
using logger::LogWriter;
using PluginInterface::ProtocolMessage;
using Protocol::CFrameCodec;

namespace {
const int kHeaderBufferSize = CFrameCodec::kHeaderBufferSize;
}  // namespace

CFrameReader::CFrameReader(CByteSource& source, std::function<bool()> stopRequested)
    : mSource(source),
      mStopRequested(std::move(stopRequested)),
      mPayloadBuffer(new unsigned char[kInitialPayloadBufferSize]),
      mPayloadBufferSize(kInitialPayloadBufferSize) {}

CFrameReader::~CFrameReader() = default;

CFrameReader::FrameResult CFrameReader::readFrame() {
    // Starts out as a failed read, so the early returns below need only the error that the failing
    // call has set.
    FrameResult result{Outcome::kReadFailed, ReadError::kNone, nullptr};
    Protocol::Frame::Header header;
    bool parsed = false;
    if (!readHeader(header, result.error, parsed)) return result;
    if (!parsed) {
        if (skipFrameOfUnknownType(result.error)) result.outcome = Outcome::kSkipped;
        return result;
    }
    // The sign is tested before the cast: a length of -1 would become a huge size_t and look like
    // a payload over the limit. Such a frame goes on to readPayload(), which makes an empty record
    // of it.
    if (header.length() > 0 && static_cast<size_t>(header.length()) > mMaxPayloadSize) {
        LogWriter::logf(LoggerId::CommunicationHandler, Poco::Message::PRIO_ERROR,
                        "A host frame announces a payload of %d bytes, more than the %z allowed: "
                        "skipped",
                        static_cast<int>(header.length()), mMaxPayloadSize);
        if (skipPayload(static_cast<size_t>(header.length()), result.error))
            result.outcome = Outcome::kSkipped;
        return result;
    }
    bool allocationFailed = false;
    result.record = readPayload(header, result.error, allocationFailed);
    // A null record without allocationFailed means that a read failed; the outcome set at the
    // start and the error then stand.
    if (result.record != nullptr) {
        result.outcome = Outcome::kRecord;
    } else if (allocationFailed) {
        LogWriter::logf(LoggerId::CommunicationHandler, Poco::Message::PRIO_ERROR,
                        "Cannot allocate %d bytes for a received payload, giving the connection up",
                        static_cast<int>(header.length()));
        result.outcome = Outcome::kGiveUp;
    }
    return result;
}

bool CFrameReader::readBytes(unsigned char* buffer, int count, ReadError& error) {
    return readFrameBytes(buffer, count, error, false);
}

bool CFrameReader::readFrameBytes(unsigned char* buffer, int count, ReadError& error,
                                  bool frameStarted) {
    if (buffer == nullptr) return false;
    int received = 0;
    // A receive may bring less than asked for: for 10 bytes, one of 4 is followed by a request for
    // the other 6, stored behind them.
    while (received < count) {
        const CByteSource::Result result = mSource.receive(buffer + received, count - received);
        switch (result.outcome) {
            case CByteSource::Outcome::kBytes:
                received += result.count;
                continue;
            case CByteSource::Outcome::kClosed:
                error = ReadError::kConnectionClosed;
                LogWriter::logf(LoggerId::CommunicationHandler, Poco::Message::PRIO_ERROR,
                                "Zero bytes receiveBytes %s %d", CDispatcherLog::fileName(__FILE__),
                                __LINE__);
                return false;
            case CByteSource::Outcome::kReset:
                error = ReadError::kConnectionClosed;
                return false;
            case CByteSource::Outcome::kTimeout:
                // A pause inside a frame is not the end of it: abandoning the bytes read so far
                // would make the rest of the stream be read as garbage.
                if ((frameStarted || received > 0) && !mStopRequested()) continue;
                // Reached when no byte of the frame has come yet, or when a stop was requested,
                // even in the middle of a frame.
                error = ReadError::kTimeout;
                return false;
            // Has the same error code as a time-out but ends the read at once, also inside a
            // frame.
            case CByteSource::Outcome::kFailed:
                error = ReadError::kTimeout;
                return false;
            case CByteSource::Outcome::kReadError:
                LogWriter::logf(LoggerId::CommunicationHandler, Poco::Message::PRIO_ERROR,
                                "%d read %s %d", result.count, CDispatcherLog::fileName(__FILE__),
                                __LINE__);
                error = ReadError::kReadError;
                return false;
        }
    }
    return true;
}

// True with `parsed` false means the header's bytes are consumed but unusable; false means the
// stream itself failed. readFrame() goes on to skip the frame only in the first case.
bool CFrameReader::readHeader(Protocol::Frame::Header& header, ReadError& error, bool& parsed) {
    parsed = false;
    unsigned char lengthByte = 0;
    if (!readFrameBytes(&lengthByte, 1, error, false)) return false;
    const int headerSize = lengthByte;
    // Forgotten first: an over-long header announces no payload, whatever the previous
    // header's bytes said.
    mHeaderSize = 0;
    // No header the agent accepts is this long: it is skipped like one that does not parse.
    if (headerSize > kHeaderBufferSize) return skipHeader(headerSize, error);
    // The length byte is already consumed, so a pause before the first header byte counts as one
    // inside the frame.
    if (!readFrameBytes(mHeaderBytes, headerSize, error, true)) return false;
    mHeaderSize = headerSize;
    parsed = CFrameCodec::parseHeader(mHeaderBytes, headerSize, header);
    return true;
}

bool CFrameReader::skipFrameOfUnknownType(ReadError& error) {
    CFrameCodec::HeaderFields fields;
    // The saved bytes are read again field by field, since the payload length is needed even
    // though the header was rejected.
    const bool read = CFrameCodec::readHeaderFields(mHeaderBytes, mHeaderSize, fields);
    const bool known =
        fields.type == static_cast<int>(fields.type) &&
        Protocol::CommonDefinitions::MessageType_IsValid(static_cast<int>(fields.type));
    // Bytes that are no header: only its length byte tells where the next frame begins.
    if (!read || known) return true;
    LogWriter::logf(LoggerId::CommunicationHandler, Poco::Message::PRIO_WARNING,
                    "A host frame of type %Ld, which is no message type, with %d payload bytes: "
                    "skipped",
                    static_cast<Poco::Int64>(fields.type), fields.length > 0 ? fields.length : 0);
    // The payload limit is not consulted here: the bytes are discarded in pieces, so their number
    // costs no memory.
    return fields.length <= 0 || skipPayload(static_cast<size_t>(fields.length), error);
}

bool CFrameReader::skipHeader(int size, ReadError& error) {
    unsigned char headerBuffer[kHeaderBufferSize];
    for (int left = size; left > 0;) {
        const int piece = left < kHeaderBufferSize ? left : kHeaderBufferSize;
        if (!readFrameBytes(headerBuffer, piece, error, true)) return false;
        left -= piece;
    }
    return true;
}

// The pieces bound the memory used whatever length the host announces: 40000 bytes are read as
// 16384, 16384 and 7232.
bool CFrameReader::skipPayload(size_t size, ReadError& error) {
    unsigned char piece[16 * 1024];
    for (size_t left = size; left > 0;) {
        const size_t count = left < sizeof piece ? left : sizeof piece;
        if (!readFrameBytes(piece, static_cast<int>(count), error, true)) return false;
        left -= count;
    }
    return true;
}

void CFrameReader::reservePayloadBuffer(int size) {
    if (size <= mPayloadBufferSize) return;
    unsigned char* larger = new (std::nothrow) unsigned char[size];
    // No exception and no result: the caller learns of the failure by comparing the buffer's size
    // with the length it needs. The old contents are not carried over, so this must come before
    // the payload is read.
    if (larger == nullptr) return;
    mPayloadBuffer.reset(larger);
    mPayloadBufferSize = size;
}

ProtocolMessage* CFrameReader::readPayload(const Protocol::Frame::Header& header, ReadError& error,
                                           bool& allocationFailed) {
    allocationFailed = false;
    const int length = header.length();
    if (length <= 0) return new ProtocolMessage(header.type(), 0, nullptr, 0);
    reservePayloadBuffer(length);
    if (mPayloadBufferSize < length) {
        // The payload is still unread in the stream at this point, so no further frame could be
        // found after it; readFrame() answers with kGiveUp.
        allocationFailed = true;
        return nullptr;
    }
    if (!readFrameBytes(mPayloadBuffer.get(), length, error, true)) return nullptr;
    ProtocolMessage* record = new ProtocolMessage(header.type(), length, mPayloadBuffer.get(), 0);
    // The payload has been consumed by now, but a record that is not valid is freed here and
    // reported as a failed allocation, so the caller never receives it and gives the connection
    // up.
    if (!record->isValid()) {
        delete record;
        allocationFailed = true;
        return nullptr;
    }
    return record;
}

}  // namespace Communicator
}  // namespace TargetAgent
