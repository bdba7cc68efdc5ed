// Frame decoding throughput of the notification socket: the received stream is
// fed to the reader in reads of 64 KiB, as the socket thread does. The copy
// baseline moves the same bytes with memcpy (there is no WebSocket library to
// compare with: the framing is our own).
#include "foundation/websock/WebSockFrame.h"

#include "tests/foundation/websock/WebSockTestFrames.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr qsizetype kReadSize = 64 * 1024;
constexpr qsizetype kStreamSize = 4 * 1024 * 1024;

// A stream of about kStreamSize bytes of frames with the given payload size.
QByteArray makeStream(qsizetype payloadSize, bool masked)
{
    wstest::FrameOptions options;
    options.masked = masked;
    const QByteArray frame = wstest::binary(QByteArray(payloadSize, 'n'), options);
    QByteArray stream;
    while (stream.size() < kStreamSize)
        stream += frame;
    return stream;
}

void decode(benchmark::State& state, qsizetype payloadSize, bool masked)
{
    const QByteArray stream = makeStream(payloadSize, masked);
    TWebSockFrameReader reader;
    int64_t payloads = 0;
    for (auto _ : state) {
        for (qsizetype offset = 0; offset < stream.size(); offset += kReadSize)
            reader.Feed(stream.constData() + offset, std::min(kReadSize, stream.size() - offset),
                [&](QByteArray&& payload) {
                    benchmark::DoNotOptimize(payload.constData());
                    ++payloads;
                });
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * stream.size());
    state.counters["payloads/s"] = benchmark::Counter(double(payloads), benchmark::Counter::kIsRate);
}

void BM_DecodeNotificationFrames(benchmark::State& state)
{
    decode(state, state.range(0), false);
}
void BM_Decode64KiBFrames(benchmark::State& state)
{
    decode(state, 64 * 1024, state.range(0) != 0);
}

void BM_CopyBaseline(benchmark::State& state)
{
    const QByteArray stream = makeStream(64 * 1024, false);
    std::vector<char> target(static_cast<size_t>(kReadSize));
    for (auto _ : state) {
        for (qsizetype offset = 0; offset < stream.size(); offset += kReadSize) {
            std::memcpy(target.data(), stream.constData() + offset,
                size_t(std::min(kReadSize, stream.size() - offset)));
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * stream.size());
}

} // namespace

// Notifications are AES containers of a small JSON: a few hundred bytes.
BENCHMARK(BM_DecodeNotificationFrames)->Arg(64)->Arg(256)->Arg(1024);
BENCHMARK(BM_Decode64KiBFrames)->Arg(0)->Arg(1)->ArgName("masked");
BENCHMARK(BM_CopyBaseline);

BENCHMARK_MAIN();
