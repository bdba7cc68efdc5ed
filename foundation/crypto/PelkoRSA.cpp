// Ciphertext text scheme: the plaintext's bits behind a "111" start marker are
// cut into blocks of L-1 bits (L = bit length of n), so every block is below n;
// each encrypted block is written as exactly L bits. The joined bits lose their
// leading zeros and become radix-64 digits, value 0 first:
// a A b B ... z Z 0-9 + =  (not RFC 4648; "=" is a digit here).
#include "foundation/crypto/PelkoRSA.h"

#include "foundation/base/QuenzaError.h"
#include "foundation/crypto/Base64.h"
#include "foundation/crypto/PelkoCryptoFmx.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <array>
#include <string>
#include <vector>

namespace {

// A character's position is its value: 'a' is 0, 'A' is 1, '=' is 63. EncryptString indexes this
// table and DecryptString inverts it, so a new order would make texts already exchanged
// unreadable.
constexpr char kRadix64[] = "aAbBcCdDeEfFgGhHiIjJkKlLmMnNoOpPqQrRsStTuUvVwWxXyYzZ0123456789+=";
constexpr char kBase64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// The marker starts with '1' and leftPad puts only zeros in front of it, so the first "111" found
// after decryption is the marker, whatever the text's own bits are.
constexpr const char* kStartMarker = "111";
constexpr unsigned kDefaultExponent = 65537;

using TBits = std::string; // '0'/'1', most significant first

using TBnCtx = std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)>;
TBnCtx newCtx()
{
    TBnCtx ctx(BN_CTX_new(), &BN_CTX_free);
    if (!ctx)
        throw EQuenzaError("Out of memory");
    return ctx;
}

void checkBn(int ok)
{
    if (!ok)
        throw EQuenzaError("Big number failure");
}

// Maps a character code to its place in a 64-character alphabet, -1 for codes outside it. Callers
// must check that a character is below 256 before they index the table.
std::array<int8_t, 256> reverseOf(const char* alphabet)
{
    std::array<int8_t, 256> r;
    r.fill(-1);
    for (int i = 0; i < 64; ++i)
        r[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
    return r;
}

// Adds zeros in front until the length divides by `multiple`: 19 bits with multiple 11 become 22.
// An exact fit, the empty string included, stays as it is.
TBits leftPad(TBits bits, size_t multiple)
{
    const size_t rest = bits.size() % multiple;
    if (rest != 0)
        bits.insert(0, multiple - rest, '0');
    return bits;
}

TBits bitsOfBytes(const QByteArray& bytes)
{
    TBits bits;
    bits.reserve(size_t(bytes.size()) * 8);
    for (char c : bytes)
        for (int i = 7; i >= 0; --i)
            bits += ((static_cast<unsigned char>(c) >> i) & 1) ? '1' : '0';
    return bits;
}

// Missing bits are filled in at the front, so the last bit stays the lowest bit of the last byte:
// 10 bits give 2 bytes, the first holding 2 of them.
QByteArray bytesOfBits(const TBits& unpadded)
{
    const TBits bits = leftPad(unpadded, 8);
    QByteArray bytes;
    bytes.reserve(qsizetype(bits.size() / 8));
    for (size_t i = 0; i < bits.size(); i += 8) {
        unsigned v = 0;
        for (size_t j = 0; j < 8; ++j)
            v = (v << 1) | unsigned(bits[i + j] == '1');
        bytes += char(v);
    }
    return bytes;
}

// Shortest binary form, "0" for zero.
TBits bitsOfNumber(const BIGNUM* n)
{
    // BN_num_bits gives 0 for zero. With an empty string leftPad would add nothing, and the block
    // would vanish from the joined bits.
    const int count = BN_num_bits(n);
    if (count == 0)
        return "0";
    TBits bits(size_t(count), '0');
    for (int i = 0; i < count; ++i)
        if (BN_is_bit_set(n, count - 1 - i))
            bits[size_t(i)] = '1';
    return bits;
}

void setFromBits(BIGNUM* n, const TBits& bits)
{
    // Callers reuse one number for block after block and the loop only sets bits, so the old ones
    // must go first.
    BN_zero(n);
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == '1')
            checkBn(BN_set_bit(n, int(bits.size() - 1 - i)));
}

QString decimalOf(const BIGNUM* n)
{
    char* text = BN_bn2dec(n);
    if (!text)
        throw EQuenzaError("Out of memory");
    const QString result = QString::fromLatin1(text);
    OPENSSL_free(text);
    return result;
}

