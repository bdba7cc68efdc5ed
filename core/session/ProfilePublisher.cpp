// What the user publishes about themselves: the profile with its picture and
// thumbnail, the join broadcast after a fresh sign-in, domain notices, a
// custom organisation chart and the presence; and the download of a
// contact's full-size picture.
//
// All but the presence blocks its caller until the server answers: REST
// requests through the settings store's hooks, files through the synchronous
// loaders (one loader per transfer). What a window waits on is made ready here
// and sent on a worker of the window. The presence goes through the background
// publisher.
#include "core/session/ProfilePublisher.h"
#include "core/session/SessionEvents.h"

#include "comm/agent/AgentRestClient.h"
#include "comm/agent/TalkPaths.h"
#include "comm/files/ClientHttploader.h"
#include "comm/presence/BGReqAgent.h"
#include "comm/publish/ClientMsgPubAgent.h"
#include "core/buddy/BuddyMgr.h"
#include "core/store/DbMgr.h"
#include "foundation/base/Logger.h"
#include "foundation/client/ClientLib.h"
#include "foundation/client/ServerResult.h"
#include "foundation/crypto/PelkoCryptoFmx.h"
#include "foundation/jsonspec/TalkJsonSpec.h"
#include "foundation/platform/QtImgLib.h"
#include "foundation/settings/TalkClientSetting.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>

namespace {

constexpr char kDomainNoticePath[] = "/talkex/publicmsg";
constexpr char kUploadAuthPath[] = "/talkex/requpauth";
constexpr char kThumbnailAuthPath[] = "/talkex/requpproftnail";
constexpr char kDownloadAuthPath[] = "/talkex/reqdnauth";
constexpr char kDeviceStatePath[] = "/talkex/pcdevstatus";
// Profile pictures are sent at most this many pixels square.
constexpr int kProfilePicSize = 256;
constexpr int kProfilePicFileType = 2;
// Custom charts are addressed to the system account.
constexpr char kSystemTalkId[] = "0000";

// The reply's "result"; none without a reply or without a numeric result.
std::optional<int> ResultOf(const nlohmann::ordered_json& aReply)
{
    // The starting value does not reach a caller: when JsonResultExists finds no result the
    // function returns nullopt, so "no reply" stays distinct from any code the server sends.
    int code = srNoReply;
    return JsonResultExists(aReply, code) ? std::optional<int>(code) : std::nullopt;
}

// "http://<talk host>:<REST port><aPath>"
QString TalkHostUrl(const IProfilePublisherHost& aHost, const char* aPath)
{
    return QStringLiteral("http://%1:%2%3")
        .arg(aHost.ClientSetting()->getTalkHost())
        .arg(aHost.Endpoints().RestPort)
        .arg(QString::fromLatin1(aPath));
}

// Where a failed request to aPath is logged.
QString PostWhere(const char* aPath)
{
    return QStringLiteral("TTalkMgr.PostToTalkHost / ") + QString::fromLatin1(aPath);
}

// A loader with the session values and the authorisation URL of aAuthPath.
void PrepareLoader(TClientHttploader& aLoader, const IProfilePublisherHost& aHost, const char* aAuthPath)
{
    // The values are read from the store and the session at the moment of this call. The abort
    // flag and the download limits are not set here, so each caller adds its own before it starts
    // the transfer.
    const TTalkClientSetting& setting = *aHost.ClientSetting();
    aLoader.setTalkID(setting.getTalkId());
    aLoader.setSTID(setting.getLastSTID());
    aLoader.setAuthenticator(aHost.Authenticator());
    aLoader.setSessSecKey(setting.getSessKey());
    aLoader.setReqAuthUrl(TalkHostUrl(aHost, aAuthPath));
}

} // namespace

TProfilePublisher::TProfilePublisher(IProfilePublisherHost& aHost, const TSessionEvents& aEvents)
    : FHost(aHost)
    , FEvents(aEvents)
{
}

