#pragma once
// What the user publishes about themselves (the profile with its picture and
// thumbnail, the join broadcast, domain notices, a custom organisation chart
// and the presence) and the download of a contact's full-size picture.
//
// Threads: SendProfileUpdate, and the download and the chart's send that
// PrepareUserProfileDownload and PrepareOrgChartSend make ready, run on any
// thread while the session's settings store lives; they read it (under its
// lock) and the values copied on the main thread. PatchMyProfile's requests
// run on a worker of its own, which StopPatch ends. Everything else runs on
// the main thread.
#include "core/session/ProfileUpdate.h"
#include "core/session/SessionEndpoints.h"
#include "foundation/base/TalkTypes.h"
#include "foundation/thread/BackgroundTask.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

class TBuddy;
class TBuddyMgr;
class TClientHttpUploader;
class TClientMsgPubAgent;
class TDbMgr;
class TTalkClientSetting;
struct TSessionEvents;

// What the publisher needs of the session that owns it: its parts (null while
// the session has none), where it reaches the server, and the steps that
// follow a change of the own record.
class IProfilePublisherHost {
public:
    virtual ~IProfilePublisherHost() = default;

    virtual TTalkClientSetting* ClientSetting() const = 0;
    virtual TDbMgr* DBMgr() const = 0;
    virtual TBuddyMgr* BuddyMgr() const = 0;
    virtual TClientMsgPubAgent* MsgPubAgent() const = 0;
    virtual const TSessionEndpoints& Endpoints() const = 0;
    virtual QString Authenticator() const = 0; // any thread
    virtual QString DefaultProfilePicStorePath() const = 0;
    // 97 and 99 in the low byte of a result become the session's events; true when one did.
    virtual bool RaiseResultEvent(int aResult) = 0;
    // The own record changed: the sync parser's copy of the user's name follows.
    virtual void UpdateParserIdentity() = 0;
};

class TProfilePublisher {
public:
    // aEvents: the session's, raised when the own record changed.
    TProfilePublisher(IProfilePublisherHost& aHost, const TSessionEvents& aEvents);
    TProfilePublisher(const TProfilePublisher&) = delete;
    TProfilePublisher& operator=(const TProfilePublisher&) = delete;

    bool updateMyProfile(const QString& aUserName, const QString& aUserNic, const QString& aUserTel,
        const QString& aImageBase64, const QString& aImagePath, const QString& aOfficeTel,
        const QString& aOfficeExt);
    std::optional<TProfileUpdate> PrepareProfileUpdate(const QString& aUserName, const QString& aUserNic,
        const QString& aUserTel, const QString& aImageBase64, const QString& aImagePath,
        const QString& aOfficeTel, const QString& aOfficeExt) const;
    // Uploads and publishes; a set aAbort (when given) ends the uploads and
    // the request at once, as a failure.
    void SendProfileUpdate(TProfileUpdate& aUpdate, const std::atomic<bool>* aAbort = nullptr);
    bool ApplyProfileUpdate(const TProfileUpdate& aUpdate);
    int sendMyProfileForUpdate(const QString& aUserName, const QString& aUserNick, const QString& aUserImgUrl,
        const QString& aUserTel, const QString& aProfilePicUrl, int aProfilePicVer, int aProfileVer,
        const QString& aOfficeTel, const QString& aOfficeExt, const std::atomic<bool>* aAbort = nullptr);
    // Once per session, after the sync chain's third profile sync: a picture
    // stored before thumbnails existed gets one. The requests run on a worker.
    void PatchMyProfile();
    // Ends the patch's requests at once and joins its worker; its result is
    // dropped. At the end of every session, before its directory and store go.
    void StopPatch();
    void GWOrgChartUpdated(const QString& aUserName);
    // The join broadcast after a fresh sign-in.
    void broadCastMyBuddyInfo();
    bool doSendBroadCastMsg(const QString& aMsg);
    std::function<bool(const std::atomic<bool>* aAbort)> PrepareBroadCastMsg(const QString& aMsg) const;
    // Uploads the chart file (which is gone afterwards) and announces it as
    // version aOcVer; true when the server took both.
    using TSendOrgChart = std::function<bool(const QString& aOrgFilePath, const std::atomic<bool>* aStop)>;
    bool sendOrgChart(const QString& aOrgFilePath, int aOcVer);
    // The same made ready here, to run on any thread; it ends at once when
    // aStop reads true. Empty without a session.
    TSendOrgChart PrepareOrgChartSend(int aOcVer) const;
    bool downloadUserProfile(
        const QString& aTalkId, const QString& aPicUrl, int aPicVer, QString& aSavedFileName);
    std::function<bool(QString& aSavedFileName, const std::atomic<bool>* aStop)> PrepareUserProfileDownload(
        const QString& aTalkId, const QString& aPicUrl, int aPicVer);
    bool PublishMyState(TUserStateType aStatus);
    bool publishDeviceIdleStatus(EDevIdleStatus aStatus);
    // The file id of a profile picture (of a talk id) or of a chart (of a domain).
    static QString MakeMsgIDforProfilePicture(const QString& aText);

private:
    // Stores the own record and tells the interface it changed on this device.
    void StoreMyProfile(TBuddy& aMe);
    void uploadProfileImage(const QString& aImagePath, const QString& aOldThumbnailUrl, QString& aDetailUrl,
        QString& aThumbnailUrl, const QString& aBase64Img, const std::atomic<bool>* aAbort);
    QString UploadThumbNailImg(
        const QString& aBase64Img, const QString& aOldThumbnailUrl, const std::atomic<bool>* aAbort);
    static QString uploadOrgChart(
        TClientHttpUploader& aUploader, const QString& aFileId, const QString& aPath);
    // Posts a request on the talk host; null when no reply came. A set
    // aAbort (when given) ends the request early.
    nlohmann::ordered_json PostToTalkHost(const char* aPath, const nlohmann::ordered_json& aRequest,
        const std::atomic<bool>* aAbort = nullptr) const;

    IProfilePublisherHost& FHost;
    const TSessionEvents& FEvents;
    std::unique_ptr<TBackgroundTask> FPatch;
};
