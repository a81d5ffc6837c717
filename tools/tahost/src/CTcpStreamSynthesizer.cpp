/*
 * Builds a TCP connection as raw IPv4 datagrams and hands each one to the capture writer. The
 * calls for opening, sending and closing all go through emit(), which has segment() assemble
 * headers and checksums and then moves the sender's sequence number on. Each side's next sequence
 * number also serves as the other side's acknowledgement, so the two counters alone keep both
 * halves of the conversation consistent. Nothing enforces the order of calls: the capture reads as
 * a proper connection when open() comes first and close() last.
 */
#include "CTcpStreamSynthesizer.h"

#include <algorithm>

#include "CInternetChecksum.h"

namespace TargetAgent {
namespace HostTool {

namespace {
constexpr uint8_t kProtocolTcp = 6;
constexpr uint8_t kTimeToLive = 64;
constexpr size_t kIpv4HeaderSize = 20;
constexpr size_t kTcpHeaderSize = 20;

// Writes the lowest `size` bytes of the value, highest first: 0x4000 in two bytes becomes 40 00.
// Higher bits are dropped silently, so the caller must know that the value fits.
void appendBigEndian(std::string& bytes, uint32_t value, int size) {
    for (int i = size - 1; i >= 0; --i)
        bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Overwrites two bytes in place, so both must already exist; used for checksums, which can only be
// computed once the rest is laid out.
void storeBigEndian16(std::string& bytes, size_t offset, uint16_t value) {
    bytes[offset] = static_cast<char>(value >> 8);
    bytes[offset + 1] = static_cast<char>(value & 0xff);
}

CTcpStreamSynthesizer::Direction opposite(CTcpStreamSynthesizer::Direction direction) {
    return direction == CTcpStreamSynthesizer::kClientToServer
               ? CTcpStreamSynthesizer::kServerToClient
               : CTcpStreamSynthesizer::kClientToServer;
}
}  // namespace

// The segment size is forced into 1 to kMaxMss. A size of 0 would keep the loop in send() from
// advancing, and one above the limit would overflow the 16-bit IPv4 length.
CTcpStreamSynthesizer::CTcpStreamSynthesizer(CPcapWriter& writer, Endpoint client, Endpoint server,
                                             size_t mss)
    : mWriter(writer),
      mEndpoints{client, server},
      mMss(std::min(std::max<size_t>(mss, 1), kMaxMss)),
      mNextSequence{kClientInitialSequence, kServerInitialSequence} {}

std::string CTcpStreamSynthesizer::ipv4Header(const Endpoint& from, const Endpoint& to,
                                              size_t tcpSize, uint16_t identification) {
    std::string header;
    header.push_back(0x45);  // version 4, five 32-bit words of header
    header.push_back(0);     // type of service
    appendBigEndian(header, static_cast<uint32_t>(kIpv4HeaderSize + tcpSize), 2);
    appendBigEndian(header, identification, 2);
    appendBigEndian(header, 0x4000, 2);  // don't fragment, offset 0
    header.push_back(static_cast<char>(kTimeToLive));
    header.push_back(static_cast<char>(kProtocolTcp));
    appendBigEndian(header, 0, 2);  // checksum, filled in below
    appendBigEndian(header, from.address, 4);
    appendBigEndian(header, to.address, 4);
    // The sum runs over the header while its checksum field at offset 10 is still zero, so this
    // has to stay the last step, after both addresses are in.
    storeBigEndian16(header, 10, CInternetChecksum::of(header));
    return header;
}

// Returns the header with its checksum still zero; segment() fills that in once the payload is
// attached.
std::string CTcpStreamSynthesizer::tcpHeader(const Endpoint& from, const Endpoint& to,
                                             uint32_t sequence, uint32_t acknowledgement,
                                             uint8_t flags, const std::string& options) {
    std::string header;
    appendBigEndian(header, from.port, 2);
    appendBigEndian(header, to.port, 2);
    appendBigEndian(header, sequence, 4);
    // Only the client's first SYN lacks the ACK flag, and its acknowledgement field is written as
    // zero.
    appendBigEndian(header, (flags & kAck) != 0 ? acknowledgement : 0, 4);
    // The length is counted in 32-bit words, so `options` must be a multiple of four bytes, and at
    // most 40 for the four-bit field. The four-byte MSS option gives (20 + 4) / 4 = 6, stored as
    // 0x60.
    const size_t words = (kTcpHeaderSize + options.size()) / 4;
    header.push_back(static_cast<char>(words << 4));
    header.push_back(static_cast<char>(flags));
    appendBigEndian(header, kWindow, 2);
    appendBigEndian(header, 0, 2);  // checksum, filled in over the whole segment
    appendBigEndian(header, 0, 2);  // urgent pointer
    return header + options;
}

// TCP's checksum also covers a 12-byte pseudo header of addresses, protocol and segment length,
// which is summed here but never written to the capture. The segment's own checksum field must be
// zero on entry.
uint16_t CTcpStreamSynthesizer::tcpChecksum(const Endpoint& from, const Endpoint& to,
                                            const std::string& tcpSegment) {
    std::string pseudoHeader;
    appendBigEndian(pseudoHeader, from.address, 4);
    appendBigEndian(pseudoHeader, to.address, 4);
    pseudoHeader.push_back(0);
    pseudoHeader.push_back(static_cast<char>(kProtocolTcp));
    appendBigEndian(pseudoHeader, static_cast<uint32_t>(tcpSegment.size()), 2);
    CInternetChecksum checksum;
    checksum.add(pseudoHeader);
    checksum.add(tcpSegment);
    return checksum.value();
}

std::string CTcpStreamSynthesizer::segment(const Endpoint& from, const Endpoint& to,
                                           uint32_t sequence, uint32_t acknowledgement,
                                           uint8_t flags, const std::string& options,
                                           const std::string& payload, uint16_t identification) {
    std::string tcp = tcpHeader(from, to, sequence, acknowledgement, flags, options) + payload;
    // Offset 16 follows the ports (4), sequence (4), acknowledgement (4), length and flags (2) and
    // window (2). The IPv4 header comes afterwards because it needs the finished TCP size.
    storeBigEndian16(tcp, 16, tcpChecksum(from, to, tcp));
    return ipv4Header(from, to, tcp.size(), identification) + tcp;
}

void CTcpStreamSynthesizer::emit(Direction direction, uint8_t flags, const std::string& payload,
                                 uint64_t timeMicroseconds, const std::string& options) {
    const Endpoint& from = mEndpoints[direction];
    const Endpoint& to = mEndpoints[opposite(direction)];
    // Both sequence numbers are read before the sender's is advanced, so a segment carries the
    // number of its own first byte. The identification rises by one per datagram in either
    // direction and wraps after 65535.
    mWriter.writePacket(timeMicroseconds, segment(from, to, mNextSequence[direction],
                                                  mNextSequence[opposite(direction)], flags,
                                                  options, payload, mIdentification++));
    // SYN and FIN take one sequence number each, like a data byte.
    mNextSequence[direction] += static_cast<uint32_t>(payload.size());
    if ((flags & (kSyn | kFin)) != 0) ++mNextSequence[direction];
}

// With the initial numbers, the SYN has sequence 1000000, the SYN-ACK has 2000000 and acknowledges
// 1000001, and the last ACK has 1000001 and acknowledges 2000001.
void CTcpStreamSynthesizer::open(uint64_t timeMicroseconds) {
    // The braces choose the initializer-list constructor, giving the two bytes 2 and 4;
    // parentheses would give two copies of the character 4.
    std::string mssOption{2, 4};  // kind 2 (maximum segment size), length 4
    appendBigEndian(mssOption, static_cast<uint32_t>(mMss), 2);
    emit(kClientToServer, kSyn, std::string(), timeMicroseconds, mssOption);
    emit(kServerToClient, kSyn | kAck, std::string(), timeMicroseconds, mssOption);
    emit(kClientToServer, kAck, std::string(), timeMicroseconds);
}

// Sending 3000 bytes with an MSS of 1460 writes 1460, 1460 and 80 bytes, all with the same time.
// Empty input writes no packet. The receiver's acknowledgement shows up only in the next segment
// it sends itself.
void CTcpStreamSynthesizer::send(Direction direction, const std::string& bytes,
                                 uint64_t timeMicroseconds) {
    for (size_t offset = 0; offset < bytes.size(); offset += mMss) {
        // Using >= marks a segment that ends exactly at the end of the data as the last one: of
        // 2920 bytes, the segment at offset 1460 gets PSH.
        const bool last = offset + mMss >= bytes.size();
        emit(direction, last ? kAck | kPush : kAck, bytes.substr(offset, mMss), timeMicroseconds);
    }
}

// The client's FIN already acknowledges the server's, because that FIN has advanced the server's
// sequence number, so three segments suffice.
void CTcpStreamSynthesizer::close(uint64_t timeMicroseconds) {
    emit(kServerToClient, kFin | kAck, std::string(), timeMicroseconds);
    emit(kClientToServer, kFin | kAck, std::string(), timeMicroseconds);
    emit(kServerToClient, kAck, std::string(), timeMicroseconds);
}

}  // namespace HostTool
}  // namespace TargetAgent
