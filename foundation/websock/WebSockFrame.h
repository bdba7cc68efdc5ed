#pragma once
// Wire rules of the notification WebSocket (RFC 6455, version 13): the opening
// handshake the client sends, the test of the server's answer, and the frame
// decoder. The connection only receives: the client never sends a data frame.
// Our departures from the RFC: a fixed handshake key, no check of the
// server's accept value or upgrade headers, masked server frames accepted,
// text payloads not checked as UTF-8 (they carry ciphertext), and a text
// payload of exactly "PING" dropped as the server's keep-alive.
#include "foundation/base/ReUseStream.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>

enum EWebSockProtoSpec { wprUnknown, wprhixie76, wprRFC6455 };

enum TWebSockOpcode : uint8_t {
    wsoContinuation = 0x0,
    wsoText = 0x1,
    wsoBinary = 0x2,
    wsoClose = 0x8,
    wsoPing = 0x9,
    wsoPong = 0xA,
};

// The parsed status line of the server's handshake answer.
struct TWebSockHandShakeAnswer {
    QByteArray Protocol;
    int Status = 0; // 0 when the second token is not a number
    QString Message; // the first word of the reason phrase
    bool Accepted() const { return Protocol == "HTTP/1.1" && Status == 101; }
};

class TWebSocketPub {
public:
    // The opening request, ASCII with CR LF line ends; characters outside
    // ASCII in the path, host or origin become "?".
    static QByteArray MakeHandShakeText(
        const QString& aUri, const QString& aHost, int aPort, const QString& aOrigin);
    // True when the answer is complete: it holds an empty line. aAnswerLen
    // gets the length up to and including the first CR LF CR LF; what follows
    // already belongs to the frames.
    static bool CheckResponse(const QByteArray& aRcvStr, qsizetype* aAnswerLen = nullptr);
    // Reads the status line of a complete answer; no header is examined.
    static TWebSockHandShakeAnswer ParseResponse(const QByteArray& aAnswer);
};

enum TFrameParseResult {
    fprIncomplete, // wait for more bytes; nothing consumed
    fprComplete,
    fprInvalid, // protocol error: the connection must end
};

struct TWebSockFrame {
    bool Fin = true;
    uint8_t Opcode = wsoBinary;
    QByteArray Payload; // unmasked
};

class TWebSocketRfc6455 {
public:
    // Larger payloads (one frame, or one message over its fragments) end the
    // connection; notifications are a few KiB.
    static constexpr uint64_t MaxPayloadLen = 16 * 1024 * 1024;

    // Parses one frame from the start of the bytes. Complete: the frame is in
    // aFrame and aDataRemainCnt is the number of bytes that follow it.
    // Invalid: a reserved opcode, a control frame that is fragmented or longer
    // than 125 bytes, or a length above MaxPayloadLen.
    static TFrameParseResult UnpackDataFrame(
        const uint8_t* aDataPtr, qsizetype aDataLen, qsizetype& aDataRemainCnt, TWebSockFrame& aFrame);

    // XORs aLen bytes in place, byte i with key byte i mod 4 (the key's first
    // byte in the low byte of aMaskVal).
    static void MaskData(uint8_t* aDestPtr, qsizetype aLen, uint32_t aMaskVal);
};

// Cuts a received byte stream, split anywhere, into notification payloads:
// fragments are joined, empty payloads and "PING" dropped, pings and pongs
// consumed. Only the socket thread touches it.
class TWebSockFrameReader {
public:
    enum TFeedResult {
        frrOk,
        frrClosed, // the server sent a close frame
        frrInvalid, // protocol error
    };
    using TPayloadHandler = std::function<void(QByteArray&& aPayload)>;

    // Appends the bytes and hands every complete payload to aOnPayload in
    // order. After Closed or Invalid the connection is over: Clear before reuse.
    TFeedResult Feed(const char* aData, qsizetype aLen, const TPayloadHandler& aOnPayload);
    void Clear();

private:
    TDblReUseMemStream RcvStream; // bytes not yet parsed, from offset 0
    QByteArray FMessage; // fragments of an unfinished message
    bool FInMessage = false;
};
