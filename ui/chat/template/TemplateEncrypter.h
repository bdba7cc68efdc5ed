#pragma once
// The chat page template ships encrypted next to the executable
// ("talkv5.html.enc": standard Base64 of AES-128-CBC with PKCS#7 padding).
// The key is the first 16 characters of Base64(SHA-1(passphrase + salt)), or,
// without a passphrase, of Base64(SHA-256(the machine's first MAC address)).
// Passphrase, salt and IV are settings of the build (see CMakeLists.txt);
// the file must be made with the same values.
#include <QString>

struct TTemplateKeySetting {
    QString Passphrase;
    QString Salt;
    QString IV;

    // The values this build was configured with.
    static TTemplateKeySetting Build();
};

class TTemplateEncrypter {
public:
    TTemplateEncrypter() = delete;

    static QString getKey(const TTemplateKeySetting& aSetting);
    // The decrypted text; empty when the file is missing, unreadable or does
    // not decrypt (a damaged file counts as a missing one).
    static QString getDecryptFile(const TTemplateKeySetting& aSetting, const QString& aFilePath);
    // False when the source cannot be read or the target cannot be written.
    static bool doEncryptFile(
        const TTemplateKeySetting& aSetting, const QString& aSrcPath, const QString& aDstPath);
    static bool doDecryptFile(
        const TTemplateKeySetting& aSetting, const QString& aSrcPath, const QString& aDstPath);
};

// The template text of this run: read and decrypted by the first page that
// asks, then kept. A missing file is not remembered, so a file put there later
// is used by the next page. Main thread only.
class TChatTemplate {
public:
    static constexpr const char* kFileName = "talkv5.html.enc";

    // The kept text, loading it from aFolder (the executable's folder when empty) first.
    static const QString& PreloadTemplateFile(const QString& aFolder = {});
    // Forgets the kept text (tests).
    static void Reset();
};
