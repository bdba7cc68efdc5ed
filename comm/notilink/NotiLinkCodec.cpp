/*
 * Converts field text to and from the forms used on the link: hex, form encoding, and the
 * quoted-printable wrapped around a part in transit. FieldValue undoes the outer two layers of a
 * received part; hex fields then need HexToText as a further step. Malformed input raises no
 * error: decoding keeps it as text or, for hex, stops there.
 */
#include "comm/notilink/NotiLinkCodec.h"

namespace {

int HexDigit(char16_t aChar)
{
    if (aChar >= u'0' && aChar <= u'9')
        return aChar - u'0';
    if (aChar >= u'A' && aChar <= u'F')
        return aChar - u'A' + 10;
    if (aChar >= u'a' && aChar <= u'f')
        return aChar - u'a' + 10;
    return -1;
}

// The byte of the digit pair at `at`, or -1 when a digit is not hex.
int HexByte(const QString& aHex, qsizetype aAt)
{
    const int high = HexDigit(aHex.at(aAt).unicode());
    const int low = HexDigit(aHex.at(aAt + 1).unicode());
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

bool IsLineBreakAt(const QByteArray& aData, qsizetype aAt)
{
    return aData.mid(aAt, 2) == "\r\n" || (aAt < aData.size() && aData.at(aAt) == '\n');
}

} // namespace

QString TNotiLinkCodec::HexText(const QString& aText)
{
    QString hex;
    hex.reserve(aText.size() * 4);
    for (const QChar unit : aText) {
        const char16_t code = unit.unicode();
        // The low byte goes first: U+AC00 gives "00AC".
        hex += QString::asprintf("%02X%02X", code & 0xFF, code >> 8);
    }
    return hex;
}

QString TNotiLinkCodec::HexToText(const QString& aHex)
{
    // Digits beyond a whole unit are ignored: 10 digits give 2 units. This also keeps HexByte,
    // which checks no bounds, inside the text.
    const qsizetype units = aHex.size() / 4;
    QString text;
    text.reserve(units);
    for (qsizetype i = 0; i < units; ++i) {
        const int low = HexByte(aHex, i * 4);
        const int high = low < 0 ? -1 : HexByte(aHex, i * 4 + 2);
        if (high < 0)
            break;
        text += QChar(char16_t(high << 8 | low));
    }
    return text;
}

QByteArray TNotiLinkCodec::FormUrlEncode(const QString& aText)
{
    // The blank is exempted from escaping and replaced afterwards. A real plus is already "%2B" by
    // then, so "a b+c" becomes "a+b%2Bc".
    return aText.toUtf8().toPercentEncoding(" ").replace(' ', '+');
}

QString TNotiLinkCodec::FormUrlDecode(const QByteArray& aText)
{
    // Plus signs are replaced before the escapes are decoded, or the plus out of "%2B" would turn
    // into a blank.
    return QString::fromUtf8(QByteArray::fromPercentEncoding(QByteArray(aText).replace('+', ' ')));
}

QByteArray TNotiLinkCodec::QuotedPrintableDecode(const QByteArray& aData)
{
    QByteArray decoded;
    decoded.reserve(aData.size());
    qsizetype i = 0;
    while (i < aData.size()) {
        const char c = aData.at(i);
        if (c != '=') {
            decoded += c;
            ++i;
            continue;
        }
        // Both digits must lie within the data; "=4" at the very end is kept as text.
        const int high = i + 2 < aData.size() ? HexDigit(uchar(aData.at(i + 1))) : -1;
        const int low = i + 2 < aData.size() ? HexDigit(uchar(aData.at(i + 2))) : -1;
        if (high >= 0 && low >= 0) {
            decoded += char(high * 16 + low);
            i += 3;
            continue;
        }
        // A soft line break: "=", maybe blanks a sender left, then the line end.
        qsizetype end = i + 1;
        while (end < aData.size() && (aData.at(end) == ' ' || aData.at(end) == '\t'))
            ++end;
        if (IsLineBreakAt(aData, end)) {
            i = end + (aData.at(end) == '\r' ? 2 : 1);
            continue;
        }
        decoded += c;
        ++i;
    }
    return decoded;
}

QString TNotiLinkCodec::FieldValue(const QByteArray& aPartBody)
{
    QString value = FormUrlDecode(QuotedPrintableDecode(aPartBody));
    qsizetype end = value.size();
    // Runs after decoding, so an escaped blank or line break at the end is cut too, while leading
    // ones stay.
    while (end > 0 && value.at(end - 1).unicode() <= u' ')
        --end;
    value.truncate(end);
    return value;
}
