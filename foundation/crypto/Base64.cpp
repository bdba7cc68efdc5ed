/*
 * Converts bytes to Base64 and Base64url text and back, one group of three bytes or four
 * characters at a time. Both variants share the group routines and differ only in the alphabet
 * table passed in; the reverse tables for decoding are computed from those alphabets at compile
 * time. An encoder allocates the padded size, lets the group routine fill it, then chops the "="
 * characters when no padding is wanted. The decoders hand a count of whole groups to one shared
 * loop, which handles "=" like any other character outside the alphabet.
 */
#include "foundation/crypto/Base64.h"

#include <array>
#include <cstdint>

namespace {

using TAlphabet = std::array<char, 64>;

constexpr TAlphabet kStandard = { 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O',
    'P', 'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z', 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j',
    'k', 'l', 'm', 'n', 'o', 'p', 'q', 'r', 's', 't', 'u', 'v', 'w', 'x', 'y', 'z', '0', '1', '2', '3', '4',
    '5', '6', '7', '8', '9', '+', '/' };

// Only values 62 and 63 differ between the two alphabets, so the rest is taken from the standard
// one.
constexpr TAlphabet urlAlphabet()
{
    TAlphabet a = kStandard;
    a[62] = '-';
    a[63] = '_';
    return a;
}
constexpr TAlphabet kUrl = urlAlphabet();

// Character -> 6-bit value, or -1 outside the alphabet.
using TReverse = std::array<int8_t, 256>;
constexpr TReverse reverseOf(const TAlphabet& alphabet)
{
    // The fill with -1 must come first: zero is a real value ("A"), so a zeroed table would accept
    // every byte.
    TReverse r {};
    for (auto& v : r)
        v = -1;
    for (int i = 0; i < 64; ++i)
        r[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
    return r;
}
constexpr TReverse kStandardReverse = reverseOf(kStandard);
constexpr TReverse kUrlReverse = reverseOf(kUrl);

// Writes 4*ceil(n/3) characters into `out`, the last group completed with "=".
void encodeGroups(const QByteArray& data, const TAlphabet& alphabet, char* out)
{
    // `out` must already have room for the padded size; nothing here checks it.
    const auto* in = reinterpret_cast<const uint8_t*>(data.constData());
    const qsizetype n = data.size();
    qsizetype i = 0;
    for (; i + 3 <= n; i += 3) {
        const uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
        *out++ = alphabet[(v >> 18) & 63];
        *out++ = alphabet[(v >> 12) & 63];
        *out++ = alphabet[(v >> 6) & 63];
        *out++ = alphabet[v & 63];
    }
    // One byte left, for example 0x4D: the top six bits give 19 ("T"), the low two shifted up give
    // 16 ("Q"), so the text is "TQ==".
    if (n - i == 1) {
        const uint8_t b0 = in[i];
        *out++ = alphabet[b0 >> 2];
        *out++ = alphabet[(b0 << 4) & 63];
        *out++ = '=';
        *out++ = '=';
    } else if (n - i == 2) {
        // For 0x4D 0x61 the second value is 16 + 6 = 22 ("W") and the third 1 << 2 = 4 ("E"),
        // giving "TWE=". The sum acts as an OR, as the low four bits of its first part are zero.
        const uint8_t b0 = in[i], b1 = in[i + 1];
        *out++ = alphabet[b0 >> 2];
        *out++ = alphabet[((b0 << 4) & 63) + (b1 >> 4)];
        *out++ = alphabet[(b1 & 15) << 2];
        *out++ = '=';
    }
}

// Without padding the "=" characters at the end are simply cut off.
int paddingLeftOut(qsizetype n)
{
    // Four bytes encode to 8 characters; 4 % 3 is 1, so 2 are cut and 6 remain.
    switch (n % 3) {
    case 1:
        return 2;
    case 2:
        return 1;
    default:
        return 0;
    }
}

// Writes into `out` without resizing it, so it must come from fullSizeBuffer for the same data.
// The three functions below rely on this too.
void _syn_bintobase64(const QByteArray& data, QByteArray& out)
{
    encodeGroups(data, kStandard, out.data());
}

void _syn_bintobase64url(const QByteArray& data, QByteArray& out)
{
    encodeGroups(data, kUrl, out.data());
}

int _syn_bintobase64withoutpadding(const QByteArray& data, QByteArray& out)
{
    encodeGroups(data, kStandard, out.data());
    return paddingLeftOut(data.size());
}

int _syn_bintobase64urlwithoutpadding(const QByteArray& data, QByteArray& out)
{
    encodeGroups(data, kUrl, out.data());
    return paddingLeftOut(data.size());
}

QByteArray fullSizeBuffer(const QByteArray& data)
{
    // Rounds up to whole groups: 4 bytes give 4 * (6 / 3) = 8 characters. The contents are
    // uninitialized until encodeGroups has written every one.
    return QByteArray(4 * ((data.size() + 2) / 3), Qt::Uninitialized);
}

// Reads `groups` whole groups of four. The first character outside the
// alphabet stops decoding and cuts the result relative to its full size, so
// bytes behind the stopping point stay zero.
QByteArray decodeGroups(const QByteArray& text, qsizetype groups, const TReverse& reverse)
{
    const qsizetype fullSize = 3 * groups;
    QByteArray result(fullSize, '\0');
    auto* out = reinterpret_cast<uint8_t*>(result.data());
    const auto* in = reinterpret_cast<const uint8_t*>(text.constData());
    for (qsizetype g = 0; g < groups; ++g) {
        uint32_t bits = 0;
        for (int place = 0; place < 4; ++place) {
            const int v = reverse[in[4 * g + place]];
            // In "TWE=" the stop comes at place 3 with 18 bits read: two bytes are stored and 3 -
            // 1 = 2 remain. In "TQ==" it comes at place 2, leaving one byte.
            if (v < 0) {
                // The bits read so far, as the top of the group's 24-bit value.
                const uint32_t partial = bits << (6 * (4 - place));
                out[3 * g] = uint8_t(partial >> 16);
                if (place == 3) {
                    out[3 * g + 1] = uint8_t(partial >> 8);
                    result.truncate(fullSize - 1);
                } else {
                    result.truncate(fullSize - 2);
                }
                return result;
            }
            bits = (bits << 6) | uint32_t(v);
        }
        out[3 * g] = uint8_t(bits >> 16);
        out[3 * g + 1] = uint8_t(bits >> 8);
        out[3 * g + 2] = uint8_t(bits);
    }
    return result;
}

} // namespace

QByteArray syn_Base64Encode(const QByteArray& data, bool padding)
{
    if (data.isEmpty())
        return {};
    QByteArray out = fullSizeBuffer(data);
    if (padding)
        _syn_bintobase64(data, out);
    else
        out.chop(_syn_bintobase64withoutpadding(data, out));
    return out;
}

QByteArray syn_Base64URLEncode(const QByteArray& data, bool padding)
{
    if (data.isEmpty())
        return {};
    QByteArray out = fullSizeBuffer(data);
    if (padding)
        _syn_bintobase64url(data, out);
    else
        out.chop(_syn_bintobase64urlwithoutpadding(data, out));
    return out;
}

QByteArray syn_Base64Decode(const QByteArray& text)
{
    if (text.isEmpty() || text.size() % 4 != 0)
        return {};
    return decodeGroups(text, text.size() / 4, kStandardReverse);
}

QByteArray syn_Base64URLDecode(const QByteArray& text)
{
    // The division drops an incomplete group, so text encoded without padding needs its "=" put
    // back first: "TQ" alone decodes to nothing.
    return decodeGroups(text, text.size() / 4, kUrlReverse);
}
