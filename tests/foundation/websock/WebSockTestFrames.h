/*
 * The text and binary helpers only choose the opcode. The frame function then writes the first
 * byte, the length, the mask key if any and the payload in wire order, steered by FrameOptions,
 * whose defaults give a final, unmasked frame.
 */
#pragma once
// Builds server frames the way RFC 6455 lays them out, independently of the
// decoder under test.
#include <QByteArray>
#include <cstdint>

namespace wstest {

struct FrameOptions {
    bool fin = true;
    bool masked = false;
    uint8_t maskKey[4] = { 0x37, 0xfa, 0x21, 0x3d };
    int lengthBytes = -1; // -1: the shortest form; 0, 2 or 8 to force one
};

inline QByteArray frame(uint8_t opcode, const QByteArray& payload, const FrameOptions& options = {})
{
    QByteArray bytes;
    bytes.append(char((options.fin ? 0x80 : 0x00) | opcode));
    const uint64_t length = uint64_t(payload.size());
    int lengthBytes = options.lengthBytes;
    // Lengths up to 125 fit the second byte itself, 126 to 65535 take two more bytes, and 65536
    // and above take eight.
    if (lengthBytes < 0)
        lengthBytes = length < 126 ? 0 : length < 65536 ? 2 : 8;
    const char maskBit = options.masked ? char(0x80) : char(0);
    if (lengthBytes == 0) {
        bytes.append(char(maskBit | char(length)));
    } else {
        bytes.append(char(maskBit | (lengthBytes == 2 ? 126 : 127)));
        // The highest byte goes first: 300 is written as 0x01 0x2C.
        for (int i = lengthBytes - 1; i >= 0; --i)
            bytes.append(char((length >> (8 * i)) & 0xFF));
    }
    if (!options.masked)
        return bytes + payload;
    for (uint8_t key : options.maskKey)
        bytes.append(char(key));
    // The four key bytes repeat over the payload, so byte 4 uses key byte 0 again.
    for (qsizetype i = 0; i < payload.size(); ++i)
        bytes.append(char(payload[i] ^ char(options.maskKey[i % 4])));
    return bytes;
}

inline QByteArray text(const QByteArray& payload, const FrameOptions& options = {})
{
    return frame(0x1, payload, options);
}
inline QByteArray binary(const QByteArray& payload, const FrameOptions& options = {})
{
    return frame(0x2, payload, options);
}

} // namespace wstest
