/*
 * Checks the handshake text, the decoder for single frames and the reader for whole streams on
 * byte strings in memory, without a socket. Header cases go through unpack, which hands one buffer
 * to the decoder. Stream cases go through readAll or readInPieces, which feed a fresh reader and
 * collect its payloads until it reports something other than frrOk. Short frames are mostly
 * written out byte by byte, while longer ones and streams come from the wstest builders.
 */
#include "foundation/websock/WebSockFrame.h"

#include "tests/foundation/websock/WebSockTestFrames.h"

#include <gtest/gtest.h>

#include <vector>

using wstest::FrameOptions;

namespace {

const uint8_t* bytesOf(const QByteArray& data)
{
    return reinterpret_cast<const uint8_t*>(data.constData());
}

// Both outputs are optional. They are written whatever the result, so a caller's frame is replaced
// even when the parse did not complete.
TFrameParseResult unpack(const QByteArray& data, TWebSockFrame* frame = nullptr, qsizetype* remain = nullptr)
{
    TWebSockFrame parsed;
    qsizetype left = -1;
    const TFrameParseResult result
        = TWebSocketRfc6455::UnpackDataFrame(bytesOf(data), data.size(), left, parsed);
    if (frame)
        *frame = parsed;
    if (remain)
        *remain = left;
    return result;
}

// The result is that of the last Feed, and the payloads include those delivered before an error.
struct Reading {
    std::vector<QByteArray> payloads;
    TWebSockFrameReader::TFeedResult result = TWebSockFrameReader::frrOk;
};

// Feeds the stream in pieces cut at the given offsets.
Reading readInPieces(const QByteArray& stream, const std::vector<qsizetype>& cuts)
{
    // One reader takes all the pieces, because a frame or message begun in one piece has to be
    // finished by a later one.
    TWebSockFrameReader reader;
    Reading reading;
    qsizetype from = 0;
    std::vector<qsizetype> ends = cuts;
    // The end of the stream counts as the last cut, so no cuts means one single feed. The cuts
    // must ascend and lie within the stream: for 10 bytes, cuts at 3 and 7 feed the ranges 0-3,
    // 3-7 and 7-10.
    ends.push_back(stream.size());
    for (qsizetype end : ends) {
        reading.result = reader.Feed(stream.constData() + from, end - from,
            [&](QByteArray&& payload) { reading.payloads.push_back(payload); });
        // Nothing more is fed after a close or an error, so the result that ended the stream is
        // the one returned.
        if (reading.result != TWebSockFrameReader::frrOk)
            break;
        from = end;
    }
    return reading;
}

Reading readAll(const QByteArray& stream)
{
    return readInPieces(stream, {});
}

} // namespace

TEST(WebSockHandShake, RequestIsByteExact)
{
    // An empty origin still gives an Origin line, with nothing after the space.
    EXPECT_EQ(TWebSocketPub::MakeHandShakeText("/noti/1234/1234_ST01/AUTH", "talk.example", 7018, ""),
        QByteArray("GET /noti/1234/1234_ST01/AUTH HTTP/1.1\r\n"
                   "Host: talk.example:7018\r\n"
                   "Upgrade: websocket\r\n"
                   "Connection: Upgrade\r\n"
                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                   "Sec-WebSocket-Version: 13\r\n"
                   "Origin: \r\n"
                   "\r\n"));
}

TEST(WebSockHandShake, OnlyPrintableAsciiReachesTheRequest)
{
    // The Hangul syllable, CR and LF each become one question mark, so a line break in the path
    // cannot start a new header line. The emoji also becomes just one, although it takes two
    // UTF-16 units.
    const QByteArray text = TWebSocketPub::MakeHandShakeText(QString::fromUtf8("/n/가\r\nX: 😀"), "h", 1, "o");
    EXPECT_TRUE(text.startsWith("GET /n/???X: ? HTTP/1.1\r\nHost: h:1\r\n")) << text.constData();
}

TEST(WebSockHandShake, AnswerEndsAtTheFirstEmptyLine)
{
    qsizetype length = 0;
    EXPECT_FALSE(
        TWebSocketPub::CheckResponse("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n", &length));
    const QByteArray answer = "HTTP/1.1 101 Switching Protocols\r\n\r\n";
    // A frame and a second empty line follow the answer here. The length must still be 36, the 32
    // characters of the status line and four for the line ends, because what lies behind it
    // belongs to the frame reader.
    ASSERT_TRUE(TWebSocketPub::CheckResponse(answer + wstest::text("hi") + "\r\n\r\n", &length));
    EXPECT_EQ(length, answer.size());
}