// ---------------------------------------------------------------------------
// Own profile

nlohmann::ordered_json TProfilePublisher::PostToTalkHost(
    const char* aPath, const nlohmann::ordered_json& aRequest, const std::atomic<bool>* aAbort) const
{
    // A window waits for each of these answers with its controls locked.
    return RequestWaitedOn(
        *FHost.ClientSetting(), TalkHostUrl(FHost, aPath), aRequest, aAbort, PostWhere(aPath));
}

// Runs the three steps one after another on the calling thread, with one TProfileUpdate carrying
// the state between them: the second writes Result and the new URLs into it, the third reads them.
// No abort flag is passed, so the caller cannot end the transfers early. A window that must stay
// responsive calls the steps itself and puts the middle one on a worker.
bool TProfilePublisher::updateMyProfile(const QString& aUserName, const QString& aUserNic,
    const QString& aUserTel, const QString& aImageBase64, const QString& aImagePath,
    const QString& aOfficeTel, const QString& aOfficeExt)
{
    std::optional<TProfileUpdate> update = PrepareProfileUpdate(
        aUserName, aUserNic, aUserTel, aImageBase64, aImagePath, aOfficeTel, aOfficeExt);
    if (!update)
        return false;
    SendProfileUpdate(*update);
    return ApplyProfileUpdate(*update);
}

// Copies what the sending step needs out of the own record, so that SendProfileUpdate does not
// touch the TBuddy. The result is empty when there is no own record. Nothing is changed here, so a
// prepared update may simply be dropped.
std::optional<TProfileUpdate> TProfilePublisher::PrepareProfileUpdate(const QString& aUserName,
    const QString& aUserNic, const QString& aUserTel, const QString& aImageBase64, const QString& aImagePath,
    const QString& aOfficeTel, const QString& aOfficeExt) const
{
    const TBuddy* me = FHost.BuddyMgr() ? FHost.BuddyMgr()->Buddy() : nullptr;
    if (!me)
        return std::nullopt;
    TProfileUpdate update;
    update.UserName = aUserName;
    update.UserNic = aUserNic;
    update.UserTel = aUserTel;
    update.ImageBase64 = aImageBase64;
    update.ImagePath = aImagePath;
    update.OfficeTel = aOfficeTel;
    update.OfficeExt = aOfficeExt;
    // The picture is compared by its base64 text, not by its path. A different aImagePath with the
    // same text counts as no change, and nothing is uploaded from it.
    update.PictureChanged = aImageBase64 != me->PicBase64Img();
    update.Unchanged = !update.PictureChanged && aUserName == me->getUserName()
        && aUserNic == me->UserNicName() && aUserTel == me->UserTel() && aOfficeTel == me->OfficeTel()
        && aOfficeExt == me->OfficeExt();
    // The current URLs and versions are the starting values because the profile is published
    // whole. A change of the phone number alone sends the old picture URLs again, together with
    // the new number.
    update.ThumbnailUrl = me->ProfilePicThumbnailUrl();
    update.DetailUrl = me->ProfilePicUrl();
    update.ProfilePicVer = me->ProfilePicVer();
    update.ProfileVer = me->ProfileVer();
    return update;
}

