#pragma once
// The messenger's accounts on this computer and everything that proves the
// current session to the server.
//
// Accounts live in setting.json in the application folder: the random-IV
// AES container (under a key derived from the device identity, so the file
// does not open on another machine) of the serialised JSON. Around the active
// account the store offers the session values, the per-account folders, the
// device identity sent at sign-in, the REST headers with the Authenticator,
// and the session-key encryption of request and reply bodies.
//
// The store is created, filled and saved on the main thread. Worker threads
// read the active account's session values (talk id, station id, ticket,
// session key, talk host, ...) through the getters and the REST operations,
// which hold FLock around each single read; so does every change of those
// values or of the active account.
//
// Secrets (password, session key, ticket, Authenticator) are never logged.
#include "foundation/base/SimpleLocker.h"

#include <QByteArray>
#include <QDateTime>
#include <QIODevice>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

class TCurlHttpClient;
class TRestClient;

// One account that has signed in on this computer.
class TTalkClientInfo {
public:
    // aMacText: the device's MAC address text, from which (with the talk id)
    // the account's folder name is made.
    explicit TTalkClientInfo(const QString& aMacText);

    QString getLastStID() const { return FLastStID; }
    void setLastStID(const QString& aValue) { FLastStID = aValue; }
    QString getTalkID() const { return FTalkID; }
    // A different, non-empty talk id also renames the folder name.
    void SetTalkID(const QString& aValue);
    QString getUserID() const { return FUserID; }
    void setUserID(const QString& aValue) { FUserID = aValue; }
    QString getUserPW() const { return FUserPW; }
    void setUserPW(const QString& aValue) { FUserPW = aValue; }
    // "talkid#userid"
    QString getTalkUserID() const { return FTalkID + u'#' + FUserID; }
    QString getSessKey() const { return FSessKey; }
    void setSessKey(const QString& aValue) { FSessKey = aValue; }
    QString getServiceTicket() const { return FServiceTicket; }
    void setServiceTicket(const QString& aValue) { FServiceTicket = aValue; }
    QString getTalkHost() const { return FTalkHost; }
    void setTalkHost(const QString& aValue) { FTalkHost = aValue; }
    int getPubDev() const { return FPubDev; }
    void setPubDev(int aValue) { FPubDev = aValue; }
    int64_t getPrivateSyncNum() const { return FPrivateSyncNum; }
    void setPrivateSyncNum(int64_t aValue) { FPrivateSyncNum = aValue; }
    int64_t getCommonSyncNum() const { return FCommonSyncNum; }
    void setCommonSyncNum(int64_t aValue) { FCommonSyncNum = aValue; }
    QString getEncFolderName() const { return FEncFolderName; }
    int GetLegacy() const { return FLegacy; }
    void setLegacy(int aValue) { FLegacy = aValue; }
    QString getDomProfSyncDate() const { return FDomProfSyncDate; }
    void setDomProfSyncDate(const QString& aValue) { FDomProfSyncDate = aValue; }
    QString getDomStaSyncDate() const { return FDomStaSyncDate; }
    void setDomStaSyncDate(const QString& aValue) { FDomStaSyncDate = aValue; }
    QDateTime getLastLoginDate() const { return FLastLoginDate; }
    void setLastLoginDate(const QDateTime& aValue) { FLastLoginDate = aValue; }
    QString getUserFileStorePath() const { return FUserFileStorePath; }
    void setUserFileStorePath(const QString& aValue) { FUserFileStorePath = aValue; }
    int getDomainPolicyInited() const { return FDomainPolicyInited; }
    void setDomainPolicyInited(int aValue) { FDomainPolicyInited = aValue; }
    // In MiB, as the domain policy gives it.
    int getFileUploadLimit() const { return FFileUploadLimit; }
    void setFileUploadLimit(int aValue) { FFileUploadLimit = aValue; }
    // The plug-in application array; null when there is none.
    const nlohmann::ordered_json& getPluginApps() const { return FPluginApps; }
    void setPluginApps(const nlohmann::ordered_json& aValue) { FPluginApps = aValue; }
    bool getProfinitialized() const { return FProfinitialized; }
    void setProfinitialized(bool aValue) { FProfinitialized = aValue; }