TEST(WebSockHandShake, StatusLineDecidesAlone)
{
    // Acceptance takes both HTTP/1.1 and status 101, and no other header is asked for. The message
    // is just the first word after the status. A status that is missing or not a number reads as
    // 0.
    const struct {
        const char* answer;
        bool accepted;
        int status;
        const char* message;
    } cases[] = {
        { "HTTP/1.1 101 Switching Protocols\r\nX-Any: thing\r\n\r\n", true, 101, "Switching" },
        { "HTTP/1.1 101\r\n\r\n", true, 101, "" },
        { "HTTP/1.0 101 Switching Protocols\r\n\r\n", false, 101, "Switching" },
        { "HTTP/1.1 200 OK\r\n\r\n", false, 200, "OK" },
        { "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", false, 403, "Forbidden" },
        { "HTTP/1.1 abc Weird\r\n\r\n", false, 0, "Weird" },
        { "HTTP/1.1\r\n\r\n", false, 0, "" },
        { "\r\n\r\n", false, 0, "" },
    };
    for (const auto& c : cases) {
        const TWebSockHandShakeAnswer answer = TWebSocketPub::ParseResponse(c.answer);
        EXPECT_EQ(answer.Accepted(), c.accepted) << c.answer;
        EXPECT_EQ(answer.Status, c.status) << c.answer;
        EXPECT_EQ(answer.Message, QString(c.message)) << c.answer;
    }
}

TEST(WebSockFrame, HeaderFormsAndRemainder)
{
    TWebSockFrame frame;
    qsizetype remain = 0;
    // 0x81 is the final-frame bit with opcode 1, and 0x05 is an unmasked length of 5.
    ASSERT_EQ(unpack(QByteArray("\x81\x05Hello", 7), &frame, &remain), fprComplete);
    EXPECT_EQ(frame.Payload, "Hello");
    EXPECT_EQ(remain, 0);
    ASSERT_EQ(unpack(QByteArray("\x81\x05HelloXY", 9), &frame, &remain), fprComplete);
    // The remainder counts the bytes behind the frame: 9 given less 7 used leaves 2.
    EXPECT_EQ(remain, 2);

    // RFC 6455 section 5.7: a masked single-frame text.
    ASSERT_EQ(unpack(QByteArray("\x81\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58", 11), &frame), fprComplete);
    // The payload comes back unmasked: its first byte 0x7f XOR the first key byte 0x37 is 0x48,
    // "H".
    EXPECT_EQ(frame.Payload, "Hello");
    EXPECT_EQ(frame.Opcode, wsoText);
    EXPECT_TRUE(frame.Fin);

    const QByteArray payload300(300, 'p');
    for (bool masked : { false, true }) {
        FrameOptions options;
        options.masked = masked;
        const QByteArray bytes = wstest::binary(payload300, options);
        // 300 bytes need the 16-bit length, so the frame takes 2 + 2 + 300 = 304 bytes, and the
        // mask key adds 4.
        ASSERT_EQ(bytes.size(), masked ? 308 : 304);
        EXPECT_EQ(unpack(bytes.left(bytes.size() - 1)), fprIncomplete);
        ASSERT_EQ(unpack(bytes, &frame), fprComplete);
        EXPECT_EQ(frame.Payload, payload300);
    }

    // 70000 is above 65535, the most a 16-bit length can hold, so this takes the 64-bit form.
    const QByteArray payload70k(70000, 'q');
    ASSERT_EQ(unpack(wstest::binary(payload70k), &frame), fprComplete);
    EXPECT_EQ(frame.Payload, payload70k);
    FrameOptions long8;
    long8.lengthBytes = 8; // a 64-bit length need not be minimal
    ASSERT_EQ(unpack(wstest::binary("abc", long8), &frame), fprComplete);
    EXPECT_EQ(frame.Payload, "abc");
}

// Known-bad frames kept as regression cases.
TEST(WebSockFrame, MalformedHeaders)
{
    // The first five cases are just cut short and could be completed by more bytes, so they must
    // not count as invalid. The others are refused from the header alone: both length cases are
    // invalid although no payload byte is there yet. The long control frame announces 126 bytes
    // where 125 is the limit, and the fragmented ping lacks the final-frame bit of 0x80.
    const struct {
        const char* name;
        QByteArray bytes;
        TFrameParseResult expected;
    } cases[] = {
        { "one byte", QByteArray("\x81", 1), fprIncomplete },
        { "16-bit length cut", QByteArray("\x82\x7e\x01", 3), fprIncomplete },
        { "64-bit length cut", QByteArray("\x82\x7f\x00\x00\x00", 5), fprIncomplete },
        { "mask key cut", QByteArray("\x81\x85\x37\xfa", 4), fprIncomplete },
        { "payload cut", QByteArray("\x81\x05Hel", 5), fprIncomplete },
        { "oversize length", QByteArray("\x82\x7f\x00\x00\x00\x00\x01\x00\x00\x01", 10), fprInvalid },
        { "length with the top bit", QByteArray("\x82\x7f\x80\x00\x00\x00\x00\x00\x00\x05", 10), fprInvalid },
        { "reserved data opcode", QByteArray("\x83\x00", 2), fprInvalid },
        { "reserved control opcode", QByteArray("\x8b\x00", 2), fprInvalid },
        { "long control frame", QByteArray("\x89\x7e\x00\x7e", 4), fprInvalid },
        { "fragmented ping", QByteArray("\x09\x00", 2), fprInvalid },
    };
    for (const auto& c : cases)
        EXPECT_EQ(unpack(c.bytes), c.expected) << c.name;
}

