/*
 * Checks the text codings that the notification link stacks on its form fields, against fixed
 * examples and by round trips. Titles and bodies travel as hex text, identifiers and links in form
 * URL encoding, and quoted-printable may wrap either over several lines. FieldValue undoes the
 * outer two layers in turn: quoted-printable first, then the URL encoding.
 */
#include "comm/notilink/NotiLinkCodec.h"

#include <gtest/gtest.h>

namespace {

TEST(NotiLinkCodec, HexTextIsFourUpperCaseDigitsPerUtf16Unit)
{
    // The low byte of each unit comes first: U+0041 gives 4100, and U+D55C gives 5CD5.
    const struct {
        QString text;
        QString hex;
    } cases[] = {
        { QStringLiteral("A"), QStringLiteral("4100") },
        { QString(), QString() },
        { QStringLiteral("abc"), QStringLiteral("610062006300") },
        { QStringLiteral("한"), QStringLiteral("5CD5") },
        { QStringLiteral("\U0001F600"), QStringLiteral("3DD800DE") }, // a surrogate pair: two units
        { QStringLiteral("a\r\nb"), QStringLiteral("61000D000A006200") },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TNotiLinkCodec::HexText(c.text), c.hex) << c.text.toStdString();
        EXPECT_EQ(TNotiLinkCodec::HexToText(c.hex), c.text) << c.hex.toStdString();
    }
}

TEST(NotiLinkCodec, HexToTextStopsBeforeABrokenUnit)
{
    // Reading ends at the first unit that is short or has a bad digit; the whole units before it
    // are kept and nothing after it is looked at.
    const struct {
        QString hex;
        QString text;
    } cases[] = {
        { QStringLiteral("410042"), QStringLiteral("A") }, // 6 digits: one whole unit
        { QStringLiteral("41G0"), QString() }, // the third digit breaks the only unit
        { QStringLiteral("4100420G4300"), QStringLiteral("A") }, // stops at the second unit
        { QStringLiteral("5cd5"), QStringLiteral("한") }, // lower case is read
        { QStringLiteral("41"), QString() },
    };
    for (const auto& c : cases)
        EXPECT_EQ(TNotiLinkCodec::HexToText(c.hex), c.text) << c.hex.toStdString();
}

TEST(NotiLinkCodec, FormUrlEncodingRoundTrips)
{
    EXPECT_EQ(TNotiLinkCodec::FormUrlEncode(QStringLiteral("room 1;a/b")), "room+1%3Ba%2Fb");
    // The percent escapes are those of the UTF-8 bytes, three for this character.
    EXPECT_EQ(TNotiLinkCodec::FormUrlEncode(QStringLiteral("한")), "%ED%95%9C");
    EXPECT_EQ(TNotiLinkCodec::FormUrlEncode(QStringLiteral("a-b.c_d~e")), "a-b.c_d~e");
    for (const QString& text :
        { QStringLiteral("room 1;#한글 +%"), QStringLiteral("https://x.test/?a=b&c=d e") })
        EXPECT_EQ(TNotiLinkCodec::FormUrlDecode(TNotiLinkCodec::FormUrlEncode(text)), text);
    // A plus sign has to become a blank before %2B is decoded; the other way round, the escaped
    // plus would be lost as well.
    EXPECT_EQ(TNotiLinkCodec::FormUrlDecode("a+b%2Bc"), QStringLiteral("a b+c"));
}

TEST(NotiLinkCodec, QuotedPrintableDecoding)
{
    const struct {
        QByteArray encoded;
        QByteArray decoded;
    } cases[] = {
        { "41=\r\n00", "4100" }, // soft line break as libcurl writes it
        { "41=\n00", "4100" }, // bare line feed
        { "41= \t\r\n00", "4100" }, // blanks left before the line end
        { "a=3Db=3d", "a=b=" },
        { "a\r\nb", "a\r\nb" }, // a hard line break stays
        { "x=4", "x=4" }, // an unfinished escape stays as it stands
        { "=zz", "=zz" },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(TNotiLinkCodec::QuotedPrintableDecode(c.encoded), c.decoded) << c.encoded.toStdString();
}

TEST(NotiLinkCodec, FieldValueDecodesThenCutsTrailingBlanksAndControls)
{
    // The soft break goes first and joins "%3B" to "x"; the cut then removes the blanks, the line
    // end and the tab behind it.
    EXPECT_EQ(TNotiLinkCodec::FieldValue("room+1%3B=\r\nx  \r\n\t"), QStringLiteral("room 1;x"));
    // Blanks are cut at the end only, so a leading one survives.
    EXPECT_EQ(TNotiLinkCodec::FieldValue("%20lead"), QStringLiteral(" lead"));
    EXPECT_EQ(TNotiLinkCodec::FieldValue(" \r\n"), QString());
}

} // namespace
