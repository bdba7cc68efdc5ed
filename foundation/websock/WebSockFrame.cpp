/*
 * Writes the HTTP upgrade request, splits the server's answer and turns the byte stream after it
 * into whole messages. TWebSockFrameReader::Feed adds received bytes to those left from the last
 * call and has UnpackDataFrame take one frame after another, unmasked by MaskData where needed.
 * Fragments gather in FMessage, and FInMessage says whether a message is open. An incomplete frame
 * waits for the next Feed; an invalid or closing one clears the reader's state.
 */
#include "foundation/websock/WebSockFrame.h"

#include "foundation/crypto/Base64.h"

#include <QList>
#include <cstring>
#include <utility>

namespace {

// RFC 6455 section 1.3's sample nonce; the server checks no key.
const QByteArray kHandShakeNonce = QByteArrayLiteral("the sample nonce");
constexpr int kProtocolVersion = 13;
constexpr uint8_t kMaxControlPayloadLen = 125;

// Only printable ASCII reaches the request: anything else would be re-encoded
// by the server or break the request line.
QByteArray AsciiText(const QString& aText)
{
    QByteArray result;
    result.reserve(aText.size());
    for (qsizetype i = 0; i < aText.size(); ++i) {
        char32_t ch = aText.at(i).unicode();
        if (aText.at(i).isHighSurrogate() && i + 1 < aText.size() && aText.at(i + 1).isLowSurrogate())
            ++i; // one "?" per character
        result.append(ch >= 0x20 && ch < 0x7F ? char(ch) : '?');
    }
    return result;
}

uint64_t ReadBigEndian(const uint8_t* aPtr, int aBytes)
{
    uint64_t value = 0;
    for (int i = 0; i < aBytes; ++i)
        value = (value << 8) | aPtr[i];
    return value;
}

bool IsKnownOpcode(uint8_t aOpcode)
{
    switch (aOpcode) {
    case wsoContinuation:
    case wsoText:
    case wsoBinary:
    case wsoClose:
    case wsoPing:
    case wsoPong:
        return true;
    default:
        return false;
    }
}

} // namespace

QByteArray TWebSocketPub::MakeHandShakeText(
    const QString& aUri, const QString& aHost, int aPort, const QString& aOrigin)
{
    QByteArray text;
    text += "GET " + AsciiText(aUri) + " HTTP/1.1\r\n";
    text += "Host: " + AsciiText(aHost) + ':' + QByteArray::number(aPort) + "\r\n";
    text += "Upgrade: websocket\r\n";
    text += "Connection: Upgrade\r\n";
    text += "Sec-WebSocket-Key: " + syn_Base64Encode(kHandShakeNonce, true) + "\r\n";
    text += "Sec-WebSocket-Version: " + QByteArray::number(kProtocolVersion) + "\r\n";
    text += "Origin: " + AsciiText(aOrigin) + "\r\n";
    text += "\r\n";
    return text;
}

// True says only that the headers are complete, not that the upgrade was accepted. With the blank
// line found at index 100 the answer is 104 bytes long, and what follows already belongs to
// frames. When false, *aAnswerLen is left as it was.
bool TWebSocketPub::CheckResponse(const QByteArray& aRcvStr, qsizetype* aAnswerLen)
{
    const qsizetype end = aRcvStr.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    if (aAnswerLen)
        *aAnswerLen = end + 4;
    return true;
}

TWebSockHandShakeAnswer TWebSocketPub::ParseResponse(const QByteArray& aAnswer)
{
    QList<QByteArray> tokens;
    qsizetype start = -1;
    // Runs one step past the end so that the last token is closed too. "HTTP/1.1 101 Switching
    // Protocols" gives protocol HTTP/1.1, status 101 and message Switching, the first word only.
    for (qsizetype i = 0; i <= aAnswer.size(); ++i) {
        const bool separator
            = i == aAnswer.size() || aAnswer[i] == ' ' || aAnswer[i] == '\r' || aAnswer[i] == '\n';
        if (separator && start >= 0) {
            tokens.append(aAnswer.mid(start, i - start));
            start = -1;
            if (tokens.size() == 3)
                break;
        } else if (!separator && start < 0) {
            start = i;
        }
    }
    TWebSockHandShakeAnswer answer;
    if (tokens.size() < 2)
        return answer;
    answer.Protocol = tokens[0];
    bool ok = false;
    const int status = tokens[1].toInt(&ok, 10);
    answer.Status = ok ? status : 0;
    if (tokens.size() > 2)
        answer.Message = QString::fromLatin1(tokens[2]);
    return answer;
}

