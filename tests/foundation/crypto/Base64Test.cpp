#include "foundation/crypto/Base64.h"

#include "Reference.h"

#include <gtest/gtest.h>
#include <random>

namespace {

struct TEncodeCase {
    const char* data;
    const char* padded;
};

// RFC 4648 section 10.
const TEncodeCase kRfcVectors[] = {
    { "", "" },
    { "f", "Zg==" },
    { "fo", "Zm8=" },
    { "foo", "Zm9v" },
    { "foob", "Zm9vYg==" },
    { "fooba", "Zm9vYmE=" },
    { "foobar", "Zm9vYmFy" },
};

TEST(Base64, RfcVectorsEncodeAndDecodeInBothAlphabets)
{
    for (const auto& c : kRfcVectors) {
        const QByteArray data(c.data), padded(c.padded);
        QByteArray unpadded = padded;
        while (unpadded.endsWith('='))
            unpadded.chop(1);
        EXPECT_EQ(syn_Base64Encode(data, true), padded) << c.data;
        EXPECT_EQ(syn_Base64URLEncode(data, true), padded) << c.data;
        EXPECT_EQ(syn_Base64Encode(data, false), unpadded) << c.data;
        EXPECT_EQ(syn_Base64URLEncode(data, false), unpadded) << c.data;
        EXPECT_EQ(syn_Base64Decode(padded), data) << c.padded;
        EXPECT_EQ(syn_Base64URLDecode(padded), data) << c.padded;
    }
}

TEST(Base64, AlphabetsDifferOnlyInTheLastTwoValues)
{
    const QByteArray data = QByteArray::fromHex("fbff");
    EXPECT_EQ(syn_Base64Encode(data, true), "+/8=");
    EXPECT_EQ(syn_Base64URLEncode(data, true), "-_8=");
    EXPECT_EQ(syn_Base64Decode("+/8="), data);
    EXPECT_EQ(syn_Base64URLDecode("-_8="), data);
}

TEST(Base64, MatchesPythonForEveryLengthAndByteValue)
{
    std::mt19937 rng(1105);
    QList<QByteArray> samples;
    for (int length : { 1, 2, 3, 4, 5, 16, 17, 31, 32, 33, 255, 256, 1000, 4099 }) {
        QByteArray data(length, '\0');
        for (auto& b : data)
            b = char(rng());
        samples << data;
    }
    QByteArray every(256, '\0');
    for (int i = 0; i < 256; ++i)
        every[i] = char(i);
    samples << every;

    QJsonArray requests;
    for (const auto& data : samples)
        requests.append(QJsonObject { { "op", "base64" }, { "hex", hexOf(data) } });
    const QJsonArray answers = runReference(requests);
    ASSERT_EQ(answers.size(), samples.size());
    for (qsizetype i = 0; i < samples.size(); ++i) {
        const QJsonObject a = answers[i].toObject();
        const QByteArray std64 = a["std"].toString().toLatin1(), url64 = a["url"].toString().toLatin1();
        EXPECT_EQ(syn_Base64Encode(samples[i], true), std64) << i;
        EXPECT_EQ(syn_Base64URLEncode(samples[i], true), url64) << i;
        EXPECT_EQ(syn_Base64Decode(std64), samples[i]) << i;
        EXPECT_EQ(syn_Base64URLDecode(url64), samples[i]) << i;
    }
}

struct TDecodeCase {
    const char* text;
    const char* standardHex; // syn_Base64Decode
    const char* urlHex; // syn_Base64URLDecode
};

// The decoders' fixed handling of damaged input: a character outside the
// alphabet stops decoding and the size is cut from the full size, so bytes
// behind the stop stay zero; the standard decoder wants whole groups.
const TDecodeCase kDamaged[] = {
    { "", "", "" },
    { "Zm9vY", "", "666f6f" }, // fifth character: std empty, url ignores it
    { "Zm9", "", "" },
    { "Zg=x", "66", "66" }, // stop at the third place: one byte
    { "=AAA", "00", "00" }, // stop at once: one zero byte
    { "Zm8=Zm9v", "666f000000", "666f000000" }, // stop in the first of two groups
    { "Zm9v\r\nZm9vYmFy\r\n", "666f6f00000000000000", "666f6f00000000000000" },
    { "+/8=", "fbff", "00" },
    { "-_8=", "00", "fbff" },
};

TEST(Base64, DamagedInputDecodesToTheFixedShortenedForms)
{
    for (const auto& c : kDamaged) {
        EXPECT_EQ(syn_Base64Decode(c.text).toHex(), QByteArray(c.standardHex)) << c.text;
        EXPECT_EQ(syn_Base64URLDecode(c.text).toHex(), QByteArray(c.urlHex)) << c.text;
    }
}

TEST(Base64, TwoLinesJoinedByALineBreakDoNotDecodeToTheConcatenation)
{
    const QByteArray joined = syn_Base64Encode("abcdef", true) + "\n" + syn_Base64Encode("gh", true);
    EXPECT_NE(syn_Base64URLDecode(joined), QByteArray("abcdefgh"));
    EXPECT_TRUE(syn_Base64URLDecode(joined).startsWith("abcdef"));
}

// Run under ASan: no input may make a decoder read or write out of bounds.
TEST(Base64, ArbitraryBytesStayWithinBounds)
{
    std::mt19937 rng(64);
    for (int round = 0; round < 20000; ++round) {
        QByteArray text(int(rng() % 41), '\0');
        for (auto& b : text)
            b = (rng() % 4 == 0) ? char(rng()) : "AZaz09+/-_="[rng() % 11];
        const QByteArray standard = syn_Base64Decode(text);
        const QByteArray url = syn_Base64URLDecode(text);
        EXPECT_LE(standard.size(), 3 * (text.size() / 4));
        EXPECT_LE(url.size(), 3 * (text.size() / 4));
    }
}

} // namespace
