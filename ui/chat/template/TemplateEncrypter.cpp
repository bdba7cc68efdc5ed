/*
 * Converts the chat page template between plain text and Base64 cipher text on disk, and keeps one
 * decrypted copy for the process. Both directions derive the key through getKey, so they need the
 * same setting. PreloadTemplateFile joins the parts: it takes the build's setting, finds the file,
 * decrypts it and fills the static string that Reset clears.
 */
#include "ui/chat/template/TemplateEncrypter.h"

#include "foundation/base/Logger.h"
#include "foundation/crypto/PelkoCryptoFmx.h"
#include "foundation/platform/PlatformUtil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

#include <exception>

TTemplateKeySetting TTemplateKeySetting::Build()
{
    return { QStringLiteral(QUENZA_CHAT_TEMPLATE_PASSPHRASE), QStringLiteral(QUENZA_CHAT_TEMPLATE_SALT),
        QStringLiteral(QUENZA_CHAT_TEMPLATE_IV) };
}

namespace {

bool ReadText(const QString& aPath, QString& aText)
{
    QFile file(aPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    aText = QString::fromUtf8(file.readAll());
    return true;
}

bool WriteText(const QString& aPath, const QString& aText)
{
    // QSaveFile writes to a temporary file and replaces the target only in commit, so a failed
    // write leaves the former target whole. commit also reports an earlier failed write.
    QSaveFile file(aPath);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(aText.toUtf8());
    return file.commit();
}

} // namespace

QString TTemplateEncrypter::getKey(const TTemplateKeySetting& aSetting)
{
    // Without a passphrase the salt plays no part. Both branches cut the Base64 text to 16
    // characters, which are 16 bytes in UTF-8, the key length of AES-128.
    if (aSetting.Passphrase.isEmpty())
        return TPelkoCryptoFmx::SHA256_hashbase64(GetFirstMacAddress()).left(16);
    return TPelkoCryptoFmx::SHA1_hashbase64(aSetting.Passphrase + aSetting.Salt).left(16);
}

QString TTemplateEncrypter::getDecryptFile(const TTemplateKeySetting& aSetting, const QString& aFilePath)
{
    QString text;
    if (!ReadText(aFilePath, text))
        return {};
    // Editors may add a byte order mark or wrap the Base64 text.
    text.remove(QChar(0xFEFF));
    text.remove(QRegularExpression(QStringLiteral("\\s")));
    try {
        return TPelkoCryptoFmx::AES128CBC_DecryptUTF8(text, getKey(aSetting), aSetting.IV);
    } catch (const std::exception& e) {
        AddLog(lolError,
            QStringLiteral("TTemplateEncrypter.getDecryptFile / %1").arg(QString::fromUtf8(e.what())));
        return {};
    }
}

bool TTemplateEncrypter::doEncryptFile(
    const TTemplateKeySetting& aSetting, const QString& aSrcPath, const QString& aDstPath)
{
    QString plain;
    if (!ReadText(aSrcPath, plain))
        return false;
    return WriteText(aDstPath, TPelkoCryptoFmx::AES128CBC_EncryptUTF8(plain, getKey(aSetting), aSetting.IV));
}

bool TTemplateEncrypter::doDecryptFile(
    const TTemplateKeySetting& aSetting, const QString& aSrcPath, const QString& aDstPath)
{
    if (!QFile::exists(aSrcPath))
        return false;
    return WriteText(aDstPath, getDecryptFile(aSetting, aSrcPath));
}

namespace {

// Callers of PreloadTemplateFile hold a reference to this very string, so their text turns empty
// after Reset.
QString& KeptTemplate()
{
    static QString text;
    return text;
}

} // namespace

const QString& TChatTemplate::PreloadTemplateFile(const QString& aFolder)
{
    QString& text = KeptTemplate();
    // An empty string means not loaded yet. Once text is kept, aFolder is ignored until Reset.
    if (!text.isEmpty())
        return text;
    const QString folder = aFolder.isEmpty() ? QCoreApplication::applicationDirPath() : aFolder;
    const QString path = QDir(folder).filePath(QString::fromLatin1(kFileName));
    if (QFile::exists(path))
        text = TTemplateEncrypter::getDecryptFile(TTemplateKeySetting::Build(), path);
    return text;
}

void TChatTemplate::Reset()
{
    KeptTemplate().clear();
}
