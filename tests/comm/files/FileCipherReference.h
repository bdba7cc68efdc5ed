#pragma once
// The file body cipher computed without the client's code: whole blocks
// through the openssl command line, the partial block XORed here.
#include "tests/support/TestSupport.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace filetest {

inline constexpr uint8_t kTailXor = 0x5A; // the stand-in server's default

// Bytes that differ block to block, so a block out of place shows.
inline QByteArray Pattern(qsizetype aSize, int aSeed = 1)
{
    QByteArray data(aSize, Qt::Uninitialized);
    uint32_t x = 2463534242u + uint32_t(aSeed);
    for (qsizetype i = 0; i < aSize; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data[i] = char(x);
    }
    return data;
}

// First 16 characters of Base64url(SHA-256(parts)).
inline QString FileKey(const QString& aParts)
{
    return QString::fromLatin1(QCryptographicHash::hash(aParts.toLatin1(), QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding)
                                   .left(16));
}

inline QByteArray Transform(
    const QByteArray& aData, const QString& aKey, bool aEncrypt, uint8_t aTailXor = kTailXor)
{
    const qsizetype whole = aData.size() / 16 * 16;
    QByteArray out;
    if (whole > 0) {
        QStringList args { "enc", aEncrypt ? "-e" : "-d", "-aes-128-ecb", "-nopad", "-K",
            QString::fromLatin1(aKey.toLatin1().toHex()) };
        std::string cipher, errors;
        EXPECT_EQ(
            testsupport::runProgram("openssl", args, aData.left(whole).toStdString(), &cipher, &errors), 0)
            << errors;
        out = QByteArray::fromStdString(cipher);
    }
    for (qsizetype i = whole; i < aData.size(); ++i)
        out += char(uint8_t(aData[i]) ^ aTailXor);
    return out;
}

} // namespace filetest
