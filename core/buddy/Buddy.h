#pragma once
// The record of one contact: a user of the messaging domain, the user's own
// account or a system account. The buddy directory (TBuddyMgr) creates and
// owns the records, fills them from syncs and the local store and writes them
// back; everything else reads contacts through the directory. Main thread only.
#include "core/store/StoreRecords.h"
#include "foundation/base/TalkTypes.h"

#include <QDateTime>
#include <QImage>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

class TBuddyPictureSet;

// Which system account a bot record is.
enum TBuddyBotType : std::uint8_t { bbtAdmin, bbtMemo };

class TBuddy {
public:
    // aPictures: the masks, badges and default picture of the directory the
    // record draws with; may be null (the picture operations then do without them).
    explicit TBuddy(const TBuddyPictureSet* aPictures);
    TBuddy(const TBuddy&) = delete;
    TBuddy& operator=(const TBuddy&) = delete;

    const QString& UserId() const { return FUserId; }
    void setUserId(const QString& aValue) { FUserId = aValue; }
    const QString& TalkId() const { return FTalkId; }
    // Talk ids "0000" to "0003" are system accounts and make the record a bot
    // (never the reverse).
    void setTalkId(const QString& aValue);
    // The name, or the user id when the name is blank.
    QString getUserName() const;
    // A blank name is stored as the user id.
    void setUserName(const QString& aValue);
    const QString& UserNicName() const { return FUserNicName; }
    void setUserNicName(const QString& aValue) { FUserNicName = aValue; }
    const QString& UserTel() const { return FUserTel; }
    void setUserTel(const QString& aValue) { FUserTel = aValue; }
    const QString& OfficeTel() const { return FOfficeTel; }
    void setOfficeTel(const QString& aValue) { FOfficeTel = aValue; }
    const QString& OfficeExt() const { return FOfficeExt; }
    void setOfficeExt(const QString& aValue) { FOfficeExt = aValue; }
    // Position title, filled from the organisation chart.
    const QString& OfficePos() const { return FOfficePos; }
    void setOfficePos(const QString& aValue) { FOfficePos = aValue; }

    int ThumbNailPicVer() const { return FThumbNailPicVer; }
    void setThumbNailPicVer(int aValue) { FThumbNailPicVer = aValue; }
    // A profile is applied only when its version is higher.
    int ProfileVer() const { return FProfileVer; }
    void setProfileVer(int aValue) { FProfileVer = aValue; }
    // The newest picture version the profile announces.
    int ProfilePicVer() const { return FProfilePicVer; }
    void setProfilePicVer(int aValue) { FProfilePicVer = aValue; }
    const QString& ProfilePicThumbnailUrl() const { return FProfilePicThumbnailUrl; }
    void setProfilePicThumbnailUrl(const QString& aValue) { FProfilePicThumbnailUrl = aValue; }
    const QString& ProfilePicUrl() const { return FProfilePicUrl; }
    void setProfilePicUrl(const QString& aValue) { FProfilePicUrl = aValue; }

    TDeviceState DeviceState() const { return FDeviceState; }
    void setDeviceState(TDeviceState aValue) { FDeviceState = aValue; }
    TUserStateType UserState() const { return FUserState; }
    void setUserState(TUserStateType aValue) { FUserState = aValue; }
    TFriendType FriendType() const { return FFriendType; }
    void setFriendType(TFriendType aValue) { FFriendType = aValue; }
    bool IsBot() const { return FIsBot; }
    TBuddyBotType BuddyBotType() const { return FBuddyBotType; }
    void setBuddyBotType(TBuddyBotType aValue) { FBuddyBotType = aValue; }

    // The period badge and the dates (without time of day) between which it shows.
    bool IsEE() const { return FIsEE; }
    void setIsEE(bool aValue) { FIsEE = aValue; }
    const QDateTime& IsEEStartDate() const { return FIsEEStartDate; }
    void setIsEEStartDate(const QDateTime& aValue) { FIsEEStartDate = aValue; }
    const QDateTime& IsEEEndDate() const { return FIsEEEndDate; }
    void setIsEEEndDate(const QDateTime& aValue) { FIsEEEndDate = aValue; }

    // Talk id, "#" and user id.
    QString getTalkUserId() const;
    // Position, " " and display name; the display name alone without a position.
    QString UserPosName() const;

    // The own account published a changed profile or picture.
    void doProfileVerInc() { ++FProfileVer; }
    void doProfilePicVerInc() { ++FProfilePicVer; }

    // Applies a synced profile object when its "pver" is higher than
    // ProfileVer; aIsPicUpdated tells whether it announced a newer picture.
    // False (nothing changed) for no object or a profile that is not newer.
    bool parseProfileJson(const nlohmann::ordered_json* aProfileJson, bool& aIsPicUpdated);

