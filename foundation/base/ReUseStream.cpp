/*
 * Stores bytes in a vector that grows but is never shrunk here, so FRealPos, not the vector's
 * size, marks the end of valid data. ChangeStream carries an unread tail from one such stream to
 * another by copying it.
 */
#include "foundation/base/ReUseStream.h"

#include <algorithm>
#include <cstring>

int64_t TReUseStream::Write(const void* Buffer, int64_t Count)
{
    if (Count <= 0)
        return 0;
    const int64_t end = FPosition + Count;
    if (end > Size())
        FMemory.resize(size_t(end));
    std::memcpy(FMemory.data() + FPosition, Buffer, size_t(Count));
    FPosition = end;
    // Writing also cuts off what followed: 4 bytes written at position 2 over 10 valid ones leave
    // RealSize 6.
    FRealPos = FPosition;
    return Count;
}

int64_t TReUseStream::Write(const std::vector<uint8_t>& Buffer, int64_t Offset, int64_t Count)
{
    if (Offset < 0 || Count < 0 || Offset + Count > int64_t(Buffer.size()))
        return 0;
    return Write(Buffer.data() + Offset, Count);
}

int64_t TReUseStream::Read(void* Buffer, int64_t Count)
{
    Count = std::min(Count, FRealPos - FPosition);
    if (Count <= 0)
        return 0;
    std::memcpy(Buffer, FMemory.data() + FPosition, size_t(Count));
    FPosition += Count;
    return Count;
}

void TReUseStream::Clear()
{
    FPosition = 0;
    FRealPos = 0;
}

int64_t TReUseStream::RemainRealSize(int64_t aThePos) const
{
    return FRealPos < aThePos ? 0 : FRealPos - aThePos;
}

void TDblReUseMemStream::ChangeStream(int64_t aPos, bool aCopyRemainData)
{
    TReUseStream& current = FMemStreams[FCurMemIdx];
    TReUseStream& other = FMemStreams[1 - FCurMemIdx];
    other.Clear();
    // With 10 valid bytes and aPos 6, 4 bytes land at offset 0 and the new stream's position is 4,
    // ready for appending.
    if (aCopyRemainData && aPos >= 0 && current.RemainRealSize(aPos) > 0)
        other.Write(current.Memory() + aPos, current.RemainRealSize(aPos));
    FCurMemIdx = 1 - FCurMemIdx;
}
