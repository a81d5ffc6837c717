#ifndef TARGET_AGENT_COMMUNICATOR_C_WRITE_GROUP_H
#define TARGET_AGENT_COMMUNICATOR_C_WRITE_GROUP_H

#include <Poco/Net/Socket.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "ProtocolMessage.h"

namespace TargetAgent {
namespace Communicator {

// The frames of consecutive records laid out for one vectored write: headers and small
// payloads copied side by side into one buffer, large payloads referenced where they are, so
// that a run of small frames goes out from one contiguous piece.
class CWriteGroup {
public:
    CWriteGroup();

    CWriteGroup(const CWriteGroup&) = delete;
    CWriteGroup& operator=(const CWriteGroup&) = delete;

    // Lays out the frames of batch[first...] until a limit of the group is reached or a
    // header cannot be encoded. Returns the index after the last frame laid out; `first`
    // itself when the header of batch[first] cannot be encoded.
    size_t build(const std::vector<const PluginInterface::ProtocolMessage*>& batch, size_t first);
    // Lays out frames that lie ready side by side: those from frame `first` on of the run at
    // `data` whose frames end at the offsets `frameEnds`, as one piece. Returns frameEnds.size().
    size_t build(const unsigned char* data, const std::vector<size_t>& frameEnds, size_t first);

    // The bytes still to write.
    const Poco::Net::SocketBufVec& pending() const { return mPieces; }
    // Drops `count` written bytes from the front of the pending bytes.
    void consume(size_t count);

    size_t frameCount() const { return mFrameEnds.size(); }
    // Offset within the group just after frame `index`.
    size_t frameEnd(size_t index) const { return mFrameEnds[index]; }

private:
    void clear();
    void append(const unsigned char* data, size_t size);
    // Lays out one frame; false when a limit is reached or its header cannot be encoded.
    bool add(const PluginInterface::ProtocolMessage& record);

    std::unique_ptr<unsigned char[]> mBuffer;
    size_t mUsed;
    size_t mTotal;  // bytes of the frames laid out
    Poco::Net::SocketBufVec mPieces;
    std::vector<size_t> mFrameEnds;
};

}  // namespace Communicator
}  // namespace TargetAgent

#endif