void TProfilePublisher::SendProfileUpdate(TProfileUpdate& aUpdate, const std::atomic<bool>* aAbort)
{
    // Result starts out as srNoReply, so it has to be set here for a caller that reads it after
    // the sending step. No request is made.
    if (aUpdate.Unchanged) {
        aUpdate.Result = srOk;
        return;
    }
    if (aUpdate.PictureChanged) {
        // Locals are needed here. uploadProfileImage takes the old thumbnail URL by reference and
        // clears its output parameters first, so passing aUpdate.ThumbnailUrl as both would empty
        // the old URL before it is used. They also leave the update's URLs as they were when an
        // upload fails.
        QString detailUrl;
        QString thumbnailUrl;
        uploadProfileImage(
            aUpdate.ImagePath, aUpdate.ThumbnailUrl, detailUrl, thumbnailUrl, aUpdate.ImageBase64, aAbort);
        detailUrl = detailUrl.trimmed();
        // Both uploads have to succeed: a picture that arrived without its thumbnail is treated as
        // a failure too, and the profile is not published.
        if (detailUrl.isEmpty() || thumbnailUrl.isEmpty()) {
            AddLog(lolError,
                QStringLiteral(
                    "TTalkMgr.updateMyProfile / uploading failure / DetailUrl : %1, ThumbnailUrl : %2")
                    .arg(detailUrl, thumbnailUrl));
            aUpdate.Result = srNoReply;
            // Sets this case apart from a publish request that got no reply, which has the same
            // Result. ApplyProfileUpdate raises no result event for it.
            aUpdate.UploadFailed = true;
            return;
        }
        aUpdate.DetailUrl = detailUrl;
        aUpdate.ThumbnailUrl = thumbnailUrl;
        // The picture version rises with a new picture alone, while the profile version sent below
        // rises with each change. From picture 4 and profile 9, a new picture is sent as 5 and 10,
        // a new name as 4 and 10.
        ++aUpdate.ProfilePicVer;
    }
    aUpdate.Result = sendMyProfileForUpdate(aUpdate.UserName, aUpdate.UserNic, aUpdate.ThumbnailUrl,
        aUpdate.UserTel, aUpdate.DetailUrl, aUpdate.ProfilePicVer, aUpdate.ProfileVer + 1, aUpdate.OfficeTel,
        aUpdate.OfficeExt, aAbort);
}

bool TProfilePublisher::ApplyProfileUpdate(const TProfileUpdate& aUpdate)
{
    // The record is fetched again, not carried over from the preparation, because the session may
    // have lost it while the request was running.
    TBuddy* me = FHost.BuddyMgr() ? FHost.BuddyMgr()->Buddy() : nullptr;
    if (!me)
        return false;
    if (aUpdate.Unchanged)
        return true;
    if (aUpdate.Result != srOk) {
        // A refused or unanswered publish is offered to the session, which may turn the result
        // into an event of its own. The own record stays untouched in both failure cases.
        if (!aUpdate.UploadFailed)
            FHost.RaiseResultEvent(aUpdate.Result);
        return false;
    }

    FHost.BuddyMgr()->setMyUserName(aUpdate.UserName);
    me->setUserNicName(aUpdate.UserNic);
    me->setUserTel(aUpdate.UserTel);
    // The update still holds the old ProfileVer, since SendProfileUpdate passed ProfileVer + 1
    // without storing it. The record therefore advances its own counter here, and this has to stay
    // in step with the number that was sent.
    me->doProfileVerInc();
    // Without a new picture the picture's fields and its version stay as they are, matching the
    // version the sending step put in the request.
    if (aUpdate.PictureChanged) {
        me->setProfilePicThumbnailUrl(aUpdate.ThumbnailUrl);
        me->SetPicBase64Img(aUpdate.ImageBase64);
        me->setProfilePicUrl(aUpdate.DetailUrl);
        me->doProfilePicVerInc();
    }
    me->setOfficeTel(aUpdate.OfficeTel);
    me->setOfficeExt(aUpdate.OfficeExt);
    // Comes after all the setters, because the stored row and the event are both made from the
    // record as it stands now.
    StoreMyProfile(*me);
    return true;
}