    // Talk id, session key, ticket and talk host are all there.
    bool IsValidAutInfo() const;
    bool IsLegacyUse() const { return FLegacy != 0; }

private:
    friend class TTalkClientSetting;
    void makeEncFolderName();

    QString FMacText;
    QString FLastStID;
    QString FTalkID;
    QString FUserID;
    QString FUserPW;
    QString FSessKey;
    QString FServiceTicket;
    QString FTalkHost;
    int64_t FPrivateSyncNum = -1;
    int64_t FCommonSyncNum = -1;
    int FPubDev = 0;
    int FLegacy = 0;
    bool FProfinitialized = false;
    QString FEncFolderName;
    QString FDomProfSyncDate;
    QString FDomStaSyncDate;
    int FDomainPolicyInited = 0;
    int FFileUploadLimit = 30;
    nlohmann::ordered_json FPluginApps;
    QDateTime FLastLoginDate;
    QString FUserFileStorePath;
    bool FFirstCreatedByAuth = false;
};

class TTalkClientSetting {
public:
    // Sync date of the domain profile and state before any sync.
    static constexpr const char* kInitialDomSyncDate = "2015-01-01 00:00:00.000 00000";

    // aAppSettingPath: the application folder, ending in "/", which must exist.
    // aMacText: the device's MAC address text; the machine's own (GetUUID)
    // when not given. Reads setting.json; no account is active afterwards.
    explicit TTalkClientSetting(
        const QString& aAppSettingPath, std::optional<QString> aMacText = std::nullopt);
    // Writes the file once more (unless an update is open).
    ~TTalkClientSetting();
    TTalkClientSetting(const TTalkClientSetting&) = delete;
    TTalkClientSetting& operator=(const TTalkClientSetting&) = delete;

    // Saves are held back from BeginUpdate to EndUpdate, which writes once.
    // Updates do not nest.
    void BeginUpdate();
    void EndUpdate();

    // ---- Accounts ----
    // The record of a user id (case-insensitive); null for none or a blank id.
    TTalkClientInfo* getTalkClientInfoByUserId(const QString& aEmailId) const;
    // Makes the user id's record active, creating it first when there is none.
    void setActiveTalkClient(const QString& aUserID, bool aIsPubDev);
    // Forgets the active account's session (sign-out) and writes the file.
    void deleteSetting();
    // Start-up check of the stored sign-in of the automatic sign-in account.
    bool doCheckDeviceAuthed(QString& aAuthEmail, bool& aLegacyUse) const;
    bool ValidAuthInfo() const;
    bool IsLegacyUse() const;
    // Empties the per-account folders of an account new on this computer, at
    // its first sign-in only.
    void InitUserSettingDir();

    QString getAutoLoginUserId() const { return FAutoLoginUserId; }
    int getAutoLogin() const { return FAutoLogin; }
    void setAutoLogin(int aValue) { FAutoLogin = aValue; }
    // A copy of the active account's record; none before sign-in.
    std::optional<TTalkClientInfo> getActiveTalkClientInfo() const;

    // ---- The active account (without one: getters give the default, setters do nothing) ----
    QString getTalkId() const;
    void setTalkId(const QString& aValue);
    QString getLastSTID() const;
    void setLastSTID(const QString& aValue);
    QString getServiceTicket() const;
    void setServiceTicket(const QString& aValue);
    QString getSessKey() const;
    void setSessKey(const QString& aValue);
    QString getUserId() const;
    void setUserId(const QString& aValue);
    QString getUserPw() const;
    void setUserPw(const QString& aValue);
    int getPubDev() const;
    void setPubDev(int aValue);
    int getLegacy() const;
    void SetLegacy(int aValue);
    int64_t getPrivateSyncNum() const;
    void setPrivateSyncNum(int64_t aValue);
    int64_t getCommonSyncNum() const;
    void setCommonSyncNum(int64_t aValue);
    QString getDomProfSyncDate() const;
    void setDomProfSyncDate(const QString& aValue);
    QString getDomStaSyncDate() const;
    void setDomStaSyncDate(const QString& aValue);
    QString getTalkHost() const;
    void setTalkHost(const QString& aValue);
    QString getEncFolderName() const;
    QString getTalkUserId() const;
    QDateTime getLastLoginDate() const;
    void setLastLoginDate(const QDateTime& aValue);
    // The chosen folder for received files, or the default one; a chosen
    // folder that no longer exists is forgotten (and the file saved).
    QString getUserFileStorePath();
    void setUserFileStorePath(const QString& aValue);
    // The active user id's domain in lower case.
    QString GetDomain() const;
    int getDomainPolicyInited() const;
    void setDomainPolicyInited(int aValue);
    // Bytes. A stored limit below 10 MiB counts as 30 MiB.
    int64_t getFileUploadLimit();
    // MiB.
    void setFileUploadLimit(int aValue);
    // A copy; null when there is none.
    nlohmann::ordered_json getPluginApps() const;
    void setPluginApps(const nlohmann::ordered_json& aValue);
    bool getUserInitializaed() const;
    void SetUserInitialized(bool aValue);