    // The further data the local store keeps as one JSON text: versions,
    // picture addresses, presence, friend type, device state and office phone.
    QString getAdditionalJsonString() const;
    // Keys present set their fields; blank text or text that is not a JSON
    // object changes nothing.
    void setAdditionalJsonString(const QString& aJsonStr);

    // The row the local store writes, and the record made from a loaded row.
    TBuddyRow ToRow() const;
    void AssignRow(const TBuddyRow& aRow);

    // The thumbnail as Base64 image text. An empty text stores the default
    // picture's text and keeps the current picture; other text is decoded
    // (to 58 x 58, cut by the directory's round mask) when the picture is
    // next needed, and a text that does not decode keeps the previous picture.
    const QString& PicBase64Img() const { return FPicBase64Img; }
    void SetPicBase64Img(const QString& aValue);
    // Takes a downloaded thumbnail only when aDnPicVer is higher than ThumbNailPicVer.
    bool UpdatePicThumbnail(int aDnPicVer, const QString& aPicBase64);

    // The record's own picture, or the directory's default picture, or null.
    const QImage* GetPicBitmap();
    // True when the record has a picture of its own.
    bool HasOwnPicture();
    // The picture at aImgSize square; with aShowState dimmed when offline and
    // marked by its presence badge (aStateSize), with aIsEEImgOverlay the
    // period badge at the top left; aIsMaskCircle36 picks the circle mask for
    // sizes up to 36.
    void getBuddyPicBitmap(QImage& aBitmap, int aImgSize, bool aShowState, int aStateSize,
        bool aIsEEImgOverlay, bool aIsMaskCircle36);

    // The full-size picture for the profile panes: the cached file named by
    // the side file of the announced picture version, downloaded (and the side
    // file written) when missing; the thumbnail when there is none.
    void GetOrgPicBitmap(QImage& aBitmap);
    // The same picture without holding the main thread: a download job to run
    // on a worker (null when the picture is cached or there is none), then,
    // back on the main thread, OrgPicDownloaded with the saved file and
    // GetOrgPicBitmap, which then finds it cached.
    std::function<bool(QString& aSavedFileName, const std::atomic<bool>* aStop)>
    PrepareOrgPicDownload() const;
    bool OrgPicDownloaded(const QString& aSavedFileName);

    // The period badge shows from the start date to the end date, both included.
    bool EEBadgeVisible() const;
    bool EEBadgeVisibleAt(const QDateTime& aNow) const;
    const QImage& GetBudyEEBitmap58() const;
    // The 58-pixel badge while it shows, else a transparent picture.
    void FillEEBitmap58(QImage& aBitmap) const;
    // The badge of the organisation chart pane / the profile detail window
    // while it shows; otherwise the picture is left alone.
    void FillEEOrgProf(QImage& aBitmap) const;
    void FillEEUserProf(QImage& aBitmap) const;
    // The 36-pixel badge for notification pictures while it shows, else null.
    const QImage* GetEE36ImgForNotiPopup() const;

    // The organisation chart's state icon name.
    QString StateRcName() const;
    // The CSS rule with which the chat view shows the contact's picture; empty
    // without a picture text.
    QString MakeProfileCSS();

private:
    // The side file naming the cached full-size picture of the announced version.
    QString OrgPicSideFile() const;
    // That picture's path when the file is there, else empty.
    QString CachedOrgPicFile() const;
    // Decodes a picture text waiting since SetPicBase64Img.
    void DecodePendingPicture();
    QDateTime Now() const;

    const TBuddyPictureSet* FPictures;
    QString FUserId;
    QString FTalkId;
    QString FUserName;
    QString FUserNicName;
    QString FUserTel;
    QString FPicBase64Img;
    int FThumbNailPicVer = 0;
    int FProfileVer = 0;
    int FProfilePicVer = 0;
    QString FProfilePicThumbnailUrl;
    QString FProfilePicUrl;
    QImage FPicBitmap; // null until a picture text decoded
    std::optional<QString> FPendingPic;
    TDeviceState FDeviceState = dsOffline;
    TUserStateType FUserState = usOnLine;
    TFriendType FFriendType = fstFriend;
    bool FIsBot = false;
    TBuddyBotType FBuddyBotType = bbtAdmin;
    QString FOfficeTel;
    QString FOfficeExt;
    QString FOfficePos;
    bool FIsEE = false;
    QDateTime FIsEEStartDate;
    QDateTime FIsEEEndDate;
};

// Contacts under their display names; the list does not own the contacts.
struct TBuddyListEntry {
    QString Name;
    TBuddy* Buddy;
};
using TBuddyList = std::vector<TBuddyListEntry>;

// What a list of contacts shows of one: plain values, which a worker may
// filter and sort while the directory changes.
struct TContactCopy {
    QString Name; // the display name
    QString TalkId;
    QString UserId;
    TFriendType FriendType = fstFriend;
    bool IsBot = false;
};
using TContactCopies = std::vector<TContactCopy>;