int TProfilePublisher::sendMyProfileForUpdate(const QString& aUserName, const QString& aUserNick,
    const QString& aUserImgUrl, const QString& aUserTel, const QString& aProfilePicUrl, int aProfilePicVer,
    int aProfileVer, const QString& aOfficeTel, const QString& aOfficeExt, const std::atomic<bool>* aAbort)
{
    const nlohmann::ordered_json profile
        = TTalkJsonSpec::MakeProfile(aUserName, aUserNick, aUserImgUrl, FHost.ClientSetting()->getUserId(),
            aUserTel, aProfilePicUrl, aProfilePicVer, aProfileVer, aOfficeTel, aOfficeExt);
    // The request's outcome is folded into one int: the server's code, or srNoReply when there was
    // no usable answer. Callers can then test for srOk alone. Nothing local changes here, so the
    // caller must update the own record itself once this returns srOk.
    const std::optional<int> result = ResultOf(PostToTalkHost(talkpath::kPublishProfile,
        TTalkJsonSpec::MakeProfileUpdate(FHost.ClientSetting()->getTalkId(), profile), aAbort));
    if (!result) {
        AddLog(lolWarn, "Profile Publish failed. no reply");
        return srNoReply;
    }
    if (*result != srOk)
        AddLog(lolWarn, QStringLiteral("Profile Publish failed. ret_code=%1").arg(*result));
    return *result;
}

void TProfilePublisher::StoreMyProfile(TBuddy& aMe)
{
    if (FHost.DBMgr())
        FHost.DBMgr()->addBuddy(aMe.ToRow());
    // The message-sync worker names the user from its own copy.
    FHost.UpdateParserIdentity();
    // The true marks a change made on this device. TPushDispatcher raises the same event with
    // false for profiles that come in through the buddy directory.
    if (FEvents.OnBuddyProfile)
        FEvents.OnBuddyProfile(&aMe, true);
}

void TProfilePublisher::PatchMyProfile()
{
    // Pictures set before thumbnails existed have no thumbnail URL.
    TBuddy* me = FHost.BuddyMgr() ? FHost.BuddyMgr()->Buddy() : nullptr;
    // The test for the record comes first, since the others read it. Busy keeps a second call from
    // starting a task while the first one's requests still run.
    if (!me || me->PicBase64Img().isEmpty() || !me->ProfilePicThumbnailUrl().isEmpty()
        || TBuddyMgr::IsDefaultProfThumImg(me->PicBase64Img()) || (FPatch && FPatch->Busy()))
        return;
    // The upload and the publish wait on the server: they go on a worker with
    // the record's values as they are now, and the record takes the result here.
    std::optional<TProfileUpdate> patch = PrepareProfileUpdate(me->getUserName(), me->UserNicName(),
        me->UserTel(), me->PicBase64Img(), QString(), me->OfficeTel(), me->OfficeExt());
    if (!patch)
        return;
    // These are the record's own values, so PrepareProfileUpdate has marked the update Unchanged
    // and SendProfileUpdate would return without sending. That is why the worker uploads and
    // publishes by itself. The shared pointer lets both functions below use the same object: the
    // first fills it, the second reads it.
    auto update = std::make_shared<TProfileUpdate>(std::move(*patch));
    if (!FPatch)
        FPatch = std::make_unique<TBackgroundTask>();
    // The flag belongs to the task object, so this pointer is good as long as FPatch holds that
    // task. The worker hands it to both the upload and the request, which lets StopPatch cut short
    // whichever is running.
    const std::atomic<bool>* abort = &FPatch->AbortFlag();
    FPatch->Start(
        [this, update, abort] {
            update->ThumbnailUrl = UploadThumbNailImg(update->ImageBase64, QString(), abort);
            // The empty URL is the failure mark: the finishing function returns on it before it
            // looks at Result.
            if (update->ThumbnailUrl.isEmpty())
                return;
            // The versions are raised in the arguments and the update keeps the old ones; the
            // record is advanced separately once the server has agreed. DetailUrl is the one the
            // record already had, because the full-size picture is not uploaded again.
            update->Result = sendMyProfileForUpdate(update->UserName, update->UserNic, update->ThumbnailUrl,
                update->UserTel, update->DetailUrl, update->ProfilePicVer + 1, update->ProfileVer + 1,
                update->OfficeTel, update->OfficeExt, abort);
        },
        [this, update] {
            // The record may have gone while the worker was waiting, so it is looked up again
            // instead of being captured.
            TBuddy* own = FHost.BuddyMgr() ? FHost.BuddyMgr()->Buddy() : nullptr;
            if (update->ThumbnailUrl.isEmpty() || !own)
                return;
            AddLog(lolError, "TTalkMgr.PatchMyProfile / ThumbnailUrl : " + update->ThumbnailUrl);
            if (update->Result != srOk) {
                AddLog(lolWarn,
                    QStringLiteral("TTalkMgr.PatchMyProfile / sendMyProfileForUpdate error / retcode : %1")
                        .arg(update->Result));
                return;
            }
            // The thumbnail URL and the two counters are all that is written back. The names and
            // numbers copied at the start are left out, so an edit the user made in the meantime
            // is not overwritten.
            own->doProfileVerInc();
            own->setProfilePicThumbnailUrl(update->ThumbnailUrl);
            own->doProfilePicVerInc();
            StoreMyProfile(*own);
            AddLog(lolSysInfo, "TTalkMgr.PatchMyProfile / success");
        });
}