// Leading characters other than digits and "-" are skipped, as are leading
// zeros; a non-digit after that raises.
void setFromDecimal(BIGNUM* n, const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && !text[i].isDigit() && text[i] != u'-')
        ++i;
    const bool negative = i < text.size() && text[i] == u'-';
    if (negative)
        ++i;
    QByteArray digits;
    for (; i < text.size(); ++i) {
        // isDigit above also accepts digits of other scripts. They end the skipping but are
        // rejected here, so that only 0-9 reach BN_dec2bn.
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            throw EQuenzaError(QStringLiteral("'%1' is not a valid integer value").arg(text));
        digits += char(c);
    }
    // Text without a digit gives 0, as BN_dec2bn is not called for it. Given an existing number,
    // BN_dec2bn writes into it, so the owner's pointer stays valid.
    BN_zero(n);
    if (!digits.isEmpty())
        checkBn(BN_dec2bn(&n, digits.constData()));
    BN_set_negative(n, negative ? 1 : 0);
}

void setFromBytes(BIGNUM* n, const QByteArray& bytes)
{
    checkBn(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.constData()), int(bytes.size()), n)
        != nullptr);
}

// Moves x to the next probable prime above it: an even start is made odd,
// then 2 is added until the value passes; the start itself is never tested.
void nextProbablePrime(BIGNUM* x, BN_CTX* ctx)
{
    // Both 10 and 11 lead to 13 as the first number tested.
    if (!BN_is_odd(x))
        checkBn(BN_add_word(x, 1));
    do {
        checkBn(BN_add_word(x, 2));
    } while (BN_check_prime(x, ctx, nullptr) != 1);
}

// c digits of 31 bits, each in 0x70000000..0x7FFFFFFE, the first drawn least
// significant: a number of 31*c bits with its top three set.
void randomRound(BIGNUM* x, int digits)
{
    // The draws are kept because the number is built from its most significant digit down, while
    // the first draw is the least significant. Each shift frees 31 bits, which the next digit,
    // below 2^31, fills without a carry.
    std::vector<uint32_t> drawn(static_cast<size_t>(digits));
    for (auto& digit : drawn)
        digit = TPelkoCryptoFmx::GetRandomRange(0x70000000u, 0x7FFFFFFEu);
    BN_zero(x);
    for (auto digit = drawn.rbegin(); digit != drawn.rend(); ++digit) {
        checkBn(BN_lshift(x, x, 31));
        checkBn(BN_add_word(x, *digit));
    }
}

int keySizeOf(ERSAKeyBits keyBits)
{
    switch (keyBits) {
    case rsakb_256:
        return 256;
    case rsakb_512:
        return 512;
    case rsakb_1024:
        return 1024;
    default:
        throw EQuenzaError("Invalid RSA key size");
    }
}

} // namespace

void TPelkoRSA::TBnFree::operator()(BIGNUM* bn) const
{
    // Clears the memory before freeing it, as these numbers include d and the primes.
    BN_clear_free(bn);
}

TPelkoRSA::TPelkoRSA()
{
    // The numbers exist from here on, so the methods use them without null checks. A new number is
    // 0, and n = 0 is how ModulusBits and Verify notice an object without a key.
    for (TBigNum* n : { &_n, &_d, &_e, &_dp, &_dq, &_p, &_q }) {
        n->reset(BN_new());
        if (!*n)
            throw EQuenzaError("Out of memory");
    }
    // Private operations must not leak d through timing.
    BN_set_flags(_d.get(), BN_FLG_CONSTTIME);
}

TPelkoRSA::~TPelkoRSA() = default;

int TPelkoRSA::GetRandomCount(int keyBits)
{
    return keyBits / 64;
}

void TPelkoRSA::GenerateKey()
{
    // The old key goes first, so it is already gone if the key size is invalid or a later step
    // raises.
    for (const TBigNum* n : { &_n, &_d, &_e, &_dp, &_dq, &_p, &_q })
        BN_zero(n->get());
    // For rsakb_512 the count is 8: p starts from 8 digits of 31 bits, 248 bits in all, and q from
    // the codes of 4 * 8 - 2 = 30 random characters read as one big-endian number.
    const int count = GetRandomCount(keySizeOf(FKeyBits));
    auto ctx = newCtx();

    TBigNum p(BN_new()), q(BN_new());
    if (!p || !q)
        throw EQuenzaError("Out of memory");
    randomRound(p.get(), count);
    nextProbablePrime(p.get(), ctx.get());

    setFromBytes(q.get(), TPelkoCryptoFmx::GetRandomBase64String(4 * count - 2).toLatin1());
    nextProbablePrime(q.get(), ctx.get());

    UsePrimes(std::move(p), std::move(q));
}

// Primality is not tested here. As a small example, 61 and 53 give n = 3233 (L = 12), phi = 60 *
// 52 = 3120, e = 65537 and d = 2753.
void TPelkoRSA::SetPrimes(const QString& p, const QString& q)
{
    TBigNum bp(BN_new()), bq(BN_new());
    if (!bp || !bq)
        throw EQuenzaError("Out of memory");
    setFromDecimal(bp.get(), p);
    setFromDecimal(bq.get(), q);
    UsePrimes(std::move(bp), std::move(bq));
}

