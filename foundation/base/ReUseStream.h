#pragma once
// Memory streams that keep their memory when emptied, so the socket thread does
// not reallocate for every frame. Neither class locks: the owner guards it.
#include <cstdint>
#include <vector>

class TReUseStream {
public:
    // Writes at the position, growing the stream when needed; RealSize becomes
    // the new position. Returns the number of bytes written.
    int64_t Write(const void* Buffer, int64_t Count);
    int64_t Write(const std::vector<uint8_t>& Buffer, int64_t Offset, int64_t Count);
    // Reads from the position, never past RealSize; returns the bytes read.
    int64_t Read(void* Buffer, int64_t Count);

    // Position 0 and RealSize 0; memory and size stay for reuse.
    void Clear();
    // RealSize - aThePos, or 0 when RealSize < aThePos.
    int64_t RemainRealSize(int64_t aThePos) const;

    int64_t RealSize() const { return FRealPos; }
    int64_t Position() const { return FPosition; }
    void SetPosition(int64_t aPosition) { FPosition = aPosition < 0 ? 0 : aPosition; }
    // The stream's own size: what earlier use grew it to, at least RealSize.
    int64_t Size() const { return int64_t(FMemory.size()); }
    const uint8_t* Memory() const { return FMemory.data(); }

    int UseCount() const { return FUseCount; }
    void SetUseCount(int aUseCount) { FUseCount = aUseCount; }

private:
    std::vector<uint8_t> FMemory;
    int64_t FPosition = 0;
    int64_t FRealPos = 0;
    int FUseCount = 0;
};

// Two TReUseStream used in turn: after a unit is parsed from the current one,
// the unparsed tail moves to the start of the other, which becomes current.
class TDblReUseMemStream {
public:
    // Clears the other stream, copies the current one's valid bytes from aPos
    // to it when aCopyRemainData, and makes it current.
    void ChangeStream(int64_t aPos, bool aCopyRemainData);
    // The other stream becomes current, empty.
    void Clear() { ChangeStream(-1, false); }

    TReUseStream& CurStream() { return FMemStreams[FCurMemIdx]; }
    int64_t RealSize() const { return FMemStreams[FCurMemIdx].RealSize(); }

private:
    int FCurMemIdx = 0;
    TReUseStream FMemStreams[2];
};