void TProfilePublisher::StopPatch()
{
    // Destroying the task is what stops it. A later PatchMyProfile finds FPatch empty and makes a
    // new one.
    FPatch.reset();
}

void TProfilePublisher::uploadProfileImage(const QString& aImagePath, const QString& aOldThumbnailUrl,
    QString& aDetailUrl, QString& aThumbnailUrl, const QString& aBase64Img, const std::atomic<bool>* aAbort)
{
    // Cleared before anything can fail, because empty strings are how the caller recognises a
    // failure. An early return therefore cannot leave it looking at old URLs.
    aDetailUrl.clear();
    aThumbnailUrl.clear();
    const QString resized = TQtImgLib::ImgFileResize(aImagePath, kProfilePicSize);
    if (resized.isEmpty())
        return;
    {
        // The braces end this loader's life before the thumbnail upload makes its own and before
        // the resized copy is removed.
        TClientHttpUploader uploader;
        PrepareLoader(uploader, FHost, kUploadAuthPath);
        uploader.setAbortFlag(aAbort);
        aDetailUrl = uploader.SyncUpload(
            MakeMsgIDforProfilePicture(FHost.ClientSetting()->getTalkId()), resized, kProfilePicFileType);
    }
    // The thumbnail is made from the base64 text, not from the resized file, and is sent once the
    // picture itself has arrived. If it fails, aDetailUrl is filled and aThumbnailUrl is empty.
    if (!aDetailUrl.isEmpty())
        aThumbnailUrl = UploadThumbNailImg(aBase64Img, aOldThumbnailUrl, aAbort);
    // Reached after a failed upload as well, so the resized copy is not left behind.
    QFile::remove(resized);
    if (aDetailUrl.isEmpty())
        AddLog(lolError, "SyncUpload Failure");
}

QString TProfilePublisher::UploadThumbNailImg(
    const QString& aBase64Img, const QString& aOldThumbnailUrl, const std::atomic<bool>* aAbort)
{
    // An exception ends as an empty URL, the same failure mark as an unreadable picture. This
    // matters for the patch's worker, where it would otherwise leave the task's function.
    try {
        QByteArray bytes = TQtImgLib::Base64ToImageStream(aBase64Img);
        if (bytes.isEmpty())
            return QString();
        // QBuffer works on the array it is given and makes no copy, so bytes must live longer than
        // the stream and the upload that reads it.
        QBuffer stream(&bytes);
        stream.open(QIODevice::ReadOnly);
        TClientHttpUploader uploader;
        PrepareLoader(uploader, FHost, kThumbnailAuthPath);
        uploader.setAbortFlag(aAbort);
        return uploader.SyncThumbnailUpload(
            MakeMsgIDforProfilePicture(FHost.ClientSetting()->getTalkId()), aOldThumbnailUrl, stream);
    } catch (const std::exception& e) {
        AddLog(lolWarn, "TTalkMgr.UploadThumbNailImg / Exception : " + QString::fromUtf8(e.what()));
        return QString();
    }
}

