#include "CTlsByteSink.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <cstring>

#include "CSocketWait.h"

namespace TargetAgent {
namespace Communicator {

CTlsByteSink::CTlsByteSink(Tls::CTlsSession& session, Poco::Net::StreamSocket& socket)
    : mSession(session), mSocket(socket) {
    mRecord.reserve(kRecordBytes);
}

namespace {
// Moves past `count` bytes of the current piece and past any empty pieces behind it.
void advance(const Poco::Net::SocketBufVec& pieces, size_t& piece, size_t& offset, size_t count) {
    offset += count;
    while (piece < pieces.size() && offset == pieces[piece].iov_len) {
        ++piece;
        offset = 0;
    }
}
}  // namespace

const unsigned char* CTlsByteSink::nextRecord(const Poco::Net::SocketBufVec& pieces, size_t& piece,
                                              size_t& offset, size_t& length) {
    // A piece with a record's size or more left goes out from where it lies. The records are
    // cut by the bytes alone, so a write resumed with the rest of the pieces cuts them alike.
    const auto* start = static_cast<const unsigned char*>(pieces[piece].iov_base) + offset;
    if (pieces[piece].iov_len - offset >= kRecordBytes) {
        length = kRecordBytes;
        advance(pieces, piece, offset, kRecordBytes);
        return start;
    }
    mRecord.clear();
    while (piece < pieces.size() && mRecord.size() < kRecordBytes) {
        start = static_cast<const unsigned char*>(pieces[piece].iov_base) + offset;
        const size_t take = std::min(pieces[piece].iov_len - offset, kRecordBytes - mRecord.size());
        mRecord.insert(mRecord.end(), start, start + take);
        advance(pieces, piece, offset, take);
    }
    length = mRecord.size();
    return mRecord.data();
}

int CTlsByteSink::send(const Poco::Net::SocketBufVec& pieces) {
    const int timeout = waitMsOf(mSocket.getSendTimeout());
    size_t piece = 0;
    size_t offset = 0;
    advance(pieces, piece, offset, 0);
    int written = 0;
    while (piece < pieces.size()) {
        size_t length = 0;
        const unsigned char* record = nextRecord(pieces, piece, offset, length);
        const int result = mSession.send(record, static_cast<int>(length), timeout);
        if (result != static_cast<int>(length)) return finish(result, written);
        written += result;
    }
    return written;
}

int CTlsByteSink::send(const unsigned char* data, int count) {
    const int result = mSession.send(data, count, waitMsOf(mSocket.getSendTimeout()));
    return finish(result, 0);
}

int CTlsByteSink::finish(int result, int written) const {
    if (result > 0) return written + result;
    if (written > 0) return written;
    if (result == Tls::CTlsSession::kTimedOut)
        throw Poco::TimeoutException("no room to send on the TLS connection");
    return -1;
}

}  // namespace Communicator
}  // namespace TargetAgent