void TPelkoRSA::UsePrimes(TBigNum p, TBigNum q)
{
    auto ctx = newCtx();
    // 1 is subtracted from copies, because p and q themselves are still needed for n and are
    // stored at the end.
    TBigNum p1(BN_dup(p.get())), q1(BN_dup(q.get())), phi(BN_new()), gcd(BN_new());
    if (!p1 || !q1 || !phi || !gcd)
        throw EQuenzaError("Out of memory");
    checkBn(BN_sub_word(p1.get(), 1));
    checkBn(BN_sub_word(q1.get(), 1));
    checkBn(BN_mul(_n.get(), p.get(), q.get(), ctx.get()));
    checkBn(BN_mul(phi.get(), p1.get(), q1.get(), ctx.get()));

    // e must share no factor with phi, or it has no inverse. Steps of 2 keep e odd, as phi is even
    // for odd primes; if 65537 divides phi, 65539 is tried next.
    checkBn(BN_set_word(_e.get(), kDefaultExponent));
    for (;;) {
        checkBn(BN_gcd(gcd.get(), phi.get(), _e.get(), ctx.get()));
        if (BN_is_one(gcd.get()))
            break;
        checkBn(BN_add_word(_e.get(), 2));
    }
    // Written into the existing _d, so the constant-time flag that the constructor set on that
    // number stays in force. Another BIGNUM in its place would lack it.
    checkBn(BN_mod_inverse(_d.get(), _e.get(), phi.get(), ctx.get()) != nullptr);
    checkBn(BN_mod_inverse(_dp.get(), _e.get(), p1.get(), ctx.get()) != nullptr);
    checkBn(BN_mod_inverse(_dq.get(), _e.get(), q1.get(), ctx.get()) != nullptr);
    _p = std::move(p);
    _q = std::move(q);
}

int TPelkoRSA::ModulusBits() const
{
    // Blocks of L-1 bits need L >= 2; a peer's key could be anything.
    const int bits = BN_num_bits(_n.get());
    // A new object, with n = 0, ends up here as well.
    if (BN_is_negative(_n.get()) || bits < 2)
        throw EQuenzaError("Invalid RSA key");
    return bits;
}

// With L = 12 the text "A" becomes 111 and 01000001, exactly one block of 11 bits with the value
// 1857, and yields 12 cipher bits. "AB" needs 19 bits, gets three zeros in front and makes two
// blocks.
QString TPelkoRSA::EncryptString(const QString& text, bool radix64) const
{
    const size_t modulusBits = size_t(ModulusBits());
    const TBits plain
        = leftPad(kStartMarker + bitsOfBytes(TPelkoCryptoFmx::AnsiBytes(text)), modulusBits - 1);
    auto ctx = newCtx();
    TBigNum m(BN_new()), c(BN_new());
    if (!m || !c)
        throw EQuenzaError("Out of memory");

    TBits cipher;
    for (size_t at = 0; at < plain.size(); at += modulusBits - 1) {
        setFromBits(m.get(), plain.substr(at, modulusBits - 1));
        checkBn(BN_mod_exp(c.get(), m.get(), _e.get(), _n.get(), ctx.get()));
        // The full width of L bits matters: without its zeros a small c would shift the block
        // borders that DecryptString relies on.
        cipher += leftPad(bitsOfNumber(c.get()), modulusBits);
    }
    // Zeros in front can go because DecryptString pads back to a multiple of L. A cipher of
    // nothing but zeros keeps one of them, so that the text is not empty.
    const size_t firstOne = cipher.find('1');
    cipher.erase(0, firstOne == TBits::npos ? cipher.size() - 1 : firstOne);

    if (!radix64)
        return QString::fromLatin1(bytesOfBits(cipher));
    const TBits padded = leftPad(cipher, 6);
    QString out;
    out.reserve(qsizetype(padded.size() / 6));
    for (size_t i = 0; i < padded.size(); i += 6)
        out += QLatin1Char(kRadix64[std::stoi(padded.substr(i, 6), nullptr, 2)]);
    return out;
}