void TProfilePublisher::GWOrgChartUpdated(const QString& aUserName)
{
    // Only the name comes from the caller. The other values are the record's own, so the picture
    // compares as unchanged and the empty path is not used. If the name is the same too, no
    // request is made. Otherwise this blocks until the server answers.
    if (TBuddy* me = FHost.BuddyMgr() ? FHost.BuddyMgr()->Buddy() : nullptr)
        updateMyProfile(aUserName, me->UserNicName(), me->UserTel(), me->PicBase64Img(), QString(),
            me->OfficeTel(), me->OfficeExt());
}

// ---------------------------------------------------------------------------
// Contacts' pictures

bool TProfilePublisher::downloadUserProfile(
    const QString& aTalkId, const QString& aPicUrl, int aPicVer, QString& aSavedFileName)
{
    // Prepares and runs on the spot. The null stop flag means that the caller waits until the
    // transfer ends by itself or reaches its limits.
    return PrepareUserProfileDownload(aTalkId, aPicUrl, aPicVer)(aSavedFileName, nullptr);
}

std::function<bool(QString& aSavedFileName, const std::atomic<bool>* aStop)>
TProfilePublisher::PrepareUserProfileDownload(const QString& aTalkId, const QString& aPicUrl, int aPicVer)
{
    const QString folder = FHost.DefaultProfilePicStorePath();
    QDir().mkpath(folder);
    const QString target
        = QDir(folder).filePath(FHost.ClientSetting()->getTalkId() + u'_' + QString::number(aPicVer));
    // std::function needs captures that can be copied, hence the shared pointer. The loader gets
    // its session values here, before the function is handed to a worker.
    auto downloader = std::make_shared<TClientHttpDownloader>();
    PrepareLoader(*downloader, FHost, kDownloadAuthPath);
    // A contact's picture is bounded like the thumbnails, whatever its owner announces.
    downloader->setDownloadLimits(
        TProfThumbNailDownloader::kMaxPictureBytes, TProfThumbNailDownloader::kTimeLimitMs);
    const QString msgId = MakeMsgIDforProfilePicture(aTalkId);
    // The publisher itself is not captured: the function works on the prepared loader and on
    // copies of the strings. The stop flag arrives with the call, since it belongs to whoever runs
    // it.
    return [downloader, aTalkId, aPicUrl, target, msgId](
               QString& aSavedFileName, const std::atomic<bool>* aStop) {
        downloader->setAbortFlag(aStop);
        QString serverName;
        const bool ok = downloader->SyncDownload(aTalkId, msgId, aPicUrl, target, serverName);
        // aSavedFileName is written in this branch alone, so after a failed download it still
        // holds what the caller put there.
        if (ok && QFileInfo::exists(target)) {
            // Only the base name of the server's choice: the file stays in the folder.
            const QString name = QFileInfo(serverName).fileName();
            // A server name of "a/b/pic.png" is saved as "pic.png". "x/" leaves an empty name and
            // "a/.." leaves "..", neither of which can name a file, so the download keeps its
            // working name.
            if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
                aSavedFileName = target;
            } else {
                aSavedFileName = QDir(QFileInfo(target).absolutePath()).filePath(name);
                // QFile::rename does not replace an existing file, so a picture saved earlier
                // under this name has to go first.
                QFile::remove(aSavedFileName);
                QFile::rename(target, aSavedFileName);
            }
        }
        return ok;
    };
}

// ---------------------------------------------------------------------------
// Broadcasts

