/*
 * Hashes text and encrypts or decrypts it with AES-128-CBC through OpenSSL, and supplies the
 * random bytes this needs. Texts become bytes through AnsiBytes or UTF-8, pass through the shared
 * block helpers, and come out raw, as hex or as Base64. Most ciphertexts are containers: a fresh
 * IV block followed by the padded cipher blocks, so decryption needs only the key. The UTF8 pair
 * with an explicit IV leaves it out of the result, and the caller must supply it again. Random
 * values here are drawn through GetRandomBytes, whose source can be replaced. Failures are thrown
 * as EQuenzaError.
 */
#include "foundation/crypto/PelkoCryptoFmx.h"

#include "foundation/base/QuenzaError.h"
#include "foundation/crypto/Base64.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

namespace {

constexpr int kBlock = 16;

// Fetched once: implicit fetching on every init costs more than a 1 KiB body.
// Kept for the life of the process.
struct TAlgorithms {
    EVP_CIPHER* cbc = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
    EVP_CIPHER* ecb = EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr);
    EVP_MD* sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EVP_MD* md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
};

// The static is initialized once even when threads arrive together. If the check throws, it stays
// uninitialized and the next call tries again.
const TAlgorithms& algorithms()
{
    static const TAlgorithms* algs = [] {
        auto* a = new TAlgorithms;
        if (!a->cbc || !a->ecb || !a->sha1 || !a->sha256 || !a->md5)
            throw EQuenzaError("OpenSSL lacks AES-128, SHA-1, SHA-256 or MD5");
        return a;
    }();
    return *algs;
}

void checkOpenSsl(int ok)
{
    if (ok != 1)
        throw EQuenzaError("OpenSSL cipher failure");
}

// The buffer fits the largest digest OpenSSL has; `length` reports the real size, for example 20
// bytes for SHA-1 and 32 for SHA-256.
QByteArray digest(const EVP_MD* md, const QByteArray& data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    checkOpenSsl(EVP_Digest(data.constData(), size_t(data.size()), out, &length, md, nullptr));
    return QByteArray(reinterpret_cast<const char*>(out), int(length));
}

// Meant for hex and Base64 output, where each byte is one ASCII character.
QString ascii(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes);
}

using TKey = std::array<unsigned char, kBlock>;

// The size is counted in CP949 bytes, not characters: 16 ASCII letters fit, and so do 8 Hangul
// syllables of two bytes each. The text is used as it is, neither hashed, padded nor cut, so any
// other size throws with the caller's message.
TKey blockFromText(const QString& text, const char* sizeError)
{
    const QByteArray bytes = TPelkoCryptoFmx::AnsiBytes(text);
    if (bytes.size() != kBlock)
        throw EQuenzaError(sizeError);
    TKey block;
    std::copy(bytes.begin(), bytes.end(), block.begin());
    return block;
}

TKey keyFromText(const QString& key)
{
    return blockFromText(key, "Invalid AES-Key size");
}

using TCipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// `iv` may be null only for a mode without one, as ECB in freshIv. The smart pointer frees the
// context when a later check throws. With OpenSSL's padding left on, decryption would hold back
// the last block until a final call, which no code here makes.
TCipherCtx newCipher(const EVP_CIPHER* cipher, const TKey& key, const unsigned char* iv, bool encrypt)
{
    TCipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx)
        throw EQuenzaError("OpenSSL cipher failure");
    checkOpenSsl(EVP_CipherInit_ex2(ctx.get(), cipher, key.data(), iv, encrypt ? 1 : 0, nullptr));
    // Padding is ours: the unpadding rule is laxer than OpenSSL's check.
    checkOpenSsl(EVP_CIPHER_CTX_set_padding(ctx.get(), 0));
    return ctx;
}

// Runs whole blocks through the context, in pieces that fit its int lengths.
void cipherBlocks(EVP_CIPHER_CTX* ctx, const unsigned char* in, qsizetype length, unsigned char* out)
{
    // A multiple of the block size, so no piece splits a block. `length` must be one too, or
    // OpenSSL would keep the remainder in the context instead of writing it. The chaining state
    // also stays in the context, so successive calls continue one stream.
    constexpr qsizetype kPiece = qsizetype(1) << 30;
    while (length > 0) {
        const int piece = int(std::min(length, kPiece));
        int written = 0;
        checkOpenSsl(EVP_CipherUpdate(ctx, out, &written, in, piece));
        in += piece;
        out += piece;
        length -= piece;
    }
}

