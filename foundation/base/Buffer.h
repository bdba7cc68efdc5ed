#pragma once
// Fixed-capacity ring buffers. Neither class locks: the owner guards it.
#include <array>
#include <cstdint>
#include <memory>

// A circular byte buffer allocated once. Put and Get are all-or-nothing and
// never allocate.
class TBuffer {
public:
    // A size of 0 or less gives a buffer of capacity 0 on which every Put fails.
    explicit TBuffer(int aSize);

    TBuffer(const TBuffer&) = delete;
    TBuffer& operator=(const TBuffer&) = delete;

    // False, nothing changed, when aSize <= 0 or fewer than aSize bytes are free.
    bool Put(const void* aData, int aSize);
    // False, nothing changed, when aSize <= 0 or fewer than aSize bytes are stored.
    bool Get(void* aData, int aSize);
    // Only while nothing was ever stored at the current positions (both at 0,
    // empty) and storage exists; the new size must be positive.
    bool ReSizeBuffer(int aSize);

    // Running totals, never reset: the file stream takes PutSize() modulo its
    // block size, so they are 64-bit and do not wrap on large transfers.
    uint64_t PutSize() const { return FPutSize; }
    uint64_t GetSize() const { return FGetSize; }
    int Size() const { return FSize; }
    int Count() const { return FCount; }
    int ReadPos() const { return FReadPos; }
    int WritePos() const { return FWritePos; }

private:
    uint64_t FPutSize = 0;
    uint64_t FGetSize = 0;
    int FSize = 0;
    int FCount = 0;
    int FReadPos = 0;
    int FWritePos = 0;
    std::unique_ptr<uint8_t[]> BufferPtr;
};

// A queue of up to MaxPacketCount variable-length packets kept back to back in
// a TBuffer; their lengths live in a fixed table, so packets carry no framing.
class TPacketBuffer {
public:
    static constexpr int MaxPacketCount = 1024;

    explicit TPacketBuffer(int aSize);

    // False, nothing changed, when MaxPacketCount packets are stored or the
    // bytes do not fit (an empty packet never does).
    bool Put(const void* aData, int aSize);
    // Copies the oldest packet to aData, which must hold the longest packet
    // ever put; AReadCount is its length, 0 when there was none (false).
    bool Get(void* aData, int& AReadCount);
    bool ReSizeBuffer(int aSize) { return HavePacketBuffer.ReSizeBuffer(aSize); }

    int Count() const { return FCount; }
    int ReadPos() const { return FReadPos; }
    int WritePos() const { return FWritePos; }
    const TBuffer& Bytes() const { return HavePacketBuffer; }

private:
    int FCount = 0;
    int FReadPos = 0;
    int FWritePos = 0;
    std::array<int, MaxPacketCount> HavePacketSize {};
    TBuffer HavePacketBuffer;
};
