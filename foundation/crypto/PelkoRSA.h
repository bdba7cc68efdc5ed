#pragma once
// Textbook RSA of the secret-room key exchange. What crosses the wire: the
// modulus as decimal text, signatures as Base64url of h^d mod n (h = SHA-1 of
// the text, no padding scheme) and ciphertexts in a radix-64 text of bit blocks
// (see PelkoRSA.cpp). The public exponent 65537 is assumed by peers and never sent.
// Not thread-safe: one object per user of it.
#include <QString>
#include <memory>
#include <openssl/types.h>

enum ERSAKeyBits { rsakb_256, rsakb_512, rsakb_1024, rsakb_maxcount };

class TPelkoRSA {
public:
    TPelkoRSA(); // key size rsakb_512, no key
    ~TPelkoRSA();
    TPelkoRSA(const TPelkoRSA&) = delete;
    TPelkoRSA& operator=(const TPelkoRSA&) = delete;

    // Replaces the whole key with a new one of the object's key size.
    void GenerateKey();
    // The tail of GenerateKey: n, e, d, dp, dq from two primes given as decimal
    // text. Lets tests fix the primes.
    void SetPrimes(const QString& p, const QString& q);

    // radix64 set: the radix-64 text; clear: one character (code 0..255) per byte.
    QString EncryptString(const QString& text, bool radix64) const;
    QString DecryptString(const QString& cipher, bool radix64) const;
    void Sign(const QString& text, QString& signature) const;
    bool Verify(const QString& text, const QString& signature) const;

    static int GetRandomCount(int keyBits); // keyBits / 64

    // Decimal texts. Reading skips leading characters that are neither a digit
    // nor "-"; a non-digit after the first digit raises EQuenzaError.
    QString GetPublicKey() const; // n
    void SetPublicKey(const QString& decimal);
    QString GetPublicExponent() const; // e
    void SetPublicExponent(const QString& decimal);
    QString GetPrivateKey() const; // d
    ERSAKeyBits GetKeyBits() const { return FKeyBits; }
    void SetKeyBits(ERSAKeyBits keyBits) { FKeyBits = keyBits; }

private:
    struct TBnFree {
        void operator()(BIGNUM* bn) const;
    };
    using TBigNum = std::unique_ptr<BIGNUM, TBnFree>;

    void UsePrimes(TBigNum p, TBigNum q);
    // L, the bit length of n; raises when n cannot carry a block.
    int ModulusBits() const;

    TBigNum _n, _d, _e, _dp, _dq, _p, _q;
    ERSAKeyBits FKeyBits = rsakb_512;
};
