/*
 * Compares RSA key construction, encryption and signatures with an independent reference, feeding
 * each side's output to the other. The fixture loads a fixed prime pair, so the key, and with it
 * the deterministic texts, are the same on each run. Some tests build further TPelkoRSA objects,
 * as peers with a public key only or to generate keys. The random source is shared by the whole
 * process, so the fixture clears it after each test.
 */
#include "foundation/crypto/PelkoRSA.h"

#include "Reference.h"
#include "foundation/base/QuenzaError.h"
#include "foundation/crypto/PelkoCryptoFmx.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>

namespace {

// These primes have 248 and 239 bits; their product is about 3.1e146, a modulus of 487 bits and
// 147 decimal digits, the sizes the tests below rely on.
const QString kP = "417684403512881288072328825981102762627792421365276518825509105392231035221";
const QString kQ = "743588654520598489537586852901552143891774791202019916101830827152417889";

// The BIGNUM starts as null so that BN_dec2bn allocates it, which leaves it to this function to
// free. The text must hold a decimal number.
int bitsOfDecimal(const QString& decimal)
{
    BIGNUM* n = nullptr;
    BN_dec2bn(&n, decimal.toLatin1().constData());
    const int bits = BN_num_bits(n);
    BN_free(n);
    return bits;
}

class Rsa : public ::testing::Test {
protected:
    void SetUp() override { rsa.SetPrimes(kP, kQ); }
    void TearDown() override { TPelkoCryptoFmx::SetRandomSource(nullptr); }

    QJsonObject key() const
    {
        return { { "n", rsa.GetPublicKey() }, { "e", rsa.GetPublicExponent() },
            { "d", rsa.GetPrivateKey() } };
    }
    // Takes the fields by value, so one object can serve several requests without picking up an
    // op.
    static QJsonObject request(const char* op, QJsonObject fields)
    {
        fields["op"] = op;
        return fields;
    }