QString TPelkoRSA::DecryptString(const QString& cipherText, bool radix64) const
{
    const size_t modulusBits = size_t(ModulusBits());
    TBits cipher;
    if (radix64) {
        static const auto reverse = reverseOf(kRadix64);
        for (QChar ch : cipherText) {
            const int v = ch.unicode() < 256 ? reverse[ch.unicode()] : -1;
            if (v < 0)
                continue; // characters outside the alphabet carry no bits
            for (int i = 5; i >= 0; --i)
                cipher += ((v >> i) & 1) ? '1' : '0';
        }
    } else {
        cipher = bitsOfBytes(cipherText.toLatin1());
    }
    const size_t firstOne = cipher.find('1');
    // Zeros added by the text form would upset the block borders, so the bits are cut to the first
    // '1' and then padded to a multiple of L. Without any '1' nothing is left, the loop does not
    // run and the result is empty.
    cipher.erase(0, firstOne == TBits::npos ? cipher.size() : firstOne);
    cipher = leftPad(cipher, modulusBits);

    auto ctx = newCtx();
    TBigNum c(BN_new()), m(BN_new());
    if (!c || !m)
        throw EQuenzaError("Out of memory");
    TBits plain;
    for (size_t at = 0; at < cipher.size(); at += modulusBits) {
        setFromBits(c.get(), cipher.substr(at, modulusBits));
        checkBn(BN_mod_exp(m.get(), c.get(), _d.get(), _n.get(), ctx.get()));
        // The zeros that bitsOfNumber leaves out are put back before joining. The marker is
        // searched in the joined bits because it can span two blocks.
        plain += leftPad(bitsOfNumber(m.get()), modulusBits - 1);
    }
    const size_t marker = plain.find(kStartMarker);
    if (marker == TBits::npos)
        return {};
    return TPelkoCryptoFmx::AnsiString(bytesOfBits(plain.substr(marker + 3)));
}

void TPelkoRSA::Sign(const QString& text, QString& signature) const
{
    // Called for its check alone: it raises when there is no usable modulus.
    ModulusBits();
    auto ctx = newCtx();
    TBigNum h(BN_new()), s(BN_new());
    if (!h || !s)
        throw EQuenzaError("Out of memory");
    setFromBytes(h.get(), TPelkoCryptoFmx::SHA1_hash(text));
    checkBn(BN_mod_exp(s.get(), h.get(), _d.get(), _n.get(), ctx.get()));
    // As few big-endian bytes as hold s; one zero byte for 0.
    QByteArray bytes(std::max(BN_num_bytes(s.get()), 1), '\0');
    BN_bn2bin(s.get(), reinterpret_cast<unsigned char*>(bytes.data()));
    signature = QString::fromLatin1(syn_Base64URLEncode(bytes, true));
}

bool TPelkoRSA::Verify(const QString& text, const QString& signature) const
{
    // Where Sign raises, an unusable key here just means that the signature does not hold.
    if (BN_is_negative(_n.get()) || BN_num_bits(_n.get()) < 2)
        return false;
    // Line breaks are skipped; the first other character outside the alphabet
    // ("=" included) ends the signature.
    static const auto reverse = reverseOf(kBase64Url);
    QByteArray bytes;
    // acc takes 6 bits per character and gives a byte as soon as 8 are pending, so 4 characters
    // make 3 bytes. Up to 6 bits left over at the end are dropped.
    uint32_t acc = 0;
    int pending = 0;
    for (QChar ch : signature) {
        if (ch == u'\r' || ch == u'\n')
            continue;
        const int v = ch.unicode() < 256 ? reverse[ch.unicode()] : -1;
        if (v < 0)
            break;
        acc = (acc << 6) | uint32_t(v);
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            bytes += char((acc >> pending) & 0xFF);
        }
    }

    auto ctx = newCtx();
    TBigNum s(BN_new()), h(BN_new()), lhs(BN_new()), rhs(BN_new());
    if (!s || !h || !lhs || !rhs)
        throw EQuenzaError("Out of memory");
    setFromBytes(s.get(), bytes);
    setFromBytes(h.get(), TPelkoCryptoFmx::SHA1_hash(text));
    checkBn(BN_mod_exp(lhs.get(), s.get(), _e.get(), _n.get(), ctx.get()));
    // s^e mod n is below n while the 160-bit hash may not be, so the hash is reduced before the
    // two are compared.
    checkBn(BN_nnmod(rhs.get(), h.get(), _n.get(), ctx.get()));
    return BN_cmp(lhs.get(), rhs.get()) == 0;
}

QString TPelkoRSA::GetPublicKey() const
{
    return decimalOf(_n.get());
}

// Replaces n alone. e keeps its value, which is 0 in a new object, so the exponent must be set too
// before EncryptString or Verify.
void TPelkoRSA::SetPublicKey(const QString& decimal)
{
    setFromDecimal(_n.get(), decimal);
}

QString TPelkoRSA::GetPublicExponent() const
{
    return decimalOf(_e.get());
}

void TPelkoRSA::SetPublicExponent(const QString& decimal)
{
    setFromDecimal(_e.get(), decimal);
}

QString TPelkoRSA::GetPrivateKey() const
{
    return decimalOf(_d.get());
}
