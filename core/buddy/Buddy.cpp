/*
 * Holds one contact: identity, profile text, presence and pictures. Data comes in as profile JSON
 * through parseProfileJson, which accepts only newer versions, or as a stored row through
 * AssignRow, which does not compare versions. The thumbnail is kept as Base64 text and decoded
 * into FPicBitmap when first needed, while the larger picture is a file found through a side file
 * named after the picture version. The drawing methods start from GetPicBitmap and add state icons
 * and the EE badge. FPictures may be null; its images and downloads are then left out.
 */
#include "core/buddy/Buddy.h"

#include "core/buddy/BuddyPictureSet.h"
#include "core/buddy/BuddyPictures.h"
#include "foundation/base/Logger.h"
#include "foundation/base/SyncIni.h"
#include "foundation/client/ClientLib.h"
#include "foundation/client/LocalFileName.h"
#include "foundation/platform/QtImgLib.h"

#include <QFile>

namespace {

using Json = nlohmann::ordered_json;

constexpr int kThumbnailSize = 58;
constexpr int kEEBadgeOffset = 2;

// A missing key and a value of another type both give nothing, while an empty string counts as
// present; callers use the difference to keep or clear a field.
std::optional<QString> ProfileTextOf(const Json& aJson, const char* aKey)
{
    const auto found = aJson.find(aKey);
    if (found == aJson.end() || !found->is_string())
        return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

std::optional<int> NumberOf(const Json& aJson, const char* aKey)
{
    const auto found = aJson.find(aKey);
    if (found == aJson.end() || !found->is_number())
        return std::nullopt;
    return found->get<int>();
}

bool IsSystemTalkId(const QString& aTalkId)
{
    return aTalkId == u"0000" || aTalkId == u"0001" || aTalkId == u"0002" || aTalkId == u"0003";
}

} // namespace

TBuddy::TBuddy(const TBuddyPictureSet* aPictures)
    : FPictures(aPictures)
{
}

void TBuddy::setTalkId(const QString& aValue)
{
    if (aValue == FTalkId)
        return;
    FTalkId = aValue;
    if (IsSystemTalkId(aValue))
        FIsBot = true;
}

QString TBuddy::getUserName() const
{
    return FUserName.trimmed().isEmpty() ? FUserId : FUserName;
}

// Needs FUserId to be set already, since a blank name is replaced by it at once; AssignRow
// therefore fills the user id first.
void TBuddy::setUserName(const QString& aValue)
{
    FUserName = aValue.trimmed().isEmpty() ? FUserId : aValue;
}

QString TBuddy::getTalkUserId() const
{
    return FTalkId + u'#' + FUserId;
}

QString TBuddy::UserPosName() const
{
    return FOfficePos.trimmed().isEmpty() ? getUserName() : FOfficePos + u' ' + getUserName();
}

// Takes over a profile only when its pver is above FProfileVer: holding 5, a profile with 5 or
// without a pver changes no field and gives false. aIsPicUpdated is written only once the JSON
// proved to be an object, so read it only after true.
bool TBuddy::parseProfileJson(const Json* aProfileJson, bool& aIsPicUpdated)
{
    if (!aProfileJson || !aProfileJson->is_object())
        return false;
    aIsPicUpdated = false;
    const Json& profile = *aProfileJson;
    const std::optional<int> version = NumberOf(profile, "pver");
    if (!version || *version <= FProfileVer)
        return false;

    // A name present but blank is kept: getUserName then shows the user id.
    if (const auto name = ProfileTextOf(profile, "pname"))
        FUserName = *name;
    // Nickname, phone and both picture addresses are emptied when their key is missing; name, user
    // id and the office numbers keep their old value.
    FUserNicName = ProfileTextOf(profile, "pnicname").value_or(QString());
    if (const auto userId = ProfileTextOf(profile, "userid"))
        FUserId = *userId;
    FUserTel = ProfileTextOf(profile, "telno").value_or(QString());
    FProfilePicThumbnailUrl = ProfileTextOf(profile, "ptnail").value_or(QString());
    FProfileVer = *version;
    if (const auto picVersion = NumberOf(profile, "ppicver"); picVersion && *picVersion > FProfilePicVer) {
        FProfilePicVer = *picVersion;
        aIsPicUpdated = true;
    }
    FProfilePicUrl = ProfileTextOf(profile, "ppicurl").value_or(QString());
    if (const auto office = profile.find("poffice"); office != profile.end() && office->is_object()) {
        if (const auto tel = ProfileTextOf(*office, "tel"))
            FOfficeTel = *tel;
        if (const auto ext = ProfileTextOf(*office, "ext"))
            FOfficeExt = *ext;
    }
    return true;
}

// Packs fields that have no column of their own in TBuddyRow into one JSON text. Enums are stored
// as their numbers, so renumbering them would change the meaning of saved rows.
QString TBuddy::getAdditionalJsonString() const
{
    Json json;
    json["pver"] = FProfileVer;
    json["ppicver"] = FProfilePicVer;
    json["ppicurl"] = FProfilePicUrl.toStdString();
    json["ptnail"] = FProfilePicThumbnailUrl.toStdString();
    json["fstate"] = int(FUserState);
    json["ftype"] = int(FFriendType);
    json["fdevicestate"] = int(FDeviceState);
    json["poffice"] = { { "tel", FOfficeTel.toStdString() }, { "ext", FOfficeExt.toStdString() } };
    return JsonToRawByteString(json);
}

// Restores saved values without comparing versions, unlike parseProfileJson. A key that is missing
// or of another type leaves its field as it was, and text that is blank or holds no JSON object
// changes nothing.
void TBuddy::setAdditionalJsonString(const QString& aJsonStr)
{
    if (aJsonStr.trimmed().isEmpty())
        return;
    const Json json = ParseOutsideJson(aJsonStr.toUtf8(), "profile");
    if (!json.is_object())
        return;
    if (const auto value = NumberOf(json, "pver"))
        FProfileVer = *value;
    if (const auto value = NumberOf(json, "ppicver"))
        FProfilePicVer = *value;
    if (const auto value = ProfileTextOf(json, "ptnail"))
        FProfilePicThumbnailUrl = *value;
    if (const auto value = ProfileTextOf(json, "ppicurl"))
        FProfilePicUrl = *value;
    if (const auto value = NumberOf(json, "fstate"))
        FUserState = TUserStateType(*value);
    if (const auto value = NumberOf(json, "ftype"))
        FFriendType = TFriendType(*value);
    if (const auto value = NumberOf(json, "fdevicestate"))
        FDeviceState = TDeviceState(*value);
    if (const auto office = json.find("poffice"); office != json.end() && office->is_object()) {
        if (const auto tel = ProfileTextOf(*office, "tel"))
            FOfficeTel = *tel;
        if (const auto ext = ProfileTextOf(*office, "ext"))
            FOfficeExt = *ext;
    }
}

TBuddyRow TBuddy::ToRow() const
{
    TBuddyRow row;
    row.TalkId = FTalkId;
    row.UserId = FUserId;
    row.UserName = FUserName;
    row.UserNicName = FUserNicName;
    row.UserTel = FUserTel;
    row.AdditionalInfo = getAdditionalJsonString();
    row.PicBase64Img = FPicBase64Img;
    row.ThumbNailPicVer = FThumbNailPicVer;
    return row;
}

void TBuddy::AssignRow(const TBuddyRow& aRow)
{
    setTalkId(aRow.TalkId);
    FUserId = aRow.UserId;
    setUserName(aRow.UserName);
    FUserNicName = aRow.UserNicName;
    FUserTel = aRow.UserTel;
    SetPicBase64Img(aRow.PicBase64Img);
    FThumbNailPicVer = aRow.ThumbNailPicVer;
    setAdditionalJsonString(aRow.AdditionalInfo);
}

// Keeps the text and leaves decoding to DecodePendingPicture. Empty input puts the default
// picture's text in place and cancels a waiting decode, so the default is not queued as the
// contact's own picture.
void TBuddy::SetPicBase64Img(const QString& aValue)
{
    if (aValue.isEmpty()) {
        FPicBase64Img = TBuddyPictures::DefaultPictureBase64();
        FPendingPic.reset();
        return;
    }
    FPicBase64Img = aValue;
    FPendingPic = aValue;
}

// Only a higher version replaces the thumbnail: holding 4, a download of 4 or 3 is refused and one
// of 5 is stored. Downloads that finish out of order thus cannot bring an older picture back.
bool TBuddy::UpdatePicThumbnail(int aDnPicVer, const QString& aPicBase64)
{
    if (FThumbNailPicVer >= aDnPicVer)
        return false;
    SetPicBase64Img(aPicBase64);
    FThumbNailPicVer = aDnPicVer;
    return true;
}

// Decoding waits until the picture is drawn: a directory of thousands of
// contacts loads without decoding pictures nobody looks at.
void TBuddy::DecodePendingPicture()
{
    if (!FPendingPic)
        return;
    // Emptied before decoding, so text that is no picture is tried and logged once, not on every
    // drawing.
    const QString text = *std::exchange(FPendingPic, std::nullopt);
    QImage decoded;
    if (!decoded.loadFromData(TQtImgLib::Base64ToImageStream(text))) {
        AddLog(lolError, QStringLiteral("TTalkUser.SetPicBase64Img Exception : not a picture"));
        return;
    }
    if (decoded.size() != QSize(kThumbnailSize, kThumbnailSize))
        decoded
            = decoded.scaled(kThumbnailSize, kThumbnailSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (FPictures)
        TQtImgLib::ImgCutByMask(decoded, FPictures->RoundMaskBitmap58());
    TPelkoPngBitmap::AssignToPng(FPicBitmap, decoded);
}

// Gives the own picture, else the shared default, else null without FPictures. The pointer leads
// into this object or is borrowed from FPictures, so the caller must not free it.
const QImage* TBuddy::GetPicBitmap()
{
    DecodePendingPicture();
    if (!FPicBitmap.isNull())
        return &FPicBitmap;
    return FPictures ? &FPictures->PicDefBitmap() : nullptr;
}

bool TBuddy::HasOwnPicture()
{
    DecodePendingPicture();
    return !FPicBitmap.isNull();
}

// Draws in layers: the picture scaled to aImgSize, then the state, then the EE badge, which the
// offline mask therefore does not cover. Without any picture the bitmap passed in is the base, and
// a null one ends the work.
void TBuddy::getBuddyPicBitmap(QImage& aBitmap, int aImgSize, bool aShowState, int aStateSize,
    bool aIsEEImgOverlay, bool aIsMaskCircle36)
{
    if (const QImage* picture = GetPicBitmap())
        TPelkoPngBitmap::AssignToPng(aBitmap, *picture);
    if (aBitmap.isNull())
        return;
    aBitmap = aBitmap.scaled(aImgSize, aImgSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

    if (aShowState && FPictures) {
        const QImage& mask = FPictures->MaskForSize(aImgSize, aIsMaskCircle36);
        const QImage* icon = nullptr;
        // An offline device outranks the user state, so an away user who is offline gets the
        // offline icon and the mask at 0.5. States not named here get no icon.
        if (FDeviceState == dsOffline) {
            TQtImgLib::ImgOverlay(aBitmap, mask, 0.5);
            icon = &FPictures->StateBmpOffLine();
        } else if (FUserState == usAway || FUserState == usIdle) {
            icon = &FPictures->StateBmpLeftSeat();
        } else if (FUserState == usBusy || FUserState == usEat) {
            icon = &FPictures->StateBmpShortTime();
        }
        if (icon)
            TQtImgLib::ImgOverlayRightBottom(aBitmap, *icon, aImgSize, aStateSize);
    }
    if (aIsEEImgOverlay && EEBadgeVisible())
        TQtImgLib::ImgOverlayLeftTop(aBitmap, TBuddyPictures::EEBadge36(), aImgSize, kEEBadgeOffset);
}

// Tries the cached file of the current picture version, then a download, then the thumbnail. A
// download counts only once OrgPicDownloaded has recorded it, and a file that cannot be loaded
// falls through to the thumbnail too.
void TBuddy::GetOrgPicBitmap(QImage& aBitmap)
{
    if (!FPictures)
        return;
    try {
        QString candidate;
        if (!FProfilePicUrl.isEmpty() && FProfilePicVer > 0) {
            candidate = CachedOrgPicFile();
            QString saved;
            if (candidate.isEmpty()
                && FPictures->downloadUserProfile(FTalkId, FProfilePicUrl, FProfilePicVer, saved)
                && OrgPicDownloaded(saved))
                candidate = saved;
        }
        if (!candidate.isEmpty() && QFile::exists(candidate)
            && TPelkoPngBitmap::AssginFromFile(aBitmap, candidate))
            return;
        if (const QImage* thumbnail = GetPicBitmap())
            TPelkoPngBitmap::AssignToPng(aBitmap, *thumbnail);
    } catch (const std::exception& e) {
        AddLog(lolError, QStringLiteral("GetOrgPicBitmap Exception : ") + QString::fromUtf8(e.what()));
    }
}

// Talk id A7 with picture version 3 gives A7_3.meta, so a new version misses the old entry and
// leads to a new download. Callers must have checked FPictures.
QString TBuddy::OrgPicSideFile() const
{
    return FPictures->getProfilePicStorePath() + FTalkId + u'_' + QString::number(FProfilePicVer)
        + QStringLiteral(".meta");
}

QString TBuddy::CachedOrgPicFile() const
{
    const TSyncIni sideFile(OrgPicSideFile());
    const QString cached = SanitizeFileName(
        sideFile.ReadString(QStringLiteral("FileInfo"), QStringLiteral("FileName"), QString()));
    const QString path = cached.isEmpty() ? QString() : FPictures->getProfilePicStorePath() + cached;
    return !path.isEmpty() && QFile::exists(path) ? path : QString();
}

// An empty function means there is nothing to fetch: no FPictures, no address or version, or a
// cached file. After a download the saved name belongs to OrgPicDownloaded, which writes the side
// file that CachedOrgPicFile reads.
std::function<bool(QString& aSavedFileName, const std::atomic<bool>* aStop)>
TBuddy::PrepareOrgPicDownload() const
{
    if (!FPictures || FProfilePicUrl.isEmpty() || FProfilePicVer <= 0 || !CachedOrgPicFile().isEmpty())
        return {};
    return FPictures->PrepareUserProfileDownload(FTalkId, FProfilePicUrl, FProfilePicVer);
}

bool TBuddy::OrgPicDownloaded(const QString& aSavedFileName)
{
    if (!FPictures || SanitizeFileName(aSavedFileName).isEmpty())
        return false;
    // The side file's name carries the current FProfilePicVer, so call this while that is still
    // the version that was downloaded.
    TSyncIni sideFile(OrgPicSideFile());
    sideFile.WriteString(
        QStringLiteral("FileInfo"), QStringLiteral("FileName"), SanitizeFileName(aSavedFileName));
    sideFile.UpdateFile();
    return true;
}

QDateTime TBuddy::Now() const
{
    return FPictures ? FPictures->Now() : QDateTime::currentDateTime();
}

bool TBuddy::EEBadgeVisible() const
{
    // Reading the clock costs more than the rest of a presence icon's name.
    return FIsEE && EEBadgeVisibleAt(Now());
}

// Both ends of the range count: with an end of 18:00:00 the badge still shows at that moment and
// is gone a second later. An invalid date hides it.
bool TBuddy::EEBadgeVisibleAt(const QDateTime& aNow) const
{
    return FIsEE && FIsEEStartDate.isValid() && FIsEEEndDate.isValid() && aNow >= FIsEEStartDate
        && aNow <= FIsEEEndDate;
}

const QImage& TBuddy::GetBudyEEBitmap58() const
{
    return TBuddyPictures::EEBadge58();
}

// Outside the range the bitmap is cleared to transparent but keeps its size, whereas FillEEOrgProf
// and FillEEUserProf leave theirs alone. copy gives the caller pixels apart from the shared badge.
void TBuddy::FillEEBitmap58(QImage& aBitmap) const
{
    if (EEBadgeVisible()) {
        aBitmap = TBuddyPictures::EEBadge58().copy();
    } else if (!aBitmap.isNull()) {
        aBitmap.fill(Qt::transparent);
    }
}

void TBuddy::FillEEOrgProf(QImage& aBitmap) const
{
    if (EEBadgeVisible())
        aBitmap = TBuddyPictures::EEOrgProf().copy();
}

void TBuddy::FillEEUserProf(QImage& aBitmap) const
{
    if (EEBadgeVisible())
        aBitmap = TBuddyPictures::EEDetailProf().copy();
}

const QImage* TBuddy::GetEE36ImgForNotiPopup() const
{
    return EEBadgeVisible() ? &TBuddyPictures::EEBadge36() : nullptr;
}

QString TBuddy::StateRcName() const
{
    // Whole literals: a chart binds tens of thousands of nodes to these at once.
    const bool ee = EEBadgeVisible();
    // Offline is tested first, so the user state counts only for a connected device. Whatever is
    // not online, away or idle, such as busy or eating, ends in the biz names.
    if (FDeviceState == dsOffline)
        return ee ? QStringLiteral("ee_org_user_off") : QStringLiteral("png_org_user_off");
    if (FUserState == usOnLine)
        return ee ? QStringLiteral("ee_org_user_on") : QStringLiteral("png_org_user_on");
    if (FUserState == usAway || FUserState == usIdle)
        return ee ? QStringLiteral("ee_org_user_on_busy") : QStringLiteral("png_org_user_on_busy");
    return ee ? QStringLiteral("ee_org_user_on_biz") : QStringLiteral("png_org_user_on_biz");
}

QString TBuddy::MakeProfileCSS()
{
    if (FPicBase64Img.isEmpty())
        return QString();
    QString picture = FPicBase64Img;
    // The stored text is used as it is unless the badge has to be drawn in; then the picture is
    // scaled to 36 pixels and encoded again. If there is no bitmap, the plain text stays.
    if (EEBadgeVisible()) {
        QImage badged;
        if (const QImage* own = GetPicBitmap())
            TPelkoPngBitmap::AssignToPng(badged, *own);
        if (!badged.isNull()) {
            badged = badged.scaled(36, 36, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            TQtImgLib::ImgOverlayLeftTop(badged, TBuddyPictures::EEBadge36(), 36, kEEBadgeOffset);
            picture = TQtImgLib::BitmapToPngBase64(badged);
        }
    }
    return QStringLiteral(
        "div.pic%1 {width:36px;height:36px;background: url('%2,%3');border: 0px solid grey; "
        "border-radius: 5px; -moz-border-radius: 5px; -khtml-border-radius: 5px; "
        "-webkit-border-radius: 5px;background-repeat:no-repeat;background-size: "
        "cover;border-style: none;}")
        .arg(FTalkId, QStringLiteral("data:image/png;base64"), picture);
}
