#pragma once
// Helpers of the settings tests: the file key and AES computed without the
// client's crypto code (Qt's hashes and the openssl command line), and the
// sign-in sequence the session performs.
#include "foundation/settings/TalkClientSetting.h"
#include "tests/support/TestSupport.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QString>

#include <gtest/gtest.h>

namespace settingtest {

inline const QString kMac = QStringLiteral("00:1A:2B:3C:4D:5E");

inline QString UpperSha1(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex().toUpper());
}

// First 16 characters of Base64url(SHA-256("8619" + UUID)), UUID = hex SHA-1 of the MAC text.
inline QByteArray FileKeyFor(const QString& mac)
{
    const QByteArray uuid = UpperSha1(mac.toLatin1()).toLatin1();
    return QCryptographicHash::hash("8619" + uuid, QCryptographicHash::Sha256)
        .toBase64(QByteArray::Base64UrlEncoding)
        .left(16);
}

// The random-IV container opened with `openssl enc`.
inline std::string OpensslDecrypt(const QByteArray& container, const QByteArray& key)
{
    std::string plain, errors;
    const int rc = testsupport::runProgram("openssl",
        { "enc", "-d", "-aes-128-cbc", "-K", QString::fromLatin1(key.toHex()), "-iv",
            QString::fromLatin1(container.left(16).toHex()) },
        container.mid(16).toStdString(), &plain, &errors);
    EXPECT_EQ(rc, 0) << errors;
    return plain;
}

// IV + `openssl enc` ciphertext.
inline QByteArray OpensslEncrypt(const std::string& plain, const QByteArray& key)
{
    const QByteArray iv = QByteArray::fromHex("0f1e2d3c4b5a69788796a5b4c3d2e1f0");
    std::string cipher, errors;
    const int rc = testsupport::runProgram("openssl",
        { "enc", "-aes-128-cbc", "-K", QString::fromLatin1(key.toHex()), "-iv",
            QString::fromLatin1(iv.toHex()) },
        plain, &cipher, &errors);
    EXPECT_EQ(rc, 0) << errors;
    return iv + QByteArray::fromStdString(cipher);
}

struct Account {
    QString userId;
    QString talkId;
    QString stid;
    QString sessKey;
    QString ticket;
    QString host = QStringLiteral("talk.example");
    QString password = QStringLiteral("pw");
};

// What the session orchestrator does after a successful device sign-in.
inline void SignIn(TTalkClientSetting& setting, const Account& a, int pubDev = 0, int legacy = 0)
{
    setting.setActiveTalkClient(a.userId, pubDev == 1);
    setting.BeginUpdate();
    setting.setPubDev(pubDev);
    setting.setTalkHost(a.host);
    setting.setTalkId(a.talkId);
    setting.setUserId(a.userId);
    setting.setUserPw(a.password);
    setting.setLastSTID(a.stid);
    setting.setSessKey(a.sessKey);
    setting.setServiceTicket(a.ticket);
    setting.setPrivateSyncNum(11);
    setting.setCommonSyncNum(12);
    setting.SetLegacy(legacy);
    setting.EndUpdate();
    setting.InitUserSettingDir();
}

// A home in a temp folder with the application folder the session creates.
class SettingHome {
public:
    SettingHome() { QDir().mkpath(appFolder()); }
    QString appFolder() const { return home.file("data/Pelko/Sondric/"); }
    QString settingFile() const { return appFolder() + "setting.json"; }
    QString file(const QString& relative) const { return home.file(relative); }

    testsupport::TempHome home;
};

} // namespace settingtest
