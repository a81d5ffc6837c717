#ifndef TARGET_AGENT_HOST_TOOL_C_TCP_STREAM_SYNTHESIZER_H
#define TARGET_AGENT_HOST_TOOL_C_TCP_STREAM_SYNTHESIZER_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "CPcapWriter.h"

namespace TargetAgent {
namespace HostTool {

// Writes one made-up IPv4 TCP connection into a capture, so that a byte stream that never
// went over a network (a recording file) can be looked at with capture tools: a three-way
// handshake, data cut into segments of at most `mss` bytes with running sequence numbers,
// and a closing FIN exchange. Checksums are filled in, so the capture passes validation.
class CTcpStreamSynthesizer {
public:
    struct Endpoint {
        uint32_t address;  // IPv4 address, host byte order
        uint16_t port;
    };
    enum Direction { kClientToServer = 0, kServerToClient = 1 };

    enum Flags : uint8_t { kFin = 0x01, kSyn = 0x02, kPush = 0x08, kAck = 0x10 };

    static constexpr size_t kDefaultMss = 1460;
    // Keeps each IPv4 datagram (20 + 20 header bytes + payload) within 65535 bytes.
    static constexpr size_t kMaxMss = 65495;
    static constexpr uint32_t kClientInitialSequence = 1000000;
    static constexpr uint32_t kServerInitialSequence = 2000000;
    static constexpr uint16_t kWindow = 65535;

    CTcpStreamSynthesizer(CPcapWriter& writer, Endpoint client, Endpoint server,
                          size_t mss = kDefaultMss);

    // SYN (announcing the MSS), SYN-ACK, ACK.
    void open(uint64_t timeMicroseconds);
    // `bytes` in segments of at most the MSS; the last one carries PSH.
    void send(Direction direction, const std::string& bytes, uint64_t timeMicroseconds);
    // FIN from the server, FIN from the client, last ACK.
    void close(uint64_t timeMicroseconds);

    uint32_t nextSequence(Direction direction) const { return mNextSequence[direction]; }

    // One IPv4 datagram carrying one TCP segment; the TCP header grows by `options`.
    static std::string segment(const Endpoint& from, const Endpoint& to, uint32_t sequence,
                               uint32_t acknowledgement, uint8_t flags, const std::string& options,
                               const std::string& payload, uint16_t identification);

private:
    static std::string ipv4Header(const Endpoint& from, const Endpoint& to, size_t tcpSize,
                                  uint16_t identification);
    static std::string tcpHeader(const Endpoint& from, const Endpoint& to, uint32_t sequence,
                                 uint32_t acknowledgement, uint8_t flags,
                                 const std::string& options);
    static uint16_t tcpChecksum(const Endpoint& from, const Endpoint& to,
                                const std::string& tcpSegment);

    // Writes one segment from `direction`'s sender and advances its sequence number.
    void emit(Direction direction, uint8_t flags, const std::string& payload,
              uint64_t timeMicroseconds, const std::string& options = std::string());

    CPcapWriter& mWriter;
    Endpoint mEndpoints[2];  // indexed by the sending Direction
    size_t mMss;
    uint32_t mNextSequence[2];
    uint16_t mIdentification = 1;
};

}  // namespace HostTool
}  // namespace TargetAgent

#endif
