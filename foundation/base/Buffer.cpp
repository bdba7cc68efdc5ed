/*
 * Implements a byte ring and, on top of it, a packet queue that pairs the ring with a parallel
 * ring of lengths. Puts advance the write position and gets the read position, each copying in at
 * most two pieces around the end. The counts tell full from empty, since the positions are equal
 * in both cases.
 */
#include "foundation/base/Buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

// The storage is left uninitialised: only bytes put in are ever read back, and
// a large ring (the log's is 10 MiB) then takes memory only as it fills
// instead of all of it at once.
TBuffer::TBuffer(int aSize)
{
    if (aSize > 0) {
        BufferPtr.reset(new uint8_t[size_t(aSize)]);
        FSize = aSize;
    }
}

bool TBuffer::Put(const void* aData, int aSize)
{
    // Comparing with the free space avoids adding aSize to FCount, which could overflow.
    if (aSize <= 0 || FSize - FCount < aSize)
        return false;
    const auto* src = static_cast<const uint8_t*>(aData);
    // With size 10, write position 8 and 5 bytes, 2 go to the end, 3 to the start, and the
    // position becomes 3.
    const int first = std::min(aSize, FSize - FWritePos);
    std::memcpy(BufferPtr.get() + FWritePos, src, size_t(first));
    if (first < aSize) {
        std::memcpy(BufferPtr.get(), src + first, size_t(aSize - first));
        FWritePos = aSize - first;
    } else {
        FWritePos += aSize;
        // An exact fit must wrap here, keeping the position below FSize.
        if (FWritePos == FSize)
            FWritePos = 0;
    }
    FPutSize += uint64_t(aSize);
    FCount += aSize;
    return true;
}

bool TBuffer::Get(void* aData, int aSize)
{
    if (aSize <= 0 || FCount < aSize)
        return false;
    auto* dst = static_cast<uint8_t*>(aData);
    const int first = std::min(aSize, FSize - FReadPos);
    std::memcpy(dst, BufferPtr.get() + FReadPos, size_t(first));
    if (first < aSize) {
        std::memcpy(dst + first, BufferPtr.get(), size_t(aSize - first));
        FReadPos = aSize - first;
    } else {
        FReadPos += aSize;
        if (FReadPos == FSize)
            FReadPos = 0;
    }
    FGetSize += uint64_t(aSize);
    FCount -= aSize;
    return true;
}

bool TBuffer::ReSizeBuffer(int aSize)
{
    // An emptied buffer whose positions have moved is refused as well.
    if (FReadPos != 0 || FWritePos != 0 || FCount != 0 || !BufferPtr || aSize <= 0)
        return false;
    // When allocation fails, the old storage and size stay in use.
    std::unique_ptr<uint8_t[]> storage(new (std::nothrow) uint8_t[size_t(aSize)]);
    if (!storage)
        return false;
    BufferPtr = std::move(storage);
    FSize = aSize;
    return true;
}

TPacketBuffer::TPacketBuffer(int aSize)
    : HavePacketBuffer(aSize)
{
}

bool TPacketBuffer::Put(const void* aData, int aSize)
{
    // The packet limit is tested first, so no bytes are stored without a slot for their length.
    if (FCount >= MaxPacketCount || !HavePacketBuffer.Put(aData, aSize))
        return false;
    HavePacketSize[size_t(FWritePos)] = aSize;
    FWritePos = (FWritePos + 1) % MaxPacketCount;
    ++FCount;
    return true;
}

bool TPacketBuffer::Get(void* aData, int& AReadCount)
{
    AReadCount = 0;
    if (FCount == 0)
        return false;
    int& size = HavePacketSize[size_t(FReadPos)];
    // Cannot fall short: Put recorded this length only after storing that many bytes.
    HavePacketBuffer.Get(aData, size);
    AReadCount = size;
    size = 0;
    FReadPos = (FReadPos + 1) % MaxPacketCount;
    --FCount;
    return true;
}
