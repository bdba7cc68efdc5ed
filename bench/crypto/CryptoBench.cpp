// Random-IV container encryption and decryption next to bare EVP AES-128-CBC
// of the same bytes. The container adds a random nonce, one ECB block for the
// IV, our padding and the output array; at 1 MiB it should stay within 10%.
#include "foundation/crypto/PelkoCryptoFmx.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <memory>
#include <vector>

namespace {

// The same sixteen characters as kRawKey; change the two together.
const QString kKey = "0123456789abcdef";
const unsigned char kRawKey[16]
    = { '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f' };
// Shared by both directions of rawCipher, so that decryption matches what was encrypted.
const unsigned char kRawIv[16] = {};

// A repeatable pattern: 3, 10, 17 and so on, cut to one byte. At index 37 the sum 262 wraps to 6.
QByteArray payload(qsizetype size)
{
    QByteArray data(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char(i * 7 + 3);
    return data;
}

void ContainerEncrypt(benchmark::State& state)
{
    const QByteArray plain = payload(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(TPelkoCryptoFmx::AES128CBC_EncryptNonBase64(plain, kKey));
    // Counts plain bytes, not the longer output, so that the rates of all four benchmarks compare
    // directly.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void ContainerDecrypt(benchmark::State& state)
{
    // Made once, outside the timing; every iteration decrypts this same container.
    const QByteArray container = TPelkoCryptoFmx::AES128CBC_EncryptNonBase64(payload(state.range(0)), kKey);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            TPelkoCryptoFmx::AES128CBC_DecryptNonBase64(container, container.size(), kKey));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

using TCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Bare EVP with its own PKCS#7 padding, into a buffer sized once.
int rawCipher(bool encrypt, const unsigned char* in, int length, unsigned char* out)
{
    // A new context per call, so its allocation and the key setup are part of each measured
    // iteration.
    TCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int written = 0, last = 0;
    EVP_CipherInit_ex2(ctx.get(), EVP_aes_128_cbc(), kRawKey, kRawIv, encrypt ? 1 : 0, nullptr);
    EVP_CipherUpdate(ctx.get(), out, &written, in, length);
    // Final continues where Update stopped. Encrypting 1024 bytes writes 1024 and then a 16-byte
    // padding block, 1040 in all; decrypting those gives 1024 from Update, which holds back the
    // last block, and 0 from Final.
    EVP_CipherFinal_ex(ctx.get(), out + written, &last);
    return written + last;
}

void RawEvpEncrypt(benchmark::State& state)
{
    const QByteArray plain = payload(state.range(0));
    // Both payload sizes are multiples of 16, so PKCS#7 adds a whole block and the buffer needs
    // these 16 extra bytes.
    std::vector<unsigned char> out(size_t(plain.size()) + 16);
    for (auto _ : state)
        benchmark::DoNotOptimize(rawCipher(
            true, reinterpret_cast<const unsigned char*>(plain.constData()), int(plain.size()), out.data()));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void RawEvpDecrypt(benchmark::State& state)
{
    const QByteArray plain = payload(state.range(0));
    std::vector<unsigned char> cipher(size_t(plain.size()) + 16), out(cipher.size());
    // The returned length, padding included, is what each decryption must be given.
    const int length = rawCipher(
        true, reinterpret_cast<const unsigned char*>(plain.constData()), int(plain.size()), cipher.data());
    for (auto _ : state)
        benchmark::DoNotOptimize(rawCipher(false, cipher.data(), length, out.data()));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

} // namespace

// 1 KiB shows the fixed cost per call, 1 MiB mostly the cipher's throughput. Each container
// benchmark is followed by its bare counterpart.
BENCHMARK(ContainerEncrypt)->Arg(1 << 10)->Arg(1 << 20);
BENCHMARK(RawEvpEncrypt)->Arg(1 << 10)->Arg(1 << 20);
BENCHMARK(ContainerDecrypt)->Arg(1 << 10)->Arg(1 << 20);
BENCHMARK(RawEvpDecrypt)->Arg(1 << 10)->Arg(1 << 20);

BENCHMARK_MAIN();
