/*
 * Checks the crypto facade against independent implementations: a Python reference, asked in
 * batches of JSON requests, and the openssl command line. Interoperability is tested both ways, as
 * the other side reads what the facade wrote and the facade reads what the other side wrote. A
 * container is a 16-byte IV followed by AES-128-CBC data with padding; the text forms wrap it in
 * Base64url, and a separate form takes its IV from the caller. Tests that need known random bytes
 * install a scripted source, which the fixture removes after each test.
 */
#include "foundation/crypto/PelkoCryptoFmx.h"

#include "Reference.h"
#include "foundation/base/QuenzaError.h"
#include "foundation/crypto/Base64.h"
#include "tests/support/TestSupport.h"

#include <QBuffer>
#include <QRegularExpression>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <random>

namespace {

// Both are 16 ASCII characters and so 16 bytes in CP949 as well as UTF-8, the size AES-128 needs
// for key and IV.
const QString kKey = "0123456789abcdef";
const QString kIv = "fedcba9876543210";

// The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes in each
// run and a failure can be repeated.
QByteArray randomBytes(int length, unsigned seed)
{
    std::mt19937 rng(seed);
    QByteArray data(length, '\0');
    for (auto& b : data)
        b = char(rng());
    return data;
}

QString hexText(const QString& latin1)
{
    return hexOf(latin1.toLatin1());
}

// Only EQuenzaError is caught, and its message must match exactly; another exception goes on to
// the test framework and fails the test there.
void expectError(const std::function<void()>& call, const char* message)
{
    try {
        call();
        ADD_FAILURE() << "no error, expected " << message;
    } catch (const EQuenzaError& e) {
        EXPECT_STREQ(e.what(), message);
    }
}

// The random source is shared by the whole process, so a scripted one left in place would feed the
// tests that follow.
class PelkoCrypto : public ::testing::Test {
protected:
    void TearDown() override { TPelkoCryptoFmx::SetRandomSource(nullptr); }
};

TEST_F(PelkoCrypto, EightBitTextIsCp949WhateverTheLocale)
{
    const QString texts[] = { "plain ascii", "비밀번호", "가나다abc", "漢字", "😀 ก x" };
    QJsonArray requests;
    for (const auto& t : texts)
        requests.append(QJsonObject { { "op", "hash" }, { "text", t } });
    const QJsonArray answers = runReference(requests);
    ASSERT_EQ(size_t(answers.size()), std::size(texts));
    for (size_t i = 0; i < std::size(texts); ++i) {
        const QByteArray ansi = TPelkoCryptoFmx::AnsiBytes(texts[i]);
        EXPECT_EQ(hexOf(ansi), answers[qsizetype(i)]["ansi"].toString()) << i;
        // The text with the emoji has characters without a CP949 form, which are lost on the way
        // to bytes, so only the others can come back unchanged.
        if (!texts[i].contains("😀")) {
            EXPECT_EQ(TPelkoCryptoFmx::AnsiString(ansi), texts[i]);
        }
    }
    // A lone surrogate cannot be mapped either.
    EXPECT_EQ(TPelkoCryptoFmx::AnsiBytes(QString(QChar(0xD800)) + "a"), "?a");
}

TEST_F(PelkoCrypto, UnreadableBytesBecomeReplacementCharacters)
{
    // Decoding goes on after an unreadable byte: in 61 FF 62 only FF is replaced and the b after
    // it is kept. A lead byte with nothing behind it gives one replacement character.
    const struct {
        const char* hex;
        QString text;
    } cases[] = {
        { "b0a1", "가" }, { "61ff62", "a\uFFFDb" }, { "6180", "a\uFFFD" },
        { "61b0", "a\uFFFD" }, // lead byte cut off at the end
    };
    for (const auto& c : cases)
        EXPECT_EQ(TPelkoCryptoFmx::AnsiString(QByteArray::fromHex(c.hex)), c.text) << c.hex;
}

TEST_F(PelkoCrypto, HashesMatchPythonOverCp949Bytes)
{
    // The list takes in the empty text, one with a character CP949 lacks, and a long one of 80,000
    // bytes, two for each syllable.
    const QString texts[] = { "", "abc", "비밀번호123", "😀x", QString(40000, QChar(u'가')) };
    QJsonArray requests;
    for (const auto& t : texts)
        requests.append(QJsonObject { { "op", "hash" }, { "text", t } });
    const QJsonArray answers = runReference(requests);
    ASSERT_EQ(size_t(answers.size()), std::size(texts));
    for (size_t i = 0; i < std::size(texts); ++i) {
        const QString& t = texts[i];
        const QJsonObject a = answers[qsizetype(i)].toObject();
        EXPECT_EQ(hexOf(TPelkoCryptoFmx::SHA1_hash(t)), a["sha1"].toString());
        EXPECT_EQ(TPelkoCryptoFmx::SHA1_toString(t), a["sha1"].toString());
        EXPECT_EQ(TPelkoCryptoFmx::SHA1_hashbase64(t), a["sha1_b64"].toString());
        EXPECT_EQ(TPelkoCryptoFmx::SHA256_hashbase64(t), a["sha256_b64"].toString());
        EXPECT_EQ(TPelkoCryptoFmx::SHA256_hashbase64url(t), a["sha256_url"].toString());
        // The overload for bytes must hash them as they are, so the CP949 bytes give the same
        // result as the text.
        EXPECT_EQ(
            TPelkoCryptoFmx::SHA256_hashbase64url(TPelkoCryptoFmx::AnsiBytes(t)), a["sha256_url"].toString());
        EXPECT_EQ(TPelkoCryptoFmx::MD5_toString(t), a["md5"].toString());
    }
    const QString url = TPelkoCryptoFmx::SHA256_hashbase64url(QString("key seed"));
    // The 32 bytes of a SHA-256 hash make ten groups of three and a last one of two: 44 characters
    // with a single "=" at the end.
    EXPECT_EQ(url.size(), 44);
    EXPECT_TRUE(url.endsWith('='));
}

TEST_F(PelkoCrypto, ContainersInteroperateWithPython)
{
    const QString keys[] = { kKey, "가나다라마바사아" /* 16 CP949 bytes */ };
    QList<QByteArray> plains;
    // Lengths on both sides of a block boundary, the empty input, and one of many blocks.
    for (int length : { 0, 1, 15, 16, 17, 1000 })
        plains << randomBytes(length, unsigned(length));

    QJsonArray requests;
    QList<QByteArray> ours;
    for (const auto& key : keys) {
        for (const auto& plain : plains) {
            // Each pair of key and plain text adds one container of ours and two requests, first
            // decrypt, then encrypt. The loop over the answers relies on this order.
            ours << TPelkoCryptoFmx::AES128CBC_EncryptNonBase64(plain, key);
            requests.append(
                QJsonObject { { "op", "decrypt_container" }, { "hex", hexOf(ours.last()) }, { "key", key } });
            requests.append(QJsonObject { { "op", "encrypt_container" }, { "plain", hexOf(plain) },
                { "key", key }, { "iv", hexOf(randomBytes(16, unsigned(plain.size() + 99))) } });
        }
    }
    const QJsonArray answers = runReference(requests);
    ASSERT_EQ(answers.size(), requests.size());
    qsizetype at = 0;
    for (const auto& key : keys) {
        for (const auto& plain : plains) {
            // Two answers belong to each container, and at is even here, so half of it is the
            // container's index. It has to be taken before the two increments below.
            const QByteArray& container = ours[at / 2];
            // Padding is added even to whole blocks: 15 bytes give 16 + 16 = 32, 16 bytes give 16
            // + 32 = 48, and 1000 bytes give 16 + 1008 = 1024.
            EXPECT_EQ(container.size(), 16 + (plain.size() / 16 + 1) * 16);
            EXPECT_EQ(answers[at++]["plain"].toString(), hexOf(plain)) << "python reads ours";
            const QByteArray theirs = QByteArray::fromHex(answers[at++]["container"].toString().toLatin1());
            EXPECT_EQ(TPelkoCryptoFmx::AES128CBC_DecryptNonBase64(theirs, theirs.size(), key), plain)
                << "we read python's";
        }
    }
}

TEST_F(PelkoCrypto, UrlTextFormsInteroperateWithPython)
{
    const QString plain = "방 키: 0123456789abcdef ✓";
    const QString ansiText = TPelkoCryptoFmx::AES128CBC_EncryptUrl(plain, kKey);
    const QString utf8Text = TPelkoCryptoFmx::AES128CBC_EncryptUrlUTF8(plain, kKey);
    const QByteArray iv = randomBytes(16, 7);
    // The first two requests have Python read our containers, taken out of Base64url by Qt and not
    // by the code under test; the last two have it write one for each text encoding.
    const QJsonArray answers = runReference(QJsonArray {
        QJsonObject { { "op", "decrypt_container" }, { "key", kKey },
            { "hex", hexOf(QByteArray::fromBase64(ansiText.toLatin1(), QByteArray::Base64UrlEncoding)) } },
        QJsonObject { { "op", "decrypt_container" }, { "key", kKey },
            { "hex", hexOf(QByteArray::fromBase64(utf8Text.toLatin1(), QByteArray::Base64UrlEncoding)) } },
        QJsonObject { { "op", "encrypt_container" }, { "key", kKey }, { "iv", hexOf(iv) },
            { "plain", hexOf(TPelkoCryptoFmx::AnsiBytes(plain)) } },
        QJsonObject { { "op", "encrypt_container" }, { "key", kKey }, { "iv", hexOf(iv) },
            { "plain", hexOf(plain.toUtf8()) } },
    });
    ASSERT_EQ(answers.size(), 4);
    // "✓" has no CP949 form: the 8-bit variant carries "?" for it.
    EXPECT_EQ(answers[0]["plain"].toString(), hexOf(TPelkoCryptoFmx::AnsiBytes(plain)));
    EXPECT_TRUE(TPelkoCryptoFmx::AnsiBytes(plain).endsWith('?'));
    EXPECT_EQ(answers[1]["plain"].toString(), hexOf(plain.toUtf8()));

    // Wraps Python's container in Base64url, with Qt again, to get the text form the facade reads.
    const auto urlText = [](const QJsonValue& hex) {
        return QString::fromLatin1(QByteArray::fromHex(hex["container"].toString().toLatin1())
                                       .toBase64(QByteArray::Base64UrlEncoding));
    };
    // The last character is the check mark, a single UTF-16 unit, so replacing it gives what the
    // 8-bit form can carry.
    QString expectedAnsi = plain;
    expectedAnsi.back() = u'?';
    EXPECT_EQ(TPelkoCryptoFmx::AES128CBC_DecryptUrl(urlText(answers[2]), kKey), expectedAnsi);
    EXPECT_EQ(TPelkoCryptoFmx::AES128CBC_DecryptUrlUTF8(urlText(answers[3]), kKey), plain);
}

TEST_F(PelkoCrypto, ContainerSizesAndEmptyInputs)
{
    const QByteArray sixteen(16, 'x');
    const QByteArray container = TPelkoCryptoFmx::AES128CBC_EncryptNonBase64(sixteen, kKey);
    // 16 bytes of IV, one block of data and a whole block of padding; 48 bytes then make 64 Base64
    // characters without any "=".
    EXPECT_EQ(container.size(), 48);
    EXPECT_EQ(syn_Base64URLEncode(container, true).size(), 64);

    // At the level of bytes an empty input still gives a container, IV plus one block of padding,
    // while the text forms below turn empty into empty in both directions.
    const QByteArray empty = TPelkoCryptoFmx::AES128CBC_EncryptNonBase64({}, kKey);
    EXPECT_EQ(empty.size(), 32);
    EXPECT_EQ(TPelkoCryptoFmx::AES128CBC_DecryptNonBase64(empty, empty.size(), kKey), QByteArray());

    EXPECT_EQ(TPelkoCryptoFmx::AES128CBC_EncryptUrl("", kKey), "");
    EXPECT_EQ(TPelkoCryptoFmx::AES128CBC_EncryptUrlUTF8("", kKey), "");
    EXPECT_EQ(TPelkoCryptoFmx::AES128CBC_DecryptUrl("", kKey), "");
    EXPECT_EQ(TPelkoCryptoFmx::AES128CBC_DecryptUrlUTF8("", kKey), "");
    EXPECT_EQ(TPelkoCryptoFmx::AES128CBC_EncryptUTF8("", kKey, kIv), "");
    EXPECT_EQ(TPelkoCryptoFmx::AES128CBC_DecryptUTF8("", kKey, kIv), "");

    // A fresh IV for each call makes two containers of the same text differ.
    EXPECT_NE(TPelkoCryptoFmx::AES128CBC_EncryptUrl("same", kKey),
        TPelkoCryptoFmx::AES128CBC_EncryptUrl("same", kKey));
}

// Feeds the given bytes, in order, to every draw.
void FeedRandomBytes(const QByteArray& hex)
{
    // The position is held by pointer so that copies of the function share it and go on where the
    // last draw stopped. After the last byte the sequence starts over.
    auto bytes = std::make_shared<QByteArray>(QByteArray::fromHex(hex));
    auto next = std::make_shared<qsizetype>(0);
    TPelkoCryptoFmx::SetRandomSource([bytes, next](unsigned char* out, std::size_t length) {
        for (std::size_t i = 0; i < length; ++i)
            out[i] = static_cast<unsigned char>(bytes->at((*next)++ % bytes->size()));
    });
}

TEST_F(PelkoCrypto, NonceIsTwoNumbersBelowTwoToTheThirtyOne)
{
    // Each number is four bytes, lowest first, and its top bit is cleared: in A1A2A3A4 the last
    // byte A4 becomes 24. A result of 2147483647 is thrown away and four new bytes are drawn, so
    // FFFFFFFF gives way to the 01020304 behind it. In the last row 00000080 becomes 0, which is
    // valid, and only the second number is drawn again.
    const struct {
        const char* what;
        const char* drawn;
        const char* nonce;
    } cases[] = {
        { "top bit cleared", "A1A2A3A4A5A6A7A8", "A1A2A324A5A6A728" },
        { "largest value kept", "FEFFFF7F00000000", "FEFFFF7F00000000" },
        { "2147483647 redrawn", "FFFFFFFF0102030411121314", "0102030411121314" },
        { "top bit alone is 0, then the second redrawn", "00000080FFFFFF7F05060708", "0000000005060708" },
    };
    for (const auto& c : cases) {
        FeedRandomBytes(c.drawn);
        EXPECT_EQ(TPelkoCryptoFmx::GetRandomIVBytesForAES128Fmx(), c.nonce) << c.what;
    }

    // From the real source: the high byte of each number never reaches 0x80.
    TPelkoCryptoFmx::SetRandomSource(nullptr);
    bool highBitSeen = false;
    for (int i = 0; i < 1000; ++i) {
        const QByteArray nonce = QByteArray::fromHex(TPelkoCryptoFmx::GetRandomIVBytesForAES128Fmx());
        ASSERT_EQ(nonce.size(), 8);
        // Bytes 3 and 7 are the high bytes of the two numbers, as the lowest byte comes first.
        highBitSeen |= (uchar(nonce[3]) | uchar(nonce[7])) >= 0x80;
    }
    EXPECT_FALSE(highBitSeen);
}

TEST_F(PelkoCrypto, IvIsTheNonceEncryptedUnderTheKey)
{
    // Eight bytes are just what one nonce uses, so the sequence starts over for the next draw. The
    // container is therefore built from the same nonce that the line below reads.
    FeedRandomBytes("0102030405060708");
    const QByteArray nonce = TPelkoCryptoFmx::GetRandomIVBytesForAES128Fmx();
    EXPECT_EQ(nonce, "0102030405060708");
    const QByteArray container = TPelkoCryptoFmx::AES128CBC_EncryptNonBase64("data", kKey);
    // The encrypted block is the nonce's text, 16 hex digits taken as ASCII bytes, which fills one
    // AES block without padding; the reference therefore gets the hex of that text.
    const QJsonObject ecb
        = runReference(QJsonObject { { "op", "ecb" }, { "key", kKey }, { "hex", hexOf(nonce) } });
    EXPECT_EQ(hexOf(container.left(16)), ecb["block"].toString());
}

TEST_F(PelkoCrypto, FixedIvFormMatchesTheOpensslCommandLine)
{
    const QString plain = "<html>채팅 화면 템플릿</html>";
    // Key and IV go to openssl as hex digits, and -A keeps the Base64 on a single line, the form
    // the facade writes.
    const QStringList cipherArgs
        = { "-aes-128-cbc", "-K", hexText(kKey), "-iv", hexText(kIv), "-base64", "-A" };
    std::string output, errors;
    ASSERT_EQ(testsupport::runProgram("openssl", QStringList { "enc" } + cipherArgs,
                  plain.toUtf8().toStdString(), &output, &errors),
        0)
        << errors;
    const QString theirs = QString::fromStdString(output).trimmed();
    const QString ours = TPelkoCryptoFmx::AES128CBC_EncryptUTF8(plain, kKey, kIv);
    // With key and IV given there is no randomness left, so both outputs must be equal, not just
    // readable by each other.
    EXPECT_EQ(ours, theirs);
    EXPECT_EQ(TPelkoCryptoFmx::AES128CBC_DecryptUTF8(theirs, kKey, kIv), plain);

    ASSERT_EQ(testsupport::runProgram("openssl", QStringList { "enc", "-d" } + cipherArgs,
                  ours.toStdString() + "\n", &output, &errors),
        0)
        << errors;
    EXPECT_EQ(QString::fromUtf8(QByteArray::fromStdString(output)), plain);
}

TEST_F(PelkoCrypto, ContainerDecryptsWithTheOpensslCommandLine)
{
    const QByteArray plain = randomBytes(100, 3);
    const QByteArray container = TPelkoCryptoFmx::AES128CBC_EncryptNonBase64(plain, kKey);
    std::string output, errors;
    // openssl knows nothing of the container: it gets the first 16 bytes as IV and the rest as
    // data, and removes the padding itself.
    ASSERT_EQ(testsupport::runProgram("openssl",
                  { "enc", "-d", "-aes-128-cbc", "-K", hexText(kKey), "-iv", hexOf(container.left(16)) },
                  container.mid(16).toStdString(), &output, &errors),
        0)
        << errors;
    EXPECT_EQ(QByteArray::fromStdString(output), plain);
}

TEST_F(PelkoCrypto, ErrorsAndTheirOrder)
{
    const QString shortKey = "0123456789abcde", longKey = "0123456789abcdefg";
    // Key sizes count CP949 bytes, not characters: the syllable takes 2 and the 14 others one
    // each.
    const QString koreanLongKey = "가123456789abcde"; // 15 characters, 16 bytes: valid
    const QString koreanTooLong = "가123456789abcdef"; // 16 characters, 17 bytes
    // Decoded, this is as long as an IV alone, with no data block behind it. Used with a short key
    // below, it shows that the size of the data is checked before the key.
    const QString sixteenBytes = QString::fromLatin1(syn_Base64URLEncode(QByteArray(16, 'a'), true));
    const QString valid = TPelkoCryptoFmx::AES128CBC_EncryptUrl("x", kKey);
    using F = TPelkoCryptoFmx;
    // Where a case breaks two rules, the expected message shows which is checked first. Encrypting
    // looks at the key even when the text is empty. The fixed-IV form checks key, then IV, then
    // input, in decryption too.
    const struct {
        const char* what;
        std::function<void()> call;
        const char* message;
    } cases[] = {
        { "bytes, short key", [&] { F::AES128CBC_EncryptNonBase64({}, shortKey); }, "Invalid AES-Key size" },
        { "empty text, long key", [&] { F::AES128CBC_EncryptUrl("", longKey); }, "Invalid AES-Key size" },
        { "utf8, 17 bytes", [&] { F::AES128CBC_EncryptUrlUTF8("", koreanTooLong); }, "Invalid AES-Key size" },
        { "block size before key", [&] { F::AES128CBC_DecryptUrl(sixteenBytes, shortKey); },
            "Invalid AES block size" },
        { "bad key on a sound text", [&] { F::AES128CBC_DecryptUrlUTF8(valid, longKey); },
            "Invalid AES-Key size" },
        { "31 bytes", [&] { F::AES128CBC_DecryptNonBase64(QByteArray(31, 'a'), 31, kKey); },
            "Invalid AES block size" },
        { "40 bytes", [&] { F::AES128CBC_DecryptNonBase64(QByteArray(40, 'a'), 40, kKey); },
            "Invalid AES block size" },
        { "damaged Base64url", [&] { F::AES128CBC_DecryptUrl(valid.left(20) + "!" + valid.mid(21), kKey); },
            "Invalid AES block size" },
        { "fixed, key first", [&] { F::AES128CBC_EncryptUTF8("", shortKey, "short"); },
            "Invalid AES-Key size" },
        { "fixed, IV", [&] { F::AES128CBC_EncryptUTF8("x", kKey, "fedcba987654321"); },
            "Invalid AES-IV size" },
        { "fixed, IV before input", [&] { F::AES128CBC_DecryptUTF8("", kKey, "fedcba987654321"); },
            "Invalid AES-IV size" },
        { "fixed, 3 bytes", [&] { F::AES128CBC_DecryptUTF8("QUJD", kKey, kIv); }, "Invalid AES block size" },
        { "fixed, undecodable", [&] { F::AES128CBC_DecryptUTF8("!!!!", kKey, kIv); },
            "Invalid AES block size" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expectError(c.call, c.message);
    }
    // Unlike encryption, decrypting an empty text returns before the key is looked at, so even a
    // short key raises no error.
    EXPECT_EQ(F::AES128CBC_DecryptUrl("", shortKey), "") << "emptiness is checked first";
    EXPECT_EQ(F::AES128CBC_DecryptUrl(F::AES128CBC_EncryptUrl("x", koreanLongKey), koreanLongKey), "x");
}

// The unpadding reads only the last byte: above 16 is refused, 0 drops nothing.
TEST_F(PelkoCrypto, UnpaddingReadsOnlyTheLastByte)
{
    // Makes the last byte of a data block stand as the padding count. A 16-byte block encrypts to
    // 48 bytes, IV, data and padding block; decrypting just 32 leaves the padding block out, so
    // the data block ends the input.
    const auto firstBlockOnly = [](char last) {
        QByteArray block(16, '\x07');
        block[15] = last;
        const QByteArray container = TPelkoCryptoFmx::AES128CBC_EncryptNonBase64(block, kKey);
        // The length limits decryption to the IV and the data block.
        return TPelkoCryptoFmx::AES128CBC_DecryptNonBase64(container, 32, kKey);
    };
    expectError([&] { firstBlockOnly('\x11'); }, "invalid padding");
    // The count may be 0 to 16: 0 leaves all 16 bytes, 16 leaves none, and 5 leaves 11, although
    // the bytes dropped are not themselves 5. 0x11 is 17 and refused.
    EXPECT_EQ(firstBlockOnly('\x00').size(), 16);
    EXPECT_EQ(firstBlockOnly('\x10').size(), 0);
    EXPECT_EQ(firstBlockOnly('\x05'), QByteArray(11, '\x07'));

    const QByteArray container = TPelkoCryptoFmx::AES128CBC_EncryptNonBase64("whole", kKey);
    EXPECT_EQ(TPelkoCryptoFmx::AES128CBC_DecryptNonBase64(container, 1 << 20, kKey), "whole")
        << "a length beyond the array uses the array";
}

// A container decrypted from one device into another, a piece at a time,
// reads as the whole one decrypted at once; the same containers are refused.
TEST_F(PelkoCrypto, DecryptingBetweenDevicesReadsAsDecryptingTheWhole)
{
    const auto streamed = [](const QByteArray& aContainer) {
        // A copy, because QBuffer works on an array it can modify; both arrays live until the two
        // buffers are done with them.
        QByteArray data = aContainer;
        QBuffer source(&data);
        source.open(QIODevice::ReadOnly);
        QByteArray plain;
        QBuffer target(&plain);
        target.open(QIODevice::WriteOnly);
        TPelkoCryptoFmx::AES128CBC_DecryptNonBase64(source, target, kKey);
        return plain;
    };
    // Around 1 MiB the padding moves the end of the data: 16 bytes or 1 byte less are padded to
    // exactly 1 MiB, and a full 1 MiB gets 16 bytes more. The last size runs over several MiB and
    // ends within a block.
    for (const qsizetype size : { 0, 1, 15, 16, 17, (1 << 20) - 16, (1 << 20) - 1, 1 << 20, (3 << 20) + 5 }) {
        SCOPED_TRACE(size);
        QByteArray plain(size, Qt::Uninitialized);
        // The first term alone repeats every 256 bytes; the second shifts it as the data goes on,
        // so a piece left out, repeated or put in the wrong place would show.
        for (qsizetype i = 0; i < size; ++i)
            plain[i] = char(i * 7 + i / 251);
        const QByteArray container = TPelkoCryptoFmx::AES128CBC_EncryptNonBase64(plain, kKey);
        EXPECT_EQ(streamed(container), plain);
    }
    QByteArray badPadding(16, '\x07');
    badPadding[15] = '\x11';
    // The third one is cut to IV and data block, as in the test above, so that the byte 0x11 is
    // read as the padding count. The other two fail by size alone: 31 bytes are too few, and 40
    // are not whole blocks.
    const QByteArray refused[] = { QByteArray(31, 'x'), QByteArray(40, 'x'),
        TPelkoCryptoFmx::AES128CBC_EncryptNonBase64(badPadding, kKey).left(32) };
    expectError([&] { streamed(refused[0]); }, "Invalid AES block size");
    expectError([&] { streamed(refused[1]); }, "Invalid AES block size");
    expectError([&] { streamed(refused[2]); }, "invalid padding");
}

TEST_F(PelkoCrypto, RandomStringsUseTheUrlAlphabet)
{
    const QRegularExpression urlSafe("^[A-Za-z0-9_-]*$");
    // 43 is the longest length without an "=", since the 44th character of a chunk is one.
    for (int length : { 1, 16, 30, 43 }) {
        const QString s = TPelkoCryptoFmx::GetRandomBase64String(length);
        EXPECT_EQ(s.size(), length);
        EXPECT_TRUE(urlSafe.match(s).hasMatch()) << s.toStdString();
    }
    // Longer strings join 44-character chunks, each ending in "=".
    const QString joined = TPelkoCryptoFmx::GetRandomBase64String(100);
    EXPECT_EQ(joined.size(), 100);
    EXPECT_EQ(joined[43], u'=');
    EXPECT_EQ(joined[87], u'=');
    EXPECT_NE(TPelkoCryptoFmx::GetRandomBase64String(16), TPelkoCryptoFmx::GetRandomBase64String(16));
    EXPECT_EQ(TPelkoCryptoFmx::GetRandomBase64String(0), "");
}

TEST_F(PelkoCrypto, RandomRangeStaysInsideItsBounds)
{
    // Both bounds belong to the range, and when they are equal the only possible result is that
    // value.
    for (int i = 0; i < 1000; ++i) {
        const uint32_t v = TPelkoCryptoFmx::GetRandomRange(0x70000000u, 0x7FFFFFFEu);
        EXPECT_GE(v, 0x70000000u);
        EXPECT_LE(v, 0x7FFFFFFEu);
    }
    EXPECT_EQ(TPelkoCryptoFmx::GetRandomRange(5, 5), 5u);
}

} // namespace