// There is always at least one byte of padding: 5 bytes become 16, while 16 become 32 and 0 become
// 16.
qsizetype paddedSize(qsizetype plainSize)
{
    return plainSize + (kBlock - plainSize % kBlock);
}

// PKCS#7-pads and encrypts `plain` into `out` (paddedSize bytes) without
// copying the whole blocks first.
void encryptPadded(const TKey& key, const unsigned char* iv, const QByteArray& plain, unsigned char* out)
{
    auto ctx = newCipher(algorithms().cbc, key, iv, true);
    const qsizetype whole = plain.size() - plain.size() % kBlock;
    const auto* in = reinterpret_cast<const unsigned char*>(plain.constData());
    cipherBlocks(ctx.get(), in, whole, out);

    // For 20 bytes of plain text, 16 are already encrypted and the tail is 4, so twelve bytes of
    // value 12 complete the block. A tail of 0 gives a whole block of 16s, which lets the reader
    // tell padding from data.
    unsigned char last[kBlock];
    const int tail = int(plain.size() - whole);
    std::copy(in + whole, in + plain.size(), last);
    std::fill(last + tail, last + kBlock, static_cast<unsigned char>(kBlock - tail));
    cipherBlocks(ctx.get(), last, kBlock, out + whole);
}

// Decrypts whole blocks and drops the padding: only the last byte is read; a
// value above 16 is refused, 0 drops nothing.
QByteArray decryptUnpad(const TKey& key, const unsigned char* iv, const unsigned char* in, qsizetype length)
{
    // `length` must be a positive multiple of 16: the padding is read from the byte at `length -
    // 1`, and at most 16 bytes are then dropped.
    QByteArray plain(length, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    auto ctx = newCipher(algorithms().cbc, key, iv, false);
    cipherBlocks(ctx.get(), in, length, out);
    const int pad = out[length - 1];
    if (pad > kBlock)
        throw EQuenzaError("invalid padding");
    plain.truncate(length - pad);
    return plain;
}

// The IV of a new container: the nonce encrypted as one block under the key.
TKey freshIv(const TKey& key)
{
    // The nonce is 16 characters long, exactly the one block read below.
    const QByteArray nonce = TPelkoCryptoFmx::GetRandomIVBytesForAES128Fmx();
    auto ctx = newCipher(algorithms().ecb, key, nullptr, true);
    TKey iv;
    cipherBlocks(ctx.get(), reinterpret_cast<const unsigned char*>(nonce.constData()), kBlock, iv.data());
    return iv;
}

QByteArray encryptContainer(const TKey& key, const TKey& iv, const QByteArray& plain)
{
    // Layout: 16 bytes of IV, then the cipher blocks. A plain text of 20 bytes gives 16 + 32 = 48
    // bytes.
    QByteArray container(kBlock + paddedSize(plain.size()), Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(container.data());
    std::copy(iv.begin(), iv.end(), out);
    encryptPadded(key, iv.data(), plain, out + kBlock);
    return container;
}

// `length` must not exceed the array; callers ensure that. The smallest container is 32 bytes, the
// IV and one padded block, which is what an empty plain text encrypts to. The length is checked
// before the key, so a bad length is the error reported when both are wrong.
QByteArray decryptContainer(const QByteArray& data, qsizetype length, const QString& keyText)
{
    if (length < 2 * kBlock || length % kBlock != 0)
        throw EQuenzaError("Invalid AES block size");
    const TKey key = keyFromText(keyText);
    const auto* in = reinterpret_cast<const unsigned char*>(data.constData());
    return decryptUnpad(key, in, in + kBlock, length - kBlock);
}

QByteArray decryptUrlText(const QString& text, const QString& key)
{
    const QByteArray container = syn_Base64URLDecode(TPelkoCryptoFmx::AnsiBytes(text));
    return decryptContainer(container, container.size(), key);
}

// Guards the pointer below, not the calls made through it. A null pointer means OpenSSL's
// generator is used.
std::mutex randomSourceMutex;
std::shared_ptr<const TPelkoCryptoFmx::TRandomSource> randomSource;

} // namespace

QByteArray TPelkoCryptoFmx::SHA1_hash(const QString& text)
{
    return digest(algorithms().sha1, AnsiBytes(text));
}

QString TPelkoCryptoFmx::SHA1_hashbase64(const QString& text)
{
    return ascii(syn_Base64Encode(SHA1_hash(text), true));
}

QString TPelkoCryptoFmx::SHA1_toString(const QString& text)
{
    return ascii(SHA1_hash(text).toHex());
}

QString TPelkoCryptoFmx::SHA256_hashbase64(const QString& text)
{
    return ascii(syn_Base64Encode(digest(algorithms().sha256, AnsiBytes(text)), true));
}

QString TPelkoCryptoFmx::SHA256_hashbase64url(const QString& text)
{
    return SHA256_hashbase64url(AnsiBytes(text));
}

QString TPelkoCryptoFmx::SHA256_hashbase64url(const QByteArray& data)
{
    return ascii(syn_Base64URLEncode(digest(algorithms().sha256, data), true));
}

QString TPelkoCryptoFmx::MD5_toString(const QString& text)
{
    return ascii(digest(algorithms().md5, AnsiBytes(text)).toHex());
}

// Each call draws a new IV, so equal inputs normally give different containers. Empty input still
// yields a 32-byte container, unlike the Url methods, which return an empty text.
QByteArray TPelkoCryptoFmx::AES128CBC_EncryptNonBase64(const QByteArray& plain, const QString& key)
{
    const TKey k = keyFromText(key);
    return encryptContainer(k, freshIv(k), plain);
}

QByteArray TPelkoCryptoFmx::AES128CBC_DecryptNonBase64(
    const QByteArray& data, qsizetype length, const QString& key)
{
    // Never read past the array, whatever length the caller claims.
    return decryptContainer(data, std::clamp<qsizetype>(length, 0, data.size()), key);
}

// Decrypts from the source's current position to its end, holding one piece in memory at a time.
// The source must report its size. Pieces already written stay in the target when a later read or
// the padding check throws, so the caller must discard the target on an exception.
void TPelkoCryptoFmx::AES128CBC_DecryptNonBase64(QIODevice& source, QIODevice& target, const QString& key)
{
    constexpr qint64 kPiece = qint64(1) << 20; // whole blocks
    const qint64 length = source.size() - source.pos();
    if (length < 2 * kBlock || length % kBlock != 0)
        throw EQuenzaError("Invalid AES block size");
    const TKey k = keyFromText(key);
    TKey iv;
    if (source.read(reinterpret_cast<char*>(iv.data()), kBlock) != kBlock)
        throw EQuenzaError("Invalid AES block size");
    // One context serves all pieces, since each block's decryption needs the cipher block before
    // it, also across a piece boundary.
    auto ctx = newCipher(algorithms().cbc, k, iv.data(), false);
    QByteArray in(kPiece, Qt::Uninitialized);
    QByteArray out(kPiece, Qt::Uninitialized);
    auto* plain = reinterpret_cast<unsigned char*>(out.data());
    for (qint64 left = length - kBlock; left > 0;) {
        const qint64 piece = std::min(left, kPiece);
        if (source.read(in.data(), piece) != piece)
            throw EQuenzaError("Invalid AES block size");
        cipherBlocks(ctx.get(), reinterpret_cast<const unsigned char*>(in.constData()), piece, plain);
        left -= piece;
        qint64 keep = piece;
        // Only the final piece carries padding. It holds at least 16 bytes, because both the total
        // and the piece size are multiples of 16, so `keep` cannot become negative.
        if (left == 0) {
            const int pad = plain[piece - 1];
            if (pad > kBlock)
                throw EQuenzaError("invalid padding");
            keep -= pad;
        }
        if (target.write(out.constData(), keep) != keep)
            throw EQuenzaError(QStringLiteral("Cannot write the plain text: ") + target.errorString());
    }
}

// The key is checked and the IV drawn before the empty test: a wrong key size throws even for an
// empty text, and an empty text still consumes random bytes. Decryption differs, returning before
// it looks at the key.
QString TPelkoCryptoFmx::AES128CBC_EncryptUrl(const QString& plain, const QString& key)
{
    const TKey k = keyFromText(key);
    const TKey iv = freshIv(k);
    const QByteArray bytes = AnsiBytes(plain);
    if (bytes.isEmpty())
        return {};
    return ascii(syn_Base64URLEncode(encryptContainer(k, iv, bytes), true));
}

// Same container as above with UTF-8 bytes inside; it must be read back with the UTF8 variant, or
// non-ASCII characters come out wrong.
QString TPelkoCryptoFmx::AES128CBC_EncryptUrlUTF8(const QString& plain, const QString& key)
{
    const TKey k = keyFromText(key);
    const TKey iv = freshIv(k);
    const QByteArray bytes = plain.toUtf8();
    if (bytes.isEmpty())
        return {};
    return ascii(syn_Base64URLEncode(encryptContainer(k, iv, bytes), true));
}

QString TPelkoCryptoFmx::AES128CBC_DecryptUrl(const QString& text, const QString& key)
{
    if (text.isEmpty())
        return {};
    return AnsiString(decryptUrlText(text, key));
}

QString TPelkoCryptoFmx::AES128CBC_DecryptUrlUTF8(const QString& text, const QString& key)
{
    if (text.isEmpty())
        return {};
    return QString::fromUtf8(decryptUrlText(text, key));
}

// Decrypts as much as possible of a container whose text was cut anywhere. No padding is removed,
// and a start that is too short gives an empty result before the key is checked. The bytes are
// returned undecoded, as the last character may be incomplete.
QByteArray TPelkoCryptoFmx::AES128CBC_DecryptUrlStart(const QString& textStart, const QString& key)
{
    QByteArray text = AnsiBytes(textStart);
    text.truncate(text.size() - text.size() % 4);
    const QByteArray container = syn_Base64URLDecode(text);
    // Without the IV, and without the last block, which may be the padded one.
    const qsizetype length = container.size() - container.size() % kBlock - 2 * kBlock;
    // For example, 200 characters decode to 150 bytes; 150 - 6 - 32 leaves 112 bytes of plain
    // text.
    if (length <= 0)
        return {};
    QByteArray plain(length, Qt::Uninitialized);
    const auto* in = reinterpret_cast<const unsigned char*>(container.constData());
    auto ctx = newCipher(algorithms().cbc, keyFromText(key), in, false);
    cipherBlocks(ctx.get(), in + kBlock, length, reinterpret_cast<unsigned char*>(plain.data()));
    return plain;
}

// With the IV given by the caller, the same plain text, key and IV always give the same result.
QString TPelkoCryptoFmx::AES128CBC_EncryptUTF8(
    const QString& plain, const QString& key, const QString& iv, bool base64)
{
    const TKey k = keyFromText(key);
    const TKey fixedIv = blockFromText(iv, "Invalid AES-IV size");
    const QByteArray bytes = plain.toUtf8();
    if (bytes.isEmpty())
        return {};
    QByteArray cipher(paddedSize(bytes.size()), Qt::Uninitialized);
    encryptPadded(k, fixedIv.data(), bytes, reinterpret_cast<unsigned char*>(cipher.data()));
    // Without Base64 each cipher byte becomes one character of value 0 to 255.
    // AES128CBC_DecryptUTF8 reads only the Base64 form.
    return base64 ? ascii(syn_Base64Encode(cipher, true)) : QString::fromLatin1(cipher);
}

QString TPelkoCryptoFmx::AES128CBC_DecryptUTF8(const QString& text, const QString& key, const QString& iv)
{
    const TKey k = keyFromText(key);
    const TKey fixedIv = blockFromText(iv, "Invalid AES-IV size");
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty())
        return {};
    // The decoder reports damage only through the size of its result: 24 characters ending in "=="
    // give 18 - 2 = 16 bytes, one block, while an empty or uneven result is refused below.
    const QByteArray cipher = syn_Base64Decode(bytes);
    if (cipher.isEmpty() || cipher.size() % kBlock != 0)
        throw EQuenzaError("Invalid AES block size");
    return QString::fromUtf8(decryptUnpad(
        k, fixedIv.data(), reinterpret_cast<const unsigned char*>(cipher.constData()), cipher.size()));
}