TEST(WebSockFrame, MaskDataUsesTheLowByteFirst)
{
    // Zero bytes XOR the key give the key itself, so the result shows the order in which its bytes
    // are used. The fifth byte starts the key again with 0x11.
    QByteArray data("\x00\x00\x00\x00\x00", 5);
    TWebSocketRfc6455::MaskData(reinterpret_cast<uint8_t*>(data.data()), data.size(), 0x44332211);
    EXPECT_EQ(data, QByteArray("\x11\x22\x33\x44\x11", 5));
}

TEST(WebSockFrameReader, AnySplitGivesTheSamePayloads)
{
    FrameOptions masked;
    masked.masked = true;
    FrameOptions first;
    first.fin = false;
    // The text has 13 bytes in UTF-8. A cut after 4 leaves one byte of the second syllable in the
    // first fragment, so the fragments must be joined as bytes.
    const QByteArray hangul = QString::fromUtf8("한글 알림").toUtf8();
    const QByteArray stream = wstest::text("one") + wstest::binary(QByteArray(300, 'b'), masked)
        + wstest::frame(wsoPing, "p") + wstest::text("")
        + wstest::text("PING")
        // a UTF-8 character cut between two fragments, a pong between them
        + wstest::text(hangul.left(4), first) + wstest::frame(wsoPong, "")
        + wstest::frame(wsoContinuation, hangul.mid(4)) + wstest::binary(QByteArray(70000, 'c'))
        + wstest::text("last");
    // The ping, the pong, the empty text and the "PING" text yield no payload, and the two Hangul
    // fragments yield one.
    const std::vector<QByteArray> expected
        = { "one", QByteArray(300, 'b'), hangul, QByteArray(70000, 'c'), "last" };

    const Reading whole = readAll(stream);
    EXPECT_EQ(whole.result, TWebSockFrameReader::frrOk);
    EXPECT_EQ(whole.payloads, expected);
    // Each offset up to 400 is tried, then one in every 997. The small frames and the header of
    // the 70000-byte frame end at offset 353, so the dense part covers a cut at each place within
    // them.
    for (qsizetype cut = 1; cut < stream.size(); cut += cut < 400 ? 1 : 997) {
        const Reading split = readInPieces(stream, { cut });
        ASSERT_EQ(split.payloads, expected) << "cut at " << cut;
    }
    // The first 399 bytes arrive one at a time and the rest in one piece.
    std::vector<qsizetype> everyByte;
    for (qsizetype i = 1; i < 400; ++i)
        everyByte.push_back(i);
    EXPECT_EQ(readInPieces(stream, everyByte).payloads, expected);
}

TEST(WebSockFrameReader, KeepAliveTextsAndEmptyPayloadsAreDropped)
{
    const Reading reading = readAll(wstest::text("PING") + wstest::text("PINGS") + wstest::text("ping")
        + wstest::binary("") + wstest::binary("PING"));
    // Only the exact upper-case "PING" is dropped, as text or as binary. A longer text or another
    // case is a real payload.
    EXPECT_EQ(reading.payloads, (std::vector<QByteArray> { "PINGS", "ping" }));
}

TEST(WebSockFrameReader, CloseAndProtocolErrorsEndTheStream)
{
    FrameOptions first;
    first.fin = false;
    const struct {
        const char* name;
        QByteArray stream;
        TWebSockFrameReader::TFeedResult result;
        // Payloads completed before the end of the stream stay delivered. The "b" behind the close
        // frame must not appear although it comes in the same feed, and neither must the "x" of an
        // unfinished message.
        std::vector<QByteArray> before;
    } cases[] = {
        { "close", wstest::text("a") + wstest::frame(wsoClose, "\x03\xe8") + wstest::text("b"),
            TWebSockFrameReader::frrClosed, { "a" } },
        { "bad opcode", wstest::text("a") + wstest::frame(0x3, "x"), TWebSockFrameReader::frrInvalid,
            { "a" } },
        { "continuation without a start", wstest::frame(wsoContinuation, "x"),
            TWebSockFrameReader::frrInvalid, {} },
        { "new message inside a fragmented one", wstest::text("x", first) + wstest::text("y"),
            TWebSockFrameReader::frrInvalid, {} },
    };
    for (const auto& c : cases) {
        const Reading reading = readAll(c.stream);
        EXPECT_EQ(reading.result, c.result) << c.name;
        EXPECT_EQ(reading.payloads, c.before) << c.name;
    }
}

TEST(WebSockFrameReader, FragmentsMayNotOutgrowTheCap)
{
    FrameOptions first;
    first.fin = false;
    // Each half fits the cap alone, but the two together exceed it: with a cap of 100 they would
    // be 51 + 51 = 102. The limit therefore has to hold for the joined message too.
    const QByteArray half(qsizetype(TWebSocketRfc6455::MaxPayloadLen / 2 + 1), 'z');
    const Reading reading = readAll(wstest::binary(half, first) + wstest::frame(wsoContinuation, half));
    EXPECT_EQ(reading.result, TWebSockFrameReader::frrInvalid);
    EXPECT_TRUE(reading.payloads.empty());
}
