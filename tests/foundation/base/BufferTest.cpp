/*
 * Checks TBuffer, a ring of bytes, and TPacketBuffer, which keeps whole packets in such a ring
 * together with a limited number of packet slots. Transfers are all or nothing: one that does not
 * fit is refused and leaves the stored bytes as they were. The tests follow positions, counts and
 * running totals through small traced cases, then send a long random stream through a packet
 * buffer and compare it with a deque that serves as the model.
 */
#include "foundation/base/Buffer.h"

#include <deque>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace {

// Values count up from first and wrap after 255, so Bytes(3, 254) is 254, 255, 0. Rising values
// make a lost or misplaced byte visible. The count must not be negative.
std::vector<uint8_t> Bytes(int count, uint8_t first)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        bytes[size_t(i)] = uint8_t(first + i);
    return bytes;
}

TEST(Buffer, WrapsPutAndGetAroundTheEnd)
{
    TBuffer buffer(8);
    std::vector<uint8_t> out(8);
    // The temporary vector lives until the whole statement ends, so its pointer is valid during
    // Put.
    ASSERT_TRUE(buffer.Put(Bytes(5, 0).data(), 5));
    ASSERT_TRUE(buffer.Get(out.data(), 5));
    ASSERT_TRUE(buffer.Put(Bytes(6, 10).data(), 6)); // offsets 5..7, then 0..2
    ASSERT_EQ(buffer.ReadPos(), 5);
    ASSERT_EQ(buffer.WritePos(), 3);

    EXPECT_FALSE(buffer.Put(Bytes(3, 20).data(), 3)); // two bytes free
    EXPECT_EQ(buffer.Count(), 6);
    // 16 and 17 continue the run 10..15 and land at offsets 3 and 4, which fills the ring.
    EXPECT_TRUE(buffer.Put(Bytes(2, 16).data(), 2));
    EXPECT_EQ(buffer.WritePos(), 5);

    // Reads offsets 5, 6, 7 and then 0 to 4 in one call, which must give 10..17 without a break.
    ASSERT_TRUE(buffer.Get(out.data(), 8));
    EXPECT_EQ(out, Bytes(8, 10));
    EXPECT_EQ(buffer.ReadPos(), 5);
    EXPECT_EQ(buffer.WritePos(), 5);
    EXPECT_EQ(buffer.Count(), 0);
    // Puts of 5, 6 and 2 bytes make 13, as do gets of 5 and 8; the refused put of 3 is not
    // counted.
    EXPECT_EQ(buffer.PutSize(), 13u);
    EXPECT_EQ(buffer.GetSize(), 13u);
}

TEST(Buffer, FullBufferRefusesMore)
{
    TBuffer buffer(8);
    ASSERT_TRUE(buffer.Put(Bytes(8, 0).data(), 8));
    // Equal positions mean full here and empty in the test above, so only Count() tells the two
    // apart.
    EXPECT_EQ(buffer.ReadPos(), buffer.WritePos());
    EXPECT_EQ(buffer.Count(), 8);
    EXPECT_FALSE(buffer.Put(Bytes(1, 0).data(), 1));
    EXPECT_EQ(buffer.PutSize(), 8u);
}