// aFrame and aDataRemainCnt are written only for fprComplete. After fprIncomplete the same bytes
// must be passed again with more behind them.
TFrameParseResult TWebSocketRfc6455::UnpackDataFrame(
    const uint8_t* aDataPtr, qsizetype aDataLen, qsizetype& aDataRemainCnt, TWebSockFrame& aFrame)
{
    if (aDataLen < 2)
        return fprIncomplete;
    const bool fin = aDataPtr[0] & 0x80;
    const uint8_t opcode = aDataPtr[0] & 0x0F;
    const bool masked = aDataPtr[1] & 0x80;
    const uint8_t lengthField = aDataPtr[1] & 0x7F;
    if (!IsKnownOpcode(opcode))
        return fprInvalid;
    const bool control = opcode & 0x08;
    // Control frames may not be fragmented, and 126 and 127 announce a longer length field, so
    // both are refused here.
    if (control && (!fin || lengthField > kMaxControlPayloadLen))
        return fprInvalid;

    qsizetype headerLen = 2;
    uint64_t payloadLen = lengthField;
    // Up to 125 the field is the length itself. With 126 and the bytes 01 00 behind it the payload
    // is 256 bytes and the header 4, or 8 with a mask key.
    if (lengthField == 126 || lengthField == 127) {
        const int lengthBytes = lengthField == 126 ? 2 : 8;
        if (aDataLen < headerLen + lengthBytes)
            return fprIncomplete;
        payloadLen = ReadBigEndian(aDataPtr + headerLen, lengthBytes);
        headerLen += lengthBytes;
    }
    // Checked before waiting for the payload: an oversized frame would
    // otherwise hold the connection until the bytes never come.
    if (payloadLen > MaxPayloadLen)
        return fprInvalid;

    uint32_t maskKey = 0;
    if (masked) {
        if (aDataLen < headerLen + 4)
            return fprIncomplete;
        // On a little-endian machine the first key byte lands in the low bits, where MaskData
        // looks for key[0].
        std::memcpy(&maskKey, aDataPtr + headerLen, 4);
        headerLen += 4;
    }
    if (uint64_t(aDataLen - headerLen) < payloadLen)
        return fprIncomplete;

    aFrame.Fin = fin;
    aFrame.Opcode = opcode;
    aFrame.Payload = QByteArray(reinterpret_cast<const char*>(aDataPtr + headerLen), qsizetype(payloadLen));
    if (masked)
        MaskData(reinterpret_cast<uint8_t*>(aFrame.Payload.data()), aFrame.Payload.size(), maskKey);
    aDataRemainCnt = aDataLen - headerLen - qsizetype(payloadLen);
    return fprComplete;
}

// XOR undoes itself, so a second call with the same key restores the data. For 13 bytes one word
// covers 0 to 7, and the tail 8 to 12 uses key bytes 0, 1, 2, 3, 0.
void TWebSocketRfc6455::MaskData(uint8_t* aDestPtr, qsizetype aLen, uint32_t aMaskVal)
{
    uint8_t key[8];
    for (int i = 0; i < 8; ++i)
        key[i] = uint8_t(aMaskVal >> (8 * (i % 4)));
    // Eight bytes at a time: the key repeats every four, so a word of two keys
    // lines up with any offset that is a multiple of eight.
    uint64_t keyWord;
    std::memcpy(&keyWord, key, 8);
    qsizetype i = 0;
    for (; i + 8 <= aLen; i += 8) {
        uint64_t word;
        std::memcpy(&word, aDestPtr + i, 8);
        word ^= keyWord;
        std::memcpy(aDestPtr + i, &word, 8);
    }
    for (; i < aLen; ++i)
        aDestPtr[i] ^= key[i & 3];
}

// aOnPayload runs while bytes still points into the stream, so it must not feed or clear this
// reader.
TWebSockFrameReader::TFeedResult TWebSockFrameReader::Feed(
    const char* aData, qsizetype aLen, const TPayloadHandler& aOnPayload)
{
    TReUseStream& current = RcvStream.CurStream();
    current.SetPosition(current.RealSize());
    current.Write(aData, aLen);
    const uint8_t* bytes = current.Memory();
    const qsizetype size = current.RealSize();

    const auto handOn = [&aOnPayload](QByteArray&& aPayload) {
        if (aPayload.isEmpty() || aPayload == "PING")
            return;
        aOnPayload(std::move(aPayload));
    };

    TFeedResult result = frrOk;
    qsizetype offset = 0;
    while (result == frrOk) {
        qsizetype remain = 0;
        TWebSockFrame frame;
        const TFrameParseResult parsed
            = TWebSocketRfc6455::UnpackDataFrame(bytes + offset, size - offset, remain, frame);
        if (parsed == fprIncomplete)
            break;
        if (parsed == fprInvalid) {
            result = frrInvalid;
            break;
        }
        // remain is counted from the end of all bytes: of 30, a first frame of 12 leaves 18 and
        // the next parse starts at 12.
        offset = size - remain;
        switch (frame.Opcode) {
        // Passed over without an answer here; they may come between the fragments of a message,
        // which stays open.
        case wsoPing:
        case wsoPong:
            break;
        case wsoClose:
            result = frrClosed;
            break;
        case wsoContinuation:
            // UnpackDataFrame limits each frame; the sum keeps many small fragments from growing
            // past the same limit.
            if (!FInMessage
                || uint64_t(FMessage.size()) + uint64_t(frame.Payload.size())
                    > TWebSocketRfc6455::MaxPayloadLen) {
                result = frrInvalid;
                break;
            }
            FMessage += frame.Payload;
            if (frame.Fin) {
                FInMessage = false;
                handOn(std::exchange(FMessage, QByteArray()));
            }
            break;
        default: // text or binary
            if (FInMessage) {
                result = frrInvalid;
            } else if (frame.Fin) {
                handOn(std::move(frame.Payload));
            } else {
                FInMessage = true;
                FMessage = std::move(frame.Payload);
            }
            break;
        }
    }
    // After a broken frame the start of the next is unknown, so nothing is kept; payloads handed
    // on earlier in this call stay delivered.
    if (result != frrOk)
        Clear();
    else if (offset > 0)
        RcvStream.ChangeStream(offset, true);
    return result;
}

// Drops a half-built message as well as unread bytes, so the next Feed must begin at a frame
// boundary.
void TWebSockFrameReader::Clear()
{
    RcvStream.Clear();
    FMessage.clear();
    FInMessage = false;
}
