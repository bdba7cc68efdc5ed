#pragma once
// The user's application options, kept as "key=value" lines in option.ini in
// the user's data folder. Read once at start; every set rewrites the whole file.
// Used from the main thread only (FileTailXorByte below excepted).
#include <QString>
#include <QStringList>
#include <cstdint>

enum EAppOptionType : uint8_t {
    aotNoticeEnable = 0,
    aotNoticeSoundEnable,
    aotChatRoomPosSave,
    aotOrgChartShowNickName,
    aotD2DUse,
    aotDX9Mode,
    aotUseUrlSummary,
    aotAutoIdleTime,
    aotShowUserPos,
    aotEnablePelkoMenu,
    aotEnableTestVersion,
    aotEnableMsgDel,
    aotGWPluginEmailNoti,
    aotGWPluginEtcNoti,
    aotClearFontUse,
    aotAdvanceMode,
    // Decimal 0..255: the byte XORed over an encrypted file's partial last
    // block. Left to the deployment; the server must use the same value.
    aotFileTailXorByte,
    // Where the messaging service is reached, left to the deployment: the
    // login gateway host, and the talk host's REST and push ports.
    aotLoginGatewayHost,
    aotTalkRestPort,
    aotTalkNotiPort,
    // Bytes: the largest reply body held in memory.
    aotMaxReplySize,
    // The program's updates: the vendor's file server (base URL), the path of
    // the release manifest on it, the installer package's file name and the
    // PEM file of the public key that signs the packages.
    aotUpdateServerUrl,
    aotUpdateManifestPath,
    aotUpdatePackageName,
    aotUpdatePublicKeyFile,
    // The host name of the organisation's web-mail service: groupware form
    // pages posted to it name the credentials as that service expects.
    aotWebMailHost,
    aotMaxCount
};

class TAppOption {
public:
    // Loads <data folder>/Pelko/Sondric/option.ini when it exists; a file that
    // exists but cannot be read raises EQuenzaError.
    TAppOption();
    // Writes the file once more; a failure is logged.
    ~TAppOption();

    TAppOption(const TAppOption&) = delete;
    TAppOption& operator=(const TAppOption&) = delete;

    // The readers pass their own default; the object holds none.
    QString getStrOption(EAppOptionType aOptionType) const;
    bool getBoolOption(EAppOptionType aOptionType, bool aDefVal) const;
    int getIntOption(EAppOptionType aOptionType, int aDefVal) const;

    // Each set rewrites the whole file (EQuenzaError when it cannot be written;
    // the value stays set in memory). The empty text removes the option.
    void setOption(EAppOptionType aOptionType, const QString& aValue);
    void setOption(EAppOptionType aOptionType, const char* aValue)
    {
        setOption(aOptionType, QString::fromUtf8(aValue));
    }
    void setOption(EAppOptionType aOptionType, bool aValue);
    void setOption(EAppOptionType aOptionType, int aValue);

    const QString& FilePath() const { return FFilePath; }
    // The key under which an option is stored, as written.
    static QString OptionKey(EAppOptionType aOptionType);

private:
    void store() const;

    const QString FFilePath;
    QStringList FOptionParam; // the file's lines, in file order
};

// The program's options: created on first use; FreeAppOption() at program end
// writes the file and frees it.
TAppOption& AppOption();
void FreeAppOption();

// The file tail XOR byte of aotFileTailXorByte, kFileTailXorByte when the option
// is missing or out of range. Any thread may ask: the value is taken when the
// options load or the option is set, and read from option.ini itself while
// the program's options are not loaded.
uint8_t FileTailXorByte();

// Build-wide switches.
class TProjDef {
public:
    static void InitDrawMode() { FDrawMode = 0; }
    static uint8_t DrawMode() { return FDrawMode; }
    // No embedded Chromium engine in this build.
    static bool IsDCEF3Use() { return false; }

private:
    static inline uint8_t FDrawMode = 0;
};
