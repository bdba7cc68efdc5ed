// The template file against the openssl command line: the key derivation, the
// cipher with its padding, the shipped file, and a damaged file.
#include "tests/support/TestSupport.h"
#include "ui/chat/template/TemplateEncrypter.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

const TTemplateKeySetting kSetting = TTemplateKeySetting::Build();

QString KeyHex()
{
    // The key text goes in as its Latin-1 bytes, two hex digits each, so the 16 characters give
    // the 32 digits that -K takes for a 128-bit key.
    return QString::fromLatin1(TTemplateEncrypter::getKey(kSetting).toLatin1().toHex());
}
QString IvHex()
{
    return QString::fromLatin1(kSetting.IV.toLatin1().toHex());
}

// openssl enc with the template's key and IV; aDecrypt reads Base64 text.
std::string Openssl(const std::string& aInput, bool aDecrypt)
{
    QStringList args { QStringLiteral("enc"), QStringLiteral("-aes-128-cbc"), QStringLiteral("-K"), KeyHex(),
        QStringLiteral("-iv"), IvHex(), QStringLiteral("-base64"), QStringLiteral("-A") };
    // Without -d openssl encrypts. With -A the Base64 is a single line with no newline at the end,
    // so the output can be compared with a template file byte for byte.
    if (aDecrypt)
        args.append(QStringLiteral("-d"));
    std::string output;
    // EXPECT, because ASSERT needs a function returning void. On a failed run the caller still
    // gets whatever was printed.
    EXPECT_EQ(testsupport::runProgram(QStringLiteral("openssl"), args, aInput, &output), 0);
    return output;
}

TEST(TemplateFile, KeyAndCipherMatchTheOpensslCommandLine)
{
    // KeyHex also asks getKey, so openssl would follow a wrongly derived key without complaint.
    // Only fixed values, here and in the first case, pin the derivation.
    EXPECT_EQ(TTemplateEncrypter::getKey(kSetting), QStringLiteral("Co2eIte2Dj1fvCW+"));
    EXPECT_EQ(IvHex(), QStringLiteral("677240765f656c266d75642573682170"));
    testsupport::TempHome home;
    const struct {
        const char* Plain;
        const char* Cipher; // empty: compare with openssl's own output
    } cases[] = {
        { "0123456789abcdef", "7/1Wg54IFnDM2wLnn8n7WrRdgWwczKvo/U3Ke31AdiU=" }, // a whole padding block
        { "<p>대화방 템플릿</p>", "" },
        { "x", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Plain);
        const QString src = home.file(QStringLiteral("src.html"));
        const QString dst = home.file(QStringLiteral("dst.enc"));
        ASSERT_TRUE(testsupport::writeFile(src, c.Plain));
        ASSERT_TRUE(TTemplateEncrypter::doEncryptFile(kSetting, src, dst));
        const std::string cipher = testsupport::readFile(dst);
        // An empty Cipher is told by its first character. In the first case 16 bytes of text gain
        // 16 of padding, and the 32 bytes make 44 Base64 characters.
        EXPECT_EQ(cipher, *c.Cipher ? std::string(c.Cipher) : Openssl(c.Plain, false));
        EXPECT_EQ(Openssl(cipher, true), c.Plain);
        EXPECT_EQ(TTemplateEncrypter::getDecryptFile(kSetting, dst), QString::fromUtf8(c.Plain));
    }
}

TEST(TemplateFile, TheShippedFileDecryptsWithOpensslToTheSource)
{
    const QString shipped
        = qEnvironmentVariable("QUENZA_BINARY_DIR") + QStringLiteral("/bin/talkv5.html.enc");
    const std::string source = testsupport::readFile(
        qEnvironmentVariable("QUENZA_SOURCE_DIR") + QStringLiteral("/resources/chat/talkv5.html"));
    // Keeps an empty source from passing by matching an empty decryption.
    ASSERT_FALSE(source.empty());
    EXPECT_EQ(Openssl(testsupport::readFile(shipped), true), source);
}

TEST(TemplateFile, ADamagedOrWrappedFileIsHandledWithoutAnError)
{
    testsupport::TempHome home;
    const QString path = home.file(QStringLiteral("t.enc"));
    // In the first entry the BOM is a literal of its own because a hex escape takes every hex
    // digit after it: the 7 would become part of \xBF.
    const struct {
        std::string Content;
        const char* Plain;
    } cases[] = {
        { "\xEF\xBB\xBF"
          "7/1Wg54IFnDM2wLn\r\nn8n7WrRdgWwczKvo/U3Ke31AdiU=\n",
            "0123456789abcdef" }, // BOM, wrapped
        { "7/1Wg54IFnDM2wLnn8n7Ww==", "" }, // not whole blocks
        { "AAAAAAAAAAAAAAAAAAAAAA==", "" }, // bad padding
        { "not base64 at all!", "" },
        { "", "" },
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(testsupport::writeFile(path, c.Content));
        // The call reports failure only as an empty string.
        EXPECT_EQ(TTemplateEncrypter::getDecryptFile(kSetting, path), QString::fromUtf8(c.Plain));
    }
}

TEST(TemplateFile, TheTextIsReadOnceAndOutlivesTheFile)
{
    // The remembered text is static, so it could come from an earlier test in the same process.
    TChatTemplate::Reset();
    testsupport::TempHome home;
    // If this miss were remembered, the call after the file is written would still return nothing.
    EXPECT_TRUE(TChatTemplate::PreloadTemplateFile(home.path()).isEmpty()); // missing: not remembered
    const QString src = home.file(QStringLiteral("src.html"));
    const QString enc = QDir(home.path()).filePath(QString::fromLatin1(TChatTemplate::kFileName));
    ASSERT_TRUE(testsupport::writeFile(src, "<html>첫 창</html>"));
    ASSERT_TRUE(TTemplateEncrypter::doEncryptFile(kSetting, src, enc));
    EXPECT_EQ(TChatTemplate::PreloadTemplateFile(home.path()), QStringLiteral("<html>첫 창</html>"));
    // With the file gone, the next call can only answer from memory.
    ASSERT_TRUE(QFile::remove(enc));
    EXPECT_EQ(TChatTemplate::PreloadTemplateFile(home.path()), QStringLiteral("<html>첫 창</html>"));
    TChatTemplate::Reset();
}

} // namespace
