/*
 * Lays out frames as a list of memory pieces for one vectored write and tracks what remains after
 * partial writes. build() starts afresh, add() encodes each header and places its payload, and
 * append() joins neighbouring pieces; consume() then shortens the list. The pieces point into
 * mBuffer and into the records or the caller's run of frames, so those must stay alive and
 * unchanged until the group is written. Frame ends count from the group's start and are not moved
 * by consume().
 */
#include "CWriteGroup.h"

#include <cstring>

#include "CFrameCodec.h"
#include "COutboundQueue.h"
#include "CRecordFrameCodec.h"

namespace TargetAgent {
namespace Communicator {

using PluginInterface::ProtocolMessage;
using Protocol::CFrameCodec;

namespace {
const int kHeaderBufferSize = CFrameCodec::kHeaderBufferSize;
// Limits of one vectored write.
const size_t kMaxIoVectors = 1024;
const size_t kBufferSize = 64 * 1024;
// Checked before a record is added, so the last one may carry the group past it.
const size_t kMaxGroupBytes = 16 * 1024 * 1024;
// Payloads up to this size are copied next to their header; larger ones are written from
// the record's own buffer.
const int kInlinePayloadLimit = 256;
}  // namespace

CWriteGroup::CWriteGroup() : mBuffer(new unsigned char[kBufferSize]), mUsed(0), mTotal(0) {
    mPieces.reserve(kMaxIoVectors);
    mFrameEnds.reserve(COutboundQueue::kMaxBatchRecords);
}

void CWriteGroup::clear() {
    mUsed = 0;
    mTotal = 0;
    mPieces.clear();
    mFrameEnds.clear();
}

// Extends the last piece when the data follows it directly in memory. A 12-byte header at offset 0
// and a copied payload of 100 bytes at offset 12 make one piece of 112.
void CWriteGroup::append(const unsigned char* data, size_t size) {
    if (!mPieces.empty()) {
        Poco::Net::SocketBuf& last = mPieces.back();
        if (static_cast<unsigned char*>(last.iov_base) + last.iov_len == data) {
            last.iov_len += size;
            return;
        }
    }
    Poco::Net::SocketBuf piece;
    piece.iov_base = const_cast<unsigned char*>(data);
    piece.iov_len = size;
    mPieces.push_back(piece);
}

size_t CWriteGroup::build(const std::vector<const ProtocolMessage*>& batch, size_t first) {
    clear();
    size_t index = first;
    while (index < batch.size() && add(*batch[index])) ++index;
    return index;
}

size_t CWriteGroup::build(const unsigned char* data, const std::vector<size_t>& frameEnds,
                          size_t first) {
    clear();
    if (first >= frameEnds.size()) return first;
    // The ends are rebased to the group. With ends 10, 30 and 60 and `first` 1, the start is 10,
    // the new ends are 20 and 50, and 50 bytes are written.
    const size_t start = first == 0 ? 0 : frameEnds[first - 1];
    for (size_t index = first; index < frameEnds.size(); ++index)
        mFrameEnds.push_back(frameEnds[index] - start);
    mTotal = frameEnds.back() - start;
    append(data + start, mTotal);
    return frameEnds.size();
}

bool CWriteGroup::add(const ProtocolMessage& record) {
    // A record needs at most two pieces, header and payload. The limits are tested before anything
    // is laid out, so a refused record leaves the group as it was.
    if (mPieces.size() + 2 > kMaxIoVectors) return false;
    if (mUsed + kHeaderBufferSize > kBufferSize) return false;
    if (mTotal >= kMaxGroupBytes) return false;
    unsigned char* header = mBuffer.get() + mUsed;
    const int headerSize =
        PluginInterface::CRecordFrameCodec::encodeHeader(record, header, kHeaderBufferSize);
    if (headerSize < 0) return false;
    append(header, static_cast<size_t>(headerSize));
    mUsed += static_cast<size_t>(headerSize);
    mTotal += static_cast<size_t>(headerSize);
    const int length = record.getMessageLength();
    if (length > 0) {
        const size_t size = static_cast<size_t>(length);
        // A small payload that no longer fits in the buffer is referenced like a large one. The
        // buffer is never reallocated, so earlier pieces stay valid.
        if (length <= kInlinePayloadLimit && mUsed + size <= kBufferSize) {
            std::memcpy(mBuffer.get() + mUsed, record.getPayloadData(), size);
            append(mBuffer.get() + mUsed, size);
            mUsed += size;
        } else {
            append(record.getPayloadData(), size);
        }
        mTotal += size;
    }
    mFrameEnds.push_back(mTotal);
    return true;
}

void CWriteGroup::consume(size_t count) {
    size_t drop = 0;
    // With pieces of 100 and 50 bytes and a count of 120, the first is dropped and the second
    // starts 20 bytes later with 30 left.
    while (drop < mPieces.size() && count >= mPieces[drop].iov_len) {
        count -= mPieces[drop].iov_len;
        ++drop;
    }
    mPieces.erase(mPieces.begin(), mPieces.begin() + static_cast<long>(drop));
    if (count > 0 && !mPieces.empty()) {
        mPieces.front().iov_base = static_cast<unsigned char*>(mPieces.front().iov_base) + count;
        mPieces.front().iov_len -= count;
    }
}

}  // namespace Communicator
}  // namespace TargetAgent
