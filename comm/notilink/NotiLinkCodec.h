#pragma once
// Text forms of the local notification link's fields. Both programs write and
// read the link with these, so each form is what the other end expects.
#include <QByteArray>
#include <QString>

class TNotiLinkCodec {
public:
    TNotiLinkCodec() = delete;

    // UTF-16 code units, little-endian, each byte as two upper-case hex digits
    // ("A" -> "4100").
    static QString HexText(const QString& aText);
    // Takes length / 4 units; stops before the unit holding the first pair that
    // is not hex (either case of digits is read).
    static QString HexToText(const QString& aHex);

    // Form encoding of the UTF-8 bytes: a blank becomes "+", every byte but
    // letters, digits and "-._~" becomes "%" and two hex digits.
    static QByteArray FormUrlEncode(const QString& aText);
    // "+" becomes a blank, percent escapes become bytes, read as UTF-8.
    static QString FormUrlDecode(const QByteArray& aText);

    // Quoted-printable: "=" and two hex digits become that byte, "=" at a line
    // end (a soft break) is dropped, anything else is kept as it stands.
    static QByteArray QuotedPrintableDecode(const QByteArray& aData);

    // A received part's value: quoted-printable and form decoding, then blanks
    // and control characters cut off the end.
    static QString FieldValue(const QByteArray& aPartBody);
};
