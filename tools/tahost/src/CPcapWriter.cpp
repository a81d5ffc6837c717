#include "CPcapWriter.h"

namespace TargetAgent {
namespace HostTool {

namespace {
// The file states its byte order through the magic number; we always write little-endian.
void appendLittleEndian(std::string& bytes, uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}
}  // namespace

CPcapWriter::CPcapWriter(std::ostream& out) : mOut(out) { mOut << fileHeader(); }

std::string CPcapWriter::fileHeader() {
    std::string header;
    appendLittleEndian(header, kMagic, 4);
    appendLittleEndian(header, kVersionMajor, 2);
    appendLittleEndian(header, kVersionMinor, 2);
    appendLittleEndian(header, 0, 4);  // time zone offset: time stamps are UTC
    appendLittleEndian(header, 0, 4);  // time stamp accuracy, unused by readers
    appendLittleEndian(header, kSnapLength, 4);
    appendLittleEndian(header, kLinkTypeRaw, 4);
    return header;
}

std::string CPcapWriter::recordHeader(uint64_t timeMicroseconds, size_t packetSize) {
    std::string header;
    appendLittleEndian(header, static_cast<uint32_t>(timeMicroseconds / 1000000), 4);
    appendLittleEndian(header, static_cast<uint32_t>(timeMicroseconds % 1000000), 4);
    appendLittleEndian(header, static_cast<uint32_t>(packetSize), 4);  // bytes captured
    appendLittleEndian(header, static_cast<uint32_t>(packetSize), 4);  // bytes on the wire
    return header;
}

void CPcapWriter::writePacket(uint64_t timeMicroseconds, const std::string& packet) {
    mOut << recordHeader(timeMicroseconds, packet.size()) << packet;
    ++mPackets;
}

}  // namespace HostTool
}  // namespace TargetAgent