void TProfilePublisher::broadCastMyBuddyInfo()
{
    TBuddy* me = FHost.BuddyMgr() ? FHost.BuddyMgr()->Buddy() : nullptr;
    if (!me || !FHost.MsgPubAgent())
        return;
    const QString talkId = FHost.ClientSetting()->getTalkId();
    // The user id and the phone number are handed over as SHA-256 hashes, each with the talk id
    // appended. The same number therefore gives a different hash for a different talk id.
    const auto msg = TTalkJsonSpec::MakeJoinBroadCastMsg(talkId, QStringLiteral("*"),
        FHost.ClientSetting()->getLastSTID(),
        TPelkoCryptoFmx::SHA256_hashbase64url(FHost.ClientSetting()->getUserId() + talkId),
        TPelkoCryptoFmx::SHA256_hashbase64url(me->UserTel() + talkId), QString());
    if (msg)
        FHost.MsgPubAgent()->RequestMsg(std::make_unique<TMsgPubAgtReqData>(
            *msg, QString(), FHost.ClientSetting()->getSessKey(), QString()));
}

bool TProfilePublisher::doSendBroadCastMsg(const QString& aMsg)
{
    // A blank text yields an empty function, and calling an empty std::function throws, so it is
    // tested first.
    const auto send = PrepareBroadCastMsg(aMsg);
    return send && send(nullptr);
}

std::function<bool(const std::atomic<bool>* aAbort)> TProfilePublisher::PrepareBroadCastMsg(
    const QString& aMsg) const
{
    if (aMsg.trimmed().isEmpty())
        return {};
    const TBuddy* me = FHost.BuddyMgr() ? FHost.BuddyMgr()->Buddy() : nullptr;
    nlohmann::ordered_json msg = TTalkJsonSpec::MakeBroadCastMsg(FHost.ClientSetting()->getTalkId(),
        FHost.ClientSetting()->getUserId(), me ? me->getUserName() : QString(),
        FHost.ClientSetting()->getLastSTID(), aMsg);
    // The body is encrypted before the message is captured, so what is left for the worker is to
    // post it.
    EncryptJsonBodyField(msg, QString());
    // Unlike the picture download and the chart's send, this function captures the publisher and
    // posts through it. The publisher has to outlive every copy of it.
    return [this, msg = std::move(msg)](const std::atomic<bool>* aAbort) {
        const std::optional<int> result = ResultOf(PostToTalkHost(kDomainNoticePath, msg, aAbort));
        if (!result)
            AddLog(lolWarn, "TTalkMgr.doSendBroadCastMsg / no reply");
        // An empty optional is not equal to srOk, so a missing reply gives false just like a
        // refusal.
        return result == srOk;
    };
}

// ---------------------------------------------------------------------------
// Custom organisation chart

bool TProfilePublisher::sendOrgChart(const QString& aOrgFilePath, int aOcVer)
{
    const TSendOrgChart send = PrepareOrgChartSend(aOcVer);
    return send && send(aOrgFilePath, nullptr);
}

TProfilePublisher::TSendOrgChart TProfilePublisher::PrepareOrgChartSend(int aOcVer) const
{
    const TTalkClientSetting* setting = FHost.ClientSetting();
    if (!setting)
        return {};
    const TBuddy* me = FHost.BuddyMgr() ? FHost.BuddyMgr()->Buddy() : nullptr;
    auto uploader = std::make_shared<TClientHttpUploader>();
    PrepareLoader(*uploader, FHost, kUploadAuthPath);
    const QString userId = setting->getUserId();
    const QString fileId = MakeMsgIDforProfilePicture(getDomainByUserID(userId));
    // The session's strings are copied, but the settings store is captured as a pointer and used
    // again for the request. The store must therefore live until the function has finished.
    return [setting, uploader, fileId, aOcVer, userId, talkId = setting->getTalkId(),
               userName = me ? me->getUserName() : QString(), stid = setting->getLastSTID(),
               publishUrl = TalkHostUrl(FHost, talkpath::kPublishMsg)](
               const QString& aOrgFilePath, const std::atomic<bool>* aStop) {
        const QFileInfo file(aOrgFilePath);
        if (!file.exists()) {
            AddLog(lolWarn, "File Not Exist");
            return false;
        }
        // The size has to be taken before the upload, because uploadOrgChart removes the file and
        // the announcement below still needs it. An empty file is turned down before the upload
        // and stays on the disk.
        const qint64 size = file.size();
        if (size <= 0) {
            AddLog(lolError, "TTalkMgr.sendOrgChart / ErrorMsg : empty file " + aOrgFilePath);
            return false;
        }
        uploader->setAbortFlag(aStop);
        const QString fileName = file.fileName();
        // From here on the chart file is gone, whether the upload succeeded or not. A failure
        // further down means the caller has to write the file again before it retries.
        const QString fileUrl = uploadOrgChart(*uploader, fileId, aOrgFilePath);
        if (fileUrl.isEmpty())
            return false;
        const auto msg = TTalkJsonSpec::MakeOrgChartSendRequest(fileId, talkId, userId, userName,
            QString::fromLatin1(kSystemTalkId), tbdtBIN, fileName, stid, fileName, size, fileUrl, aOcVer);
        if (!msg)
            return false;
        const std::optional<int> result
            = ResultOf(RequestWaitedOn(*setting, publishUrl, *msg, aStop, PostWhere(talkpath::kPublishMsg)));
        if (!result)
            AddLog(lolWarn, "TTalkMgr.sendOrgChart / no reply");
        else if (*result != srOk)
            AddLog(lolWarn, QStringLiteral("TTalkMgr.sendOrgChart / result : %1").arg(*result));
        return result == srOk;
    };
}