TEST(Buffer, RefusesEmptyAndOversizedTransfers)
{
    struct Case {
        const char* name;
        int capacity;
        int stored;
        int putSize;
        int getSize;
    };
    // With 4 of 8 bytes stored, 4 are free as well, so a size of 5 is one too many in both
    // directions.
    const Case cases[] = {
        { "zero sizes", 8, 4, 0, 0 },
        { "negative sizes", 8, 4, -1, -1 },
        { "more than free / stored", 8, 4, 5, 5 },
        { "no capacity", 0, 0, 1, 1 },
        { "negative capacity", -5, 0, 1, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TBuffer buffer(c.capacity);
        // A put of zero bytes is refused, so the cases that store nothing must skip it.
        if (c.stored) {
            ASSERT_TRUE(buffer.Put(Bytes(c.stored, 0).data(), c.stored));
        }
        std::vector<uint8_t> data(16);
        EXPECT_FALSE(buffer.Put(data.data(), c.putSize));
        EXPECT_FALSE(buffer.Get(data.data(), c.getSize));
        EXPECT_EQ(buffer.Count(), c.stored);
        EXPECT_EQ(buffer.ReadPos(), 0);
        // The write position is 4 % 8 = 4 where bytes were stored. The max keeps capacities of 0
        // and -5 from being used as divisor, giving 0 % 1 = 0.
        EXPECT_EQ(buffer.WritePos(), c.stored % std::max(c.capacity, 1));
    }
}

TEST(Buffer, ResizesOnlyAtItsVeryStart)
{
    TBuffer fresh(16);
    EXPECT_TRUE(fresh.ReSizeBuffer(32));
    EXPECT_EQ(fresh.Size(), 32);
    // 32 bytes fit only if the new capacity is really in use.
    EXPECT_TRUE(fresh.Put(Bytes(32, 0).data(), 32));

    TBuffer used(16);
    std::vector<uint8_t> out(10);
    ASSERT_TRUE(used.Put(Bytes(10, 0).data(), 10));
    ASSERT_TRUE(used.Get(out.data(), 10));
    EXPECT_FALSE(used.ReSizeBuffer(32)); // empty, but positions at 10
    EXPECT_EQ(used.Size(), 16);

    TBuffer none(0);
    // A ring built without capacity cannot be given one later, and no ring can be resized to zero.
    EXPECT_FALSE(none.ReSizeBuffer(32));
    EXPECT_FALSE(TBuffer(16).ReSizeBuffer(0));
}

TEST(PacketBuffer, Refuses1025thPacketUntilOneIsTaken)
{
    // A megabyte for one-byte packets leaves the packet slots as the only limit that can be
    // reached.
    TPacketBuffer packets(1 << 20);
    const uint8_t byte = 7;
    for (int i = 0; i < TPacketBuffer::MaxPacketCount; ++i)
        ASSERT_TRUE(packets.Put(&byte, 1));
    EXPECT_FALSE(packets.Put(&byte, 1));
    EXPECT_EQ(packets.Count(), 1024);
    EXPECT_EQ(packets.Bytes().Count(), 1024);

    uint8_t out = 0;
    // Starts at -1, so the 0 expected below shows that a refused Get sets the length too.
    int read = -1;
    ASSERT_TRUE(packets.Get(&out, read));
    EXPECT_EQ(read, 1);
    EXPECT_TRUE(packets.Put(&byte, 1));
}

TEST(PacketBuffer, RefusesEmptyPacketsAndGetFromEmpty)
{
    TPacketBuffer packets(64);
    uint8_t data[65] = {};
    int read = -1;
    EXPECT_FALSE(packets.Get(data, read));
    EXPECT_EQ(read, 0);
    EXPECT_FALSE(packets.Put(data, 0));
    EXPECT_FALSE(packets.Put(data, 65));
    EXPECT_EQ(packets.Count(), 0);
    // The refused packets left the ring at its start, so it may still be resized, and 65 bytes
    // then fit.
    EXPECT_TRUE(packets.ReSizeBuffer(128)); // nothing ever stored
    EXPECT_TRUE(packets.Put(data, 65));
}

// Packets of varied lengths stream through a small ring many times, so both
// the slot table and the byte ring wrap; each comes out whole and in order.
TEST(PacketBuffer, KeepsOrderAndLengthsAcrossBothWraps)
{
    TPacketBuffer packets(100);
    std::deque<std::vector<uint8_t>> expected;
    // The fixed seed gives the same sequence on each run, so a failing step can be repeated.
    std::mt19937 random(12345);
    std::vector<uint8_t> out(100);
    uint8_t next = 0;
    for (int step = 0; step < 20000; ++step) {
        if (random() % 2) {
            std::vector<uint8_t> packet = Bytes(int(random() % 40) + 1, next);
            // The step of 41 exceeds the longest packet of 40 bytes, so a packet shares no byte
            // value with the one generated before it.
            next = uint8_t(next + 41);
            // Worked out before Put changes the counts. 100 bytes hold at most 100 packets, so
            // here it is the byte limit that decides.
            const bool fits = expected.size() < 1024
                && packets.Bytes().Size() - packets.Bytes().Count() >= int(packet.size());
            ASSERT_EQ(packets.Put(packet.data(), int(packet.size())), fits);
            if (fits)
                expected.push_back(std::move(packet));
        } else {
            int read = 0;
            ASSERT_EQ(packets.Get(out.data(), read), !expected.empty());
            // An empty model has no front() to compare with; Get was already checked to return
            // false.
            if (expected.empty())
                continue;
            ASSERT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + read), expected.front());
            expected.pop_front();
        }
        ASSERT_EQ(packets.Count(), int(expected.size()));
    }
    // Proves that both wraps took place: 100000 bytes are a thousand rounds of the ring, and at no
    // more than 40 bytes each they are at least 2500 packets, over twice the 1024 slots.
    EXPECT_GT(packets.Bytes().PutSize(), 100000u);
}

} // namespace