QString TPelkoCryptoFmx::GetRandomBase64String(int length)
{
    if (length <= 0)
        return {};
    // Each chunk hashes 32 random bytes: 43 URL-safe characters and a "=".
    constexpr int kChunkSeed = 32;
    QString joined;
    // Counts 32 characters per chunk although each adds 44, so there is always enough to cut from:
    // a length of 40 takes two chunks, 88 characters, and keeps the first 40.
    for (int chunk = 0; chunk < (length + 31) / 32; ++chunk) {
        QByteArray seed(kChunkSeed, Qt::Uninitialized);
        GetRandomBytes(reinterpret_cast<unsigned char*>(seed.data()), kChunkSeed);
        joined += SHA256_hashbase64url(seed);
    }
    return joined.left(length);
}

QByteArray TPelkoCryptoFmx::GetRandomIVBytesForAES128Fmx()
{
    // Two numbers, each uniform in 0..2147483646 (31 random bits, the one value
    // above redrawn), laid out least significant byte first.
    constexpr uint32_t kNonceNumberMax = 2147483646;
    QByteArray numbers;
    for (int i = 0; i < 2; ++i) {
        uint32_t n = 0;
        do {
            unsigned char bytes[4];
            GetRandomBytes(bytes, sizeof bytes);
            n = (uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16
                    | uint32_t(bytes[3]) << 24)
                & 0x7FFFFFFF;
        } while (n > kNonceNumberMax);
        // Byte by byte, so the layout is the same on every platform: the number 1 becomes
        // "01000000" in the hex text. Two numbers of 8 digits make the 16 characters freshIv
        // needs.
        for (int shift = 0; shift < 32; shift += 8)
            numbers.append(char((n >> shift) & 0xFF));
    }
    return numbers.toHex().toUpper();
}