    TPelkoRSA rsa;
};

TEST_F(Rsa, KeyFromFixedPrimesMatchesTheReference)
{
    const QJsonObject ref = runReference(QJsonObject { { "op", "rsa_key" }, { "p", kP }, { "q", kQ } });
    EXPECT_EQ(rsa.GetPublicKey(), ref["n"].toString());
    EXPECT_EQ(rsa.GetPrivateKey(), ref["d"].toString());
    EXPECT_EQ(rsa.GetPublicExponent(), "65537");
    EXPECT_EQ(rsa.GetPublicKey().size(), 147);
    EXPECT_EQ(bitsOfDecimal(rsa.GetPublicKey()), 487);
}

// The scheme is deterministic, so our texts must equal the reference's.
TEST_F(Rsa, EncryptionMatchesTheReferenceBothWays)
{
    const QString texts[] = {
        "", "a", "talk01,0123456789abcdef",
        QString("x").repeated(100), // several blocks
        "방,키", // 8-bit text: CP949 bytes
    };
    QJsonArray requests;
    QStringList ours;
    for (const auto& t : texts) {
        ours << rsa.EncryptString(t, true);
        QJsonObject fields = key();
        fields["text"] = t;
        requests.append(request("rsa_encrypt", fields));
        // Added only after the encrypt request has been copied, so that request carries no
        // ciphertext.
        fields["cipher"] = ours.last();
        requests.append(request("rsa_decrypt", fields));
    }
    const QJsonArray answers = runReference(requests);
    ASSERT_EQ(answers.size(), 2 * qsizetype(std::size(texts)));
    for (qsizetype i = 0; i < qsizetype(std::size(texts)); ++i) {
        // Two requests went out per text, so text i is answered at 2i and 2i + 1: text 3 at 6 and
        // 7.
        const QString theirs = answers[2 * i]["cipher"].toString();
        EXPECT_EQ(ours[i], theirs) << i;
        EXPECT_EQ(answers[2 * i + 1]["text"].toString(), texts[i]) << "reference reads ours " << i;
        EXPECT_EQ(rsa.DecryptString(theirs, true), texts[i]) << "we read the reference's " << i;
    }
    // Empty text: the marker alone, one block of at most L bits.
    EXPECT_LE(ours[0].size(), (487 + 5) / 6);
    // One block fills at most 82 radix-64 characters: 487 bits rounded up to whole 6-bit
    // characters, (487 + 5) / 6 = 82.
    EXPECT_GT(ours[3].size(), 82) << "100 characters need two blocks";
}

TEST_F(Rsa, SignaturesMatchTheReferenceBothWays)
{
    const QString text = "talk01ROOM0001";
    QString ours;
    rsa.Sign(text, ours);
    QJsonObject fields = key();
    fields["text"] = text;
    fields["signature"] = ours;
    const QJsonArray answers
        = runReference(QJsonArray { request("rsa_sign", fields), request("rsa_verify", fields) });
    ASSERT_EQ(answers.size(), 2);
    EXPECT_EQ(ours, answers[0]["signature"].toString());
    EXPECT_TRUE(answers[1]["valid"].toBool());
    EXPECT_TRUE(rsa.Verify(text, answers[0]["signature"].toString()));
}

TEST_F(Rsa, PeerHoldingOnlyThePublicKeyVerifiesAndEncrypts)
{
    TPelkoRSA peer;
    peer.SetPublicExponent("65537");
    peer.SetPublicKey(rsa.GetPublicKey());

    const QString signed_ = "talk01ROOM0001";
    QString signature;
    rsa.Sign(signed_, signature);
    EXPECT_TRUE(peer.Verify(signed_, signature));
    EXPECT_TRUE(peer.Verify(signed_, signature.left(10) + "\r\n" + signature.mid(10)))
        << "line breaks are skipped";
    EXPECT_FALSE(peer.Verify("talk01ROOM0002", signature));

    const QString parcel = peer.EncryptString("talk02,abcdefghijklmnop", true);
    EXPECT_EQ(rsa.DecryptString(parcel, true), "talk02,abcdefghijklmnop");
    // Characters outside the radix-64 alphabet carry no bits.
    EXPECT_EQ(rsa.DecryptString(" " + parcel.left(7) + "#\n" + parcel.mid(7) + "!", true),
        "talk02,abcdefghijklmnop");
    // Decrypting without the private key must give some other text, not throw.
    EXPECT_NE(peer.DecryptString(parcel, true), "talk02,abcdefghijklmnop") << "no private key";
}

TEST_F(Rsa, ByteFormRoundTrips)
{
    const QString cipher = rsa.EncryptString("talk03,0123456789abcdef", false);
    // Without the radix-64 form each QChar holds one cipher byte, hence the limit of 256.
    for (QChar c : cipher)
        EXPECT_LT(c.unicode(), 256);
    EXPECT_EQ(rsa.DecryptString(cipher, false), "talk03,0123456789abcdef");
}

TEST_F(Rsa, KeyGenerationFollowsTheFixedConstruction)
{
    // A fixed stream: the first 8 draws of 4 bytes build the first prime's
    // start, the next 32 bytes seed the second prime's start text.
    const auto streamByte = [](std::size_t k) { return static_cast<unsigned char>(k * 131 + 7); };
    // Shared by pointer, so the count survives copies of the lambda and can still be read after
    // GenerateKey.
    auto position = std::make_shared<std::size_t>(0);
    TPelkoCryptoFmx::SetRandomSource([=](unsigned char* out, std::size_t length) {
        for (std::size_t i = 0; i < length; ++i)
            out[i] = streamByte((*position)++);
    });
    rsa.GenerateKey();
    // The same 64 bytes, 8 * 4 + 32, go to the reference; the position check below fails if key
    // generation draws one byte more or fewer.
    QByteArray stream;
    for (std::size_t k = 0; k < 64; ++k)
        stream += char(streamByte(k));
    const QJsonObject ref
        = runReference(QJsonObject { { "op", "rsa_keygen" }, { "random", hexOf(stream) }, { "count", 8 } });
    EXPECT_EQ(rsa.GetPublicKey(), ref["n"].toString());
    EXPECT_EQ(rsa.GetPrivateKey(), ref["d"].toString());
    EXPECT_EQ(bitsOfDecimal(ref["p"].toString()), 248);
    EXPECT_EQ(*position, 64u);
}

TEST_F(Rsa, GeneratedKeysHaveTheFixedSizesAndWork)
{
    const struct {
        ERSAKeyBits size;
        int minBits, maxBits;
    } cases[] = { { rsakb_256, 233, 235 }, { rsakb_512, 486, 487 }, { rsakb_1024, 989, 991 } };
    // The modulus is shorter than the nominal size: rsakb_512 gives 486 or 487 bits. Each key must
    // also verify and decrypt its own output.
    for (const auto& c : cases) {
        TPelkoRSA generated;
        generated.SetKeyBits(c.size);
        generated.GenerateKey();
        const int bits = bitsOfDecimal(generated.GetPublicKey());
        EXPECT_GE(bits, c.minBits);
        EXPECT_LE(bits, c.maxBits);
        EXPECT_EQ(generated.GetPublicExponent(), "65537");
        QString signature;
        generated.Sign("text", signature);
        EXPECT_TRUE(generated.Verify("text", signature));
        EXPECT_EQ(generated.DecryptString(generated.EncryptString("talk,key", true), true), "talk,key");
    }
    // Without SetKeyBits the modulus has 147 digits, as the fixed 487-bit key does.
    TPelkoRSA standard;
    standard.GenerateKey();
    EXPECT_EQ(standard.GetPublicKey().size(), 147);
    EXPECT_EQ(TPelkoRSA::GetRandomCount(512), 8);
}

TEST_F(Rsa, DecimalTexts)
{
    TPelkoRSA peer;
    // Text before the number is skipped, a minus directly in front of the digits counts, leading
    // zeros drop and empty text reads as 0.
    const struct {
        const char* text;
        const char* value;
    } readable[] = { { "", "0" }, { "0042", "42" }, { "  key: 65537", "65537" }, { "abc-17", "-17" } };
    for (const auto& c : readable) {
        peer.SetPublicKey(c.text);
        EXPECT_EQ(peer.GetPublicKey(), c.value) << c.text;
    }
    // Refused are other characters after the digits have begun, as in 12a and 1 2, and a minus
    // that no digit follows directly.
    for (const char* bad : { "12a", "1 2", "-x1" }) {
        EXPECT_THROW(peer.SetPublicExponent(bad), EQuenzaError) << bad;
    }
}

TEST_F(Rsa, UnusablePeerKeysFailCleanly)
{
    TPelkoRSA peer;
    peer.SetPublicExponent("65537");
    // Empty text gives modulus 0, so the list covers zero, one and a negative modulus. Verify
    // answers false, while EncryptString throws.
    for (const char* n : { "", "1", "-487" }) {
        peer.SetPublicKey(n);
        EXPECT_FALSE(peer.Verify("x", "AAAA")) << n;
        EXPECT_THROW(peer.EncryptString("x", true), EQuenzaError) << n;
    }
}

} // namespace
