// The frame reader over any byte stream cut anywhere: no crash, no sanitizer
// report, and the payloads and the outcome do not depend on the cuts.
#include "foundation/websock/WebSockFrame.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

struct Reading {
    std::vector<QByteArray> payloads;
    TWebSockFrameReader::TFeedResult result = TWebSockFrameReader::frrOk;
};

Reading read(const char* data, size_t size, const std::vector<size_t>& pieceSizes)
{
    TWebSockFrameReader reader;
    Reading reading;
    size_t offset = 0;
    size_t piece = 0;
    while (offset < size && reading.result == TWebSockFrameReader::frrOk) {
        size_t length = pieceSizes.empty() ? size : pieceSizes[piece++ % pieceSizes.size()];
        if (length == 0 || length > size - offset)
            length = size - offset;
        reading.result = reader.Feed(data + offset, qsizetype(length),
            [&](QByteArray&& payload) { reading.payloads.push_back(std::move(payload)); });
        offset += length;
    }
    return reading;
}

} // namespace

// The first byte picks how many following bytes give piece sizes; the rest is the stream.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t cutCount = data[0] % 8;
    if (size < 1 + cutCount)
        return 0;
    std::vector<size_t> pieceSizes(data + 1, data + 1 + cutCount);
    const char* stream = reinterpret_cast<const char*>(data + 1 + cutCount);
    const size_t streamSize = size - 1 - cutCount;

    const Reading whole = read(stream, streamSize, {});
    const Reading pieces = read(stream, streamSize, pieceSizes);
    if (whole.payloads != pieces.payloads || whole.result != pieces.result)
        __builtin_trap();
    return 0;
}