// An empty function restores OpenSSL's generator.
void TPelkoCryptoFmx::SetRandomSource(TRandomSource source)
{
    auto replacement = source ? std::make_shared<const TRandomSource>(std::move(source)) : nullptr;
    std::lock_guard lock(randomSourceMutex);
    randomSource = std::move(replacement);
}

void TPelkoCryptoFmx::GetRandomBytes(unsigned char* out, std::size_t length)
{
    // The shared pointer is copied under the lock and called outside it, so a slow source blocks
    // nobody and one replaced meanwhile lives until this call ends. Calls may therefore overlap
    // when several threads draw. The source must fill all `length` bytes, as nothing checks them
    // afterwards.
    std::shared_ptr<const TRandomSource> source;
    {
        std::lock_guard lock(randomSourceMutex);
        source = randomSource;
    }
    if (source) {
        (*source)(out, length);
        return;
    }
    if (RAND_bytes(out, int(length)) != 1)
        throw EQuenzaError("No random bytes available");
}

// Both ends are included, and `low` must not exceed `high`.
uint32_t TPelkoCryptoFmx::GetRandomRange(uint32_t low, uint32_t high)
{
    // 64-bit arithmetic, because the full range has a span of 2^32, which does not fit in 32 bits.
    // For a span of 10 the limit is 4294967290, so the top six values are drawn again; otherwise
    // the results 0 to 5 would be slightly more frequent.
    const uint64_t span = uint64_t(high) - low + 1;
    // Reject the top remainder so every value is equally likely.
    const uint64_t limit = (uint64_t(1) << 32) - (uint64_t(1) << 32) % span;
    for (;;) {
        uint32_t r = 0;
        GetRandomBytes(reinterpret_cast<unsigned char*>(&r), sizeof r);
        if (r < limit)
            return low + uint32_t(r % span);
    }
}