QString TProfilePublisher::uploadOrgChart(
    TClientHttpUploader& aUploader, const QString& aFileId, const QString& aPath)
{
    if (!QFileInfo::exists(aPath))
        return QString();
    const QString fileUrl = aUploader.SyncUpload(aFileId, aPath, TClientHttpUploader::kOrgChartFileType);
    // Removed before the result is looked at, so that a failed upload does not leave the chart
    // behind either.
    QFile::remove(aPath);
    if (fileUrl.isEmpty())
        AddLog(lolError, "SyncUpload Failure");
    return fileUrl;
}

// ---------------------------------------------------------------------------
// Presence

bool TProfilePublisher::PublishMyState(TUserStateType aStatus)
{
    TBuddy* me = FHost.BuddyMgr() ? FHost.BuddyMgr()->Buddy() : nullptr;
    if (!me)
        return false;
    // The request is queued and its answer is not waited for. The own record, the store and the
    // interface take the new state below, whether or not the server has received it yet.
    TBGReqAgentIntf::PushData(std::make_unique<TBGReqUserStateData>(*FHost.ClientSetting(),
        FHost.Endpoints().RestPort, QString::fromLatin1(talkpath::kPublishProfile),
        FHost.ClientSetting()->getTalkId(), int(aStatus)));
    // Must come before ToRow, so that the stored row carries the new state.
    me->setUserState(aStatus);
    if (FHost.DBMgr())
        FHost.DBMgr()->updateBuddyState(me->ToRow());
    if (FEvents.OnBuddyState)
        FEvents.OnBuddyState(me);
    return true;
}

bool TProfilePublisher::publishDeviceIdleStatus(EDevIdleStatus aStatus)
{
    if (!FHost.BuddyMgr() || !FHost.BuddyMgr()->Buddy())
        return false;
    // disIdle is sent as 1 and any other status as 0. Nothing is kept locally, and the address is
    // the talk user id, not the talk id used for the presence.
    TBGReqAgentIntf::PushData(std::make_unique<TBGReqDevIdleData>(*FHost.ClientSetting(),
        FHost.Endpoints().RestPort, QString::fromLatin1(kDeviceStatePath),
        FHost.ClientSetting()->getTalkUserId(), aStatus == disIdle ? 1 : 0));
    return true;
}

QString TProfilePublisher::MakeMsgIDforProfilePicture(const QString& aText)
{
    // The id depends on the text alone, so one talk id or domain gives the same id each time:
    // "1234" becomes "MTIzNA==" and "example.com" becomes "ZXhhbXBsZS5jb20=".
    return QString::fromLatin1(aText.toUtf8().toBase64());
}
