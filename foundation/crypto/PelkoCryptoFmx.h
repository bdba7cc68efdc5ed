#pragma once
// The one place where the client hashes, encrypts and decrypts. Every form here
// is what the server, the settings file, the database or a peer reads back, so
// byte layouts and text forms must not change.
//
// Random-IV container: 16-byte IV, then AES-128-CBC of the PKCS#7-padded data.
// Its text form is Base64url with "=". Fixed-IV ciphertext carries no IV and its
// text form is standard Base64. Keys and fixed IVs are texts whose 8-bit bytes
// must be exactly 16.
//
// Errors are EQuenzaError with the texts "Invalid AES-Key size",
// "Invalid AES-IV size", "Invalid AES block size" and "invalid padding".
// Everything here is safe to call from any thread.
#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>

class TPelkoCryptoFmx {
public:
    TPelkoCryptoFmx() = delete;

    // 8-bit text: CP949, fixed whatever the process locale. Characters CP949
    // lacks become "?", byte sequences it cannot read become U+FFFD.
    static QByteArray AnsiBytes(const QString& text);
    static QString AnsiString(const QByteArray& bytes);

    // Hashes of a text's 8-bit bytes (the byte overload hashes the bytes themselves).
    static QByteArray SHA1_hash(const QString& text); // 20 bytes
    static QString SHA1_hashbase64(const QString& text); // 28 characters
    static QString SHA1_toString(const QString& text); // 40 lowercase hex
    static QString SHA256_hashbase64(const QString& text); // 44 characters
    static QString SHA256_hashbase64url(const QString& text); // 44 characters, ends in "="
    static QString SHA256_hashbase64url(const QByteArray& data);
    static QString MD5_toString(const QString& text); // 32 lowercase hex

    // Random-IV AES-128-CBC.
    static QByteArray AES128CBC_EncryptNonBase64(const QByteArray& plain, const QString& key);
    // Uses the first `length` bytes of `data` (never more than it holds).
    static QByteArray AES128CBC_DecryptNonBase64(
        const QByteArray& data, qsizetype length, const QString& key);
    // The same from a device (from its position to its end; not sequential)
    // into another, a piece at a time, so a container of any size fits.
    static void AES128CBC_DecryptNonBase64(QIODevice& source, QIODevice& target, const QString& key);
    static QString AES128CBC_EncryptUrl(const QString& plain, const QString& key); // 8-bit
    static QString AES128CBC_EncryptUrlUTF8(const QString& plain, const QString& key);
    static QString AES128CBC_DecryptUrl(const QString& text, const QString& key); // 8-bit
    static QString AES128CBC_DecryptUrlUTF8(const QString& text, const QString& key);
    // The plain bytes that a start of a container's Base64url text holds (the
    // text of a body cut short): its whole blocks but the last, which may be
    // the padded one, so that no padding shows whether the text was cut or not.
    static QByteArray AES128CBC_DecryptUrlStart(const QString& textStart, const QString& key);

    // Fixed-IV AES-128-CBC over UTF-8 text. With `base64` clear the ciphertext
    // bytes come back one character each (Latin-1).
    static QString AES128CBC_EncryptUTF8(
        const QString& plain, const QString& key, const QString& iv, bool base64 = true);
    static QString AES128CBC_DecryptUTF8(const QString& text, const QString& key, const QString& iv);

    // `length` characters of the Base64url alphabet (a random key or seed).
    static QString GetRandomBase64String(int length);
    // The 16-byte IV nonce: two numbers, each uniform in 0..2147483646 and laid
    // out as 4 bytes least significant first, written as upper-case hex ASCII.
    static QByteArray GetRandomIVBytesForAES128Fmx();

    // The process-wide random source behind nonces, random strings and RSA
    // start values (RAND_bytes). Tests replace it; an empty function restores
    // RAND_bytes. Replacing it while other threads draw is safe.
    using TRandomSource = std::function<void(unsigned char* out, std::size_t length)>;
    static void SetRandomSource(TRandomSource source);
    static void GetRandomBytes(unsigned char* out, std::size_t length);
    // Uniform in [low, high] (inclusive, low <= high), drawn from the source above.
    static uint32_t GetRandomRange(uint32_t low, uint32_t high);
};
