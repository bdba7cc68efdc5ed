// Many threads at once through every operation, for TSan: the facade keeps no
// state beyond the shared random source and per-thread codec handles.
#include "foundation/crypto/PelkoCryptoFmx.h"
#include "foundation/crypto/PelkoRSA.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

const QString kCipherKey = "0123456789abcdef";

bool roundTrips(int thread, int round)
{
    using F = TPelkoCryptoFmx;
    const QString text = QString("스레드 %1 회차 %2").arg(thread).arg(round);
    const QByteArray bytes = text.toUtf8();
    // The first 16 characters of the hash text are ASCII, so they make a valid 16-byte key, a
    // different one for each thread and round. The same text serves below as the IV of the
    // fixed-IV form.
    const QString key = F::SHA256_hashbase64url(text).left(16);
    // The length passed for decrypting is an upper bound: IV and padding add at most 32 bytes to
    // the plain text. For 20 bytes the container has 48, and 52 is passed.
    return F::AES128CBC_DecryptUrl(F::AES128CBC_EncryptUrl(text, key), key) == text
        && F::AES128CBC_DecryptUrlUTF8(F::AES128CBC_EncryptUrlUTF8(text, kCipherKey), kCipherKey) == text
        && F::AES128CBC_DecryptNonBase64(
               F::AES128CBC_EncryptNonBase64(bytes, kCipherKey), bytes.size() + 32, kCipherKey)
        == bytes
        && F::AES128CBC_DecryptUTF8(F::AES128CBC_EncryptUTF8(text, kCipherKey, key), kCipherKey, key) == text
        && F::SHA1_toString(text).size() == 40 && F::MD5_toString(text).size() == 32
        && F::SHA1_hashbase64(text) == F::SHA1_hashbase64(text) && F::SHA256_hashbase64(text).size() == 44
        && F::GetRandomBase64String(30).size() == 30 && F::AnsiString(F::AnsiBytes(text)) == text;
}

TEST(CryptoThreads, EveryOperationFromManyThreadsAtOnce)
{
    constexpr int kThreads = 8, kRounds = 150;
    std::atomic<int> failures { 0 };
    // Workers only count their failures, and the main thread judges the sum after all have been
    // joined.
    std::atomic<bool> done { false };

    // Keeps swapping the random source while the others draw from it.
    std::thread swapper([&] {
        while (!done) {
            TPelkoCryptoFmx::SetRandomSource([](unsigned char* out, std::size_t length) {
                for (std::size_t i = 0; i < length; ++i)
                    out[i] = static_cast<unsigned char>(i * 31 + 7);
            });
            // Each pass ends with the default source back in place, so the workers draw from both
            // kinds in turn. Their round trips must hold with either, since a container carries
            // its own IV.
            TPelkoCryptoFmx::SetRandomSource(nullptr);
        }
    });

    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([t, &failures] {
            // Each thread has its own key object; what the threads share is the state behind the
            // facade.
            TPelkoRSA rsa;
            rsa.SetPrimes("417684403512881288072328825981102762627792421365276518825509105392231035221",
                "743588654520598489537586852901552143891774791202019916101830827152417889");
            for (int r = 0; r < kRounds; ++r) {
                if (!roundTrips(t, r))
                    ++failures;
                const QString parcel = QString("talk%1,0123456789abcdef").arg(t);
                QString signature;
                rsa.Sign(parcel, signature);
                if (rsa.DecryptString(rsa.EncryptString(parcel, true), true) != parcel
                    || !rsa.Verify(parcel, signature))
                    ++failures;
            }
        });
    }
    for (auto& w : workers)
        w.join();
    // Set only after the workers have ended, so the source keeps changing for as long as anyone
    // draws from it.
    done = true;
    swapper.join();
    TPelkoCryptoFmx::SetRandomSource(nullptr);
    EXPECT_EQ(failures.load(), 0);
}

TEST(CryptoThreads, KeyGenerationInParallel)
{
    std::vector<std::thread> workers;
    std::atomic<int> failures { 0 };
    for (int t = 0; t < 4; ++t) {
        // Each thread generates a key of its own, so the generators run side by side and compete
        // only for the random source.
        workers.emplace_back([&failures] {
            TPelkoRSA rsa;
            rsa.GenerateKey();
            if (rsa.GetPublicKey().size() != 147)
                ++failures;
        });
    }
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