    // ---- Folders ----
    QString GetAppSettingPath() const; // <Library>/Pelko/Sondric/<folder>/
    QString GetDefaultProfilePicStorePath() const; // <Documents>/Pelko/Sondric/<folder>/Profile/
    QString GetProfThumbStorePath() const; // <Library>/Pelko/Sondric/<folder>/Thumbnail/, created

    // ---- Identity ----
    QString getUUID() const { return FUUID; }
    // FUUID := upper-case hex SHA-1 of the text.
    void setUUID(const QString& aText);
    // The device identity sent at sign-in.
    QString getHashedUUID(const QString& aUserId) const;

    // ---- REST ----
    // "talkid,stid,ticket,<UTC+9 now>" encrypted under the session key; new at
    // every call. Raises the crypto error without a session key.
    QString Authenticator() const;
    // The clock the Authenticator's time comes from; empty means the system
    // clock. Set it before other threads use the setting (tests fix the time).
    using TClock = std::function<std::chrono::system_clock::time_point()>;
    void SetClock(TClock aClock) { FClock = std::move(aClock); }
    // The seven REST headers, set on a connection or a REST client.
    void AddRestClientHeader(TCurlHttpClient& aHttp) const;
    void setRestClientHeader(TRestClient& aRestClient) const;
    // Request body: the serialised object encrypted under the session key.
    void getJsonMsgEncrypt(const nlohmann::ordered_json& aJsonMsg, QByteArray& aEncMsgByte) const;
    // The same bytes written into aStream from position 0, rewound afterwards.
    void getJsonToMsgEncStream(const nlohmann::ordered_json& aJsonMsg, QIODevice& aStream) const;
    // Reply: decrypted under the session key (crypto errors propagate) and
    // parsed; null when it is not a JSON object.
    nlohmann::ordered_json getJsonMsgDecrypt(const QByteArray& aMsg) const;
    // The same reply's plain text, left for the caller to read; the second
    // form streams it from aMsg's position into aPlain.
    QByteArray getMsgDecrypt(const QByteArray& aMsg) const;
    void getMsgDecrypt(QIODevice& aMsg, QIODevice& aPlain) const;

    QString FilePath() const { return FFilePath; }

private:
    using TRecord = std::pair<QString, std::unique_ptr<TTalkClientInfo>>; // list key, record

    void load();
    void store();
    void WriteFileAtomically(const QByteArray& aBytes) const;
    QString FileKey() const;
    TTalkClientInfo* FindRecord(const QString& aUserId) const;
    void AddRecord(const QString& aKey, std::unique_ptr<TTalkClientInfo> aRecord);
    QString AccountFolder(const QString& aBase, const QString& aSub) const;
    std::vector<std::pair<QString, QString>> RestHeaders() const;

    // Reads / changes one value of the active record under the lock.
    template <typename TValue, typename TGet> TValue ReadActive(TGet aGet, TValue aDefault) const;
    template <typename TSet> bool ChangeActive(TSet aSet);

    QString FFileVer = QStringLiteral("1");
    QString FAutoLoginUserId;
    int FAutoLogin = 0;
    QString FFilePath;
    bool FIsUpdating = false;
    std::vector<TRecord> FTalkClientList; // sorted by key, case-insensitive
    TTalkClientInfo* FActiveTalkClientInfo = nullptr;
    mutable TSimpleLocker FLock;
    QString FMacText;
    QString FUUID;
    QString FUserFileStoreDefaultPath;
    // The file on disk could not be read: it is kept as it is until a sign-in
    // writes the accounts again (and then set aside, not silently replaced).
    bool FKeepUnreadableFile = false;
    TClock FClock;
};
