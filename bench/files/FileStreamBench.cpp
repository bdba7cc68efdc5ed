// The encrypted file stream next to bare EVP AES-128-ECB over the same bytes.
// Upload: the stream reads and encrypts a file in the HTTP client's 64 KiB
// pieces; the raw loop read()s the same file and encrypts in place. Download:
// the stream takes cipher bytes in libcurl's 16 KiB pieces and writes the
// plain file; the raw loop decrypts and write()s. The in-memory EVP rows show
// the cipher alone. The stream should reach at least 80% of its raw loop.
#include "comm/files/EncFileStream.h"
#include "foundation/base/AppOption.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

const QString kKey = QStringLiteral("0123456789abcdef");
const unsigned char kRawKey[16]
    = { '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f' };
constexpr qint64 kFileSize = (qint64(64) << 20) + 7; // a partial last block too
constexpr qint64 kUploadPiece = 64 * 1024; // what the HTTP client asks for
constexpr qint64 kDownloadPiece = 16 * 1024; // what libcurl hands over

using TCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

TCtx RawCipher(bool aEncrypt)
{
    TCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    EVP_CipherInit_ex2(ctx.get(), EVP_aes_128_ecb(), kRawKey, nullptr, aEncrypt ? 1 : 0, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    return ctx;
}

// Whole blocks through EVP, the tail XORed, like the stream.
void RawTransform(EVP_CIPHER_CTX* aCtx, unsigned char* aOut, const unsigned char* aIn, int aLength)
{
    const int whole = aLength / 16 * 16;
    int written = 0;
    EVP_CipherUpdate(aCtx, aOut, &written, aIn, whole);
    const uint8_t tail = FileTailXorByte();
    for (int i = whole; i < aLength; ++i)
        aOut[i] = aIn[i] ^ tail;
}

struct TFiles {
    TFiles()
    {
        std::vector<unsigned char> data(static_cast<size_t>(kFileSize));
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
        plain = dir.filePath("plain.bin");
        QFile file(plain);
        file.open(QIODevice::WriteOnly);
        file.write(reinterpret_cast<const char*>(data.data()), qint64(data.size()));
        cipher.resize(data.size());
        RawTransform(RawCipher(true).get(), cipher.data(), data.data(), int(data.size()));
        received = dir.filePath("received.bin");
    }

    QTemporaryDir dir;
    QString plain;
    QString received;
    std::vector<unsigned char> cipher;
};

TFiles& Files()
{
    static TFiles files;
    return files;
}

void StreamUpload(benchmark::State& state)
{
    const QString path = Files().plain;
    std::vector<char> piece(static_cast<size_t>(kUploadPiece));
    for (auto _ : state) {
        TEncFileStream stream(path, kKey, true);
        while (stream.read(piece.data(), kUploadPiece) > 0)
            benchmark::DoNotOptimize(piece.data());
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

void RawEvpUpload(benchmark::State& state)
{
    std::vector<unsigned char> piece(static_cast<size_t>(kUploadPiece));
    const QByteArray path = Files().plain.toLocal8Bit();
    for (auto _ : state) {
        TCtx ctx = RawCipher(true);
        const int fd = open(path.constData(), O_RDONLY | O_CLOEXEC);
        ssize_t n;
        while ((n = read(fd, piece.data(), piece.size())) > 0) {
            RawTransform(ctx.get(), piece.data(), piece.data(), int(n));
            benchmark::DoNotOptimize(piece.data());
        }
        close(fd);
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

void StreamDownload(benchmark::State& state)
{
    const std::vector<unsigned char>& cipher = Files().cipher;
    for (auto _ : state) {
        TEncFileStream stream(Files().received, kKey, false);
        for (qint64 at = 0; at < kFileSize; at += kDownloadPiece)
            stream.write(
                reinterpret_cast<const char*>(cipher.data() + at), std::min(kDownloadPiece, kFileSize - at));
        stream.Finish();
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

void RawEvpDownload(benchmark::State& state)
{
    const std::vector<unsigned char>& cipher = Files().cipher;
    std::vector<unsigned char> plain(static_cast<size_t>(kDownloadPiece));
    const QByteArray path = Files().received.toLocal8Bit();
    for (auto _ : state) {
        TCtx ctx = RawCipher(false);
        const int fd = open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // The pieces end on block boundaries here; only the last one has a tail.
        for (qint64 at = 0; at < kFileSize; at += kDownloadPiece) {
            const int n = int(std::min(kDownloadPiece, kFileSize - at));
            RawTransform(ctx.get(), plain.data(), cipher.data() + at, n);
            benchmark::DoNotOptimize(write(fd, plain.data(), size_t(n)));
        }
        close(fd);
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

void RawEvpInMemory(benchmark::State& state)
{
    std::vector<unsigned char>& cipher = Files().cipher;
    std::vector<unsigned char> out(cipher.size());
    for (auto _ : state) {
        TCtx ctx = RawCipher(true);
        RawTransform(ctx.get(), out.data(), cipher.data(), int(cipher.size()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

} // namespace

BENCHMARK(StreamUpload)->Unit(benchmark::kMillisecond);
BENCHMARK(RawEvpUpload)->Unit(benchmark::kMillisecond);
BENCHMARK(StreamDownload)->Unit(benchmark::kMillisecond);
BENCHMARK(RawEvpDownload)->Unit(benchmark::kMillisecond);
BENCHMARK(RawEvpInMemory)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
