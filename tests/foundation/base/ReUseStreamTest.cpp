/*
 * Exercises a reusable memory stream and the pair of such streams that take turns as the current
 * one. The single-stream tests keep apart the bytes held in memory (Size) and the bytes that count
 * as data (RealSize). The pair tests append to the current stream, then call ChangeStream to move
 * an unread tail into the other one. CurStream has to be asked for again after each change,
 * because an earlier reference still names the stream that was left.
 */
#include "foundation/base/ReUseStream.h"

#include <gtest/gtest.h>
#include <numeric>
#include <string>

namespace {

std::vector<uint8_t> Sequence(int count)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    std::iota(bytes.begin(), bytes.end(), uint8_t(0));
    return bytes;
}

TEST(ReUseStream, ClearKeepsMemoryAndReadsStopAtRealSize)
{
    TReUseStream stream;
    stream.Write(Sequence(100).data(), 100);
    stream.Clear();
    EXPECT_EQ(stream.RealSize(), 0);
    EXPECT_EQ(stream.Size(), 100);

    // Overwrites only the first 10 of the 100 kept bytes, so the old ones still lie behind them. A
    // read bounded by Size instead of RealSize would hand those out.
    stream.Write(Sequence(10).data(), 10);
    EXPECT_EQ(stream.RealSize(), 10);
    stream.SetPosition(0);
    // The filler 0xEE lies outside the values 0 to 99 written above, so a stale byte copied to
    // out[10] could not pass for an untouched one.
    std::vector<uint8_t> out(50, 0xEE);
    EXPECT_EQ(stream.Read(out.data(), 50), 10);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 10), Sequence(10));
    EXPECT_EQ(out[10], 0xEE);
    EXPECT_EQ(stream.Read(out.data(), 1), 0);
}

TEST(ReUseStream, WriteWithOffsetAndRemainRealSize)
{
    TReUseStream stream;
    const auto source = Sequence(20);
    EXPECT_EQ(stream.Write(source, 5, 10), 10);
    EXPECT_EQ(stream.Write(source, 15, 6), 0); // past the end of the source
    EXPECT_EQ(stream.RealSize(), 10);
    EXPECT_EQ(stream.Memory()[0], 5);
    EXPECT_EQ(stream.RemainRealSize(4), 6);
    EXPECT_EQ(stream.RemainRealSize(10), 0);
    EXPECT_EQ(stream.RemainRealSize(11), 0);
}

TEST(DblReUseMemStream, ChangeStreamCarriesTheUnparsedTail)
{
    struct Case {
        int from;
        bool copy;
        std::vector<uint8_t> carried;
    };
    // An offset of 25 into 30 bytes carries the last five. An offset at the end (30) or beyond it
    // (40) carries nothing, and neither does copy = false, even with a tail left.
    const Case cases[] = {
        { 25, true, { 25, 26, 27, 28, 29 } },
        { 0, true, Sequence(30) },
        { 30, true, {} },
        { 40, true, {} },
        { 25, false, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        TDblReUseMemStream streams;
        streams.CurStream().Write(Sequence(30).data(), 30);
        ASSERT_EQ(streams.RealSize(), 30);
        TReUseStream* before = &streams.CurStream();
        streams.ChangeStream(c.from, c.copy);
        EXPECT_NE(&streams.CurStream(), before);
        ASSERT_EQ(streams.RealSize(), int64_t(c.carried.size()));
        EXPECT_EQ(std::vector<uint8_t>(
                      streams.CurStream().Memory(), streams.CurStream().Memory() + streams.RealSize()),
            c.carried);
        EXPECT_EQ(before->RealSize(), 30); // left as it was until it is current again
    }
}

// The receive pattern: append, take one complete unit from offset 0, move the
// rest over, repeat. Units here are a length byte and that many bytes.
TEST(DblReUseMemStream, ParsesUnitsSplitAcrossReads)
{
    const std::vector<uint8_t> wire = { 3, 'a', 'b', 'c', 1, 'd', 4, 'e', 'f', 'g', 'h', 2, 'i' };
    // c.from alone does not tell the two cases with 25 apart; they differ in c.copy.
    const size_t chunks[] = { 2, 5, 1, 5 };
    TDblReUseMemStream streams;
    std::string parsed;
    size_t sent = 0;
    for (size_t chunk : chunks) {
        streams.CurStream().Write(wire.data() + sent, int64_t(chunk));
        sent += chunk;
        for (;;) {
            // Fetched anew on each pass, since ChangeStream below makes the other stream current.
            // The RealSize test comes first so that data[0] is not read from an empty stream.
            const uint8_t* data = streams.CurStream().Memory();
            if (streams.RealSize() < 1 || streams.RealSize() < 1 + data[0])
                break;
            parsed.append(reinterpret_cast<const char*>(data + 1), data[0]);
            parsed += '|';
            // Skips the length byte and the unit. After the second chunk 7 bytes are held: "abc"
            // takes 4, "d" takes 2, and the lone length byte 4 is carried over until "efgh" is
            // complete.
            streams.ChangeStream(1 + data[0], true);
        }
    }
    EXPECT_EQ(parsed, "abc|d|efgh|");
    EXPECT_EQ(streams.RealSize(), 2); // "2 i" waits for its second byte
    streams.Clear();
    EXPECT_EQ(streams.RealSize(), 0);
}

} // namespace
