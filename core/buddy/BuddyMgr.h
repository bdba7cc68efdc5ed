#pragma once
// The buddy directory of one signed-in session: every contact the client
// knows (the user's own record, the buddies of the local store, contacts
// learned from profile syncs, and the system accounts), found by talk id,
// talk-user id, user id or display name, each through an index it keeps with
// the contacts (TContactIndex). It applies profile and presence
// changes of the profile sync to the records and the local store, collects
// the talk ids of changed contacts and tells its owner through two events, and
// holds the pictures the records draw with. Main thread only.
#include "comm/sync/SyncProfileParser.h"
#include "comm/thumbnail/ProfThumbNailDLMgr.h"
#include "core/buddy/Buddy.h"
#include "core/buddy/BuddyPictureSet.h"
#include "core/buddy/ContactIndex.h"
#include "core/buddy/TalkIdList.h"
#include "core/store/StoreRecords.h"

#include <QDateTime>
#include <QImage>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <utility>
#include <vector>

class TDbMgr;
class TTalkClientSetting;

class TBuddyMgr {
public:
    using TNotifyEvent = std::function<void()>;

    // Loads the contacts of the store (with aIsNeedProfClear, every row but the
    // user's own is deleted first) and adds the system accounts "0000" to
    // "0002". aTalkId: the signed-in user's talk id. Raises EQuenzaError when a
    // picture of the program is missing, and what the store raises on reading.
    TBuddyMgr(TDbMgr& aDBMgr, TTalkClientSetting& aSetting, const QString& aTalkId, bool aIsNeedProfClear);
    // The store's contacts as records of no directory yet, by talk id and
    // indexed by their other keys, with the pictures they draw with, so that
    // a session reads and indexes them on a worker while it connects. Any
    // thread (the store reads them apart; aSetting is only kept); with
    // aIsNeedProfClear every row but the user's own is deleted first. Raises
    // EQuenzaError when a picture of the program is missing, and what the
    // store raises on reading.
    struct TStoredContacts {
        std::unordered_map<QString, std::unique_ptr<TBuddy>> ByTalkId;
        TContactIndex Index;
        std::unique_ptr<TBuddyPictureSet> Pictures;
    };
    static TStoredContacts ReadStoredContacts(
        TDbMgr& aDBMgr, const TTalkClientSetting& aSetting, bool aIsNeedProfClear);
    // A directory of the contacts read before.
    TBuddyMgr(
        TDbMgr& aDBMgr, TTalkClientSetting& aSetting, const QString& aTalkId, TStoredContacts aContacts);
    ~TBuddyMgr();
    TBuddyMgr(const TBuddyMgr&) = delete;
    TBuddyMgr& operator=(const TBuddyMgr&) = delete;

    // --- lookups (null for unknown ids) ------------------------------------------------

    // A talk id, a talk-user id (cut at "#"), a user id or a display name.
    TBuddy* getBuddy(const QString& aTalkId) const;
    TBuddy* getBuddyByPureTalkID(const QString& aTalkID) const;
    // With "@" the whole address must match; without, the part before the
    // "@". Of several contacts with it, the one that took it first.
    TBuddy* getBuddyByUserId(const QString& aUserId) const;
    // By display name; null for an empty one.
    TBuddy* getBuddyByUserName(const QString& aUserName) const;
    QString getTalkIdFromUserId(const QString& aUserId) const;
    // The user's own record; never null.
    TBuddy* Buddy() const { return FMyBuddy; }
    // The user's own display name, changed on this device.
    void setMyUserName(const QString& aUserName);
    // Fired before a contact comes, is replaced, goes or takes a profile:
    // work on the contacts spread over turns of the event loop finishes
    // first, so that the change lands after it.
    void setOnBeforeContactChange(TNotifyEvent aValue) { FOnBeforeContactChange = std::move(aValue); }
    // Fired when a contact's profile gives it a user id it did not have (a
    // new contact, another user), before the change is stored and reported:
    // the organisation chart gives it what it gives that user.
    using TContactEvent = std::function<void(TBuddy& aBuddy)>;
    void setOnContactTakesUser(TContactEvent aValue) { FOnContactTakesUser = std::move(aValue); }
    int Count() const { return int(FBuddyList.size()); }

    // Whether a record is one of the friends lists show: a friend (the memo
    // pad always, other bots with aIncludeBot, the user with aIncludeMe).
    bool IsListed(const TBuddy& aBuddy, bool aIncludeBot, bool aIncludeMe) const;
    // Appends the friends IsListed takes under their display names, unsorted.
    void getBuddyList(TBuddyList& aList, bool aIncludeBot, bool aIncludeMe) const;
    // Every record, unsorted, for work on the contacts spread over turns of
    // the event loop: taking them costs a copy of pointers, and Holds tells
    // which are still here at a later turn.
    std::vector<TBuddy*> Records() const;
    bool Holds(const TBuddy* aBuddy) const { return FIndex.Holds(aBuddy); }
    // Every contact, unsorted.
    TContactCopies CopyContacts() const;
    // The contacts whose talk-user id (any letter case) is not in the
    // ";"-separated list, sorted by display name. Any thread.
    static TContactCopies GetExcludeList(TContactCopies aContacts, const QString& aExcludeList);
    // Sorts entries by their Name regardless of letter case, as QString::compare
    // with Qt::CaseInsensitive orders them; equal names keep their order. Any thread.
    template <typename TEntries> static void SortByName(TEntries& aList)
    {
        std::vector<const QString*> names;
        names.reserve(aList.size());
        for (const auto& entry : aList)
            names.push_back(&entry.Name);
        TEntries sorted;
        sorted.reserve(aList.size());
        for (const std::size_t i : OrderByName(names))
            sorted.push_back(std::move(aList[i]));
        aList = std::move(sorted);
    }
    // The order SortByName puts the names in.
    static std::vector<std::size_t> OrderByName(const std::vector<const QString*>& aNames);

    // The display names of a list of ids separated by ";" or ",", joined by
    // aSeperater; an id nobody has stands as itself.
    QString convertIdsToNames(const QString& aTalkUserIds, const QString& aSeperater) const;
    // The display names of the known ids of a ";"-separated list, joined by ", ".
    QString TalkIdsToUserNames(const QString& aTalkList) const;

    // --- profile and presence changes --------------------------------------------------

    // The profile objects of a profile sync ("ftalkid", "ftype", "fprofile",
    // optional "fstate"), in order; a malformed item is logged and skipped.
    void parseProfileList(const TKeyedList<nlohmann::ordered_json>& aProfileList);
    // One of them, under its key (its talk id).
    void parseProfileItem(const QString& aKey, const nlohmann::ordered_json& aItem);
    // One contact's friend type, profile and (for others than the user) presence.
    void parseProfile(const QString& aTalkId, TFriendType aFriendType,
        const nlohmann::ordered_json* aProfileJson, TDeviceState aDeviceState, TUserStateType aUserState);
    // A changed presence; only the user's own is stored.
    void parseState(TBuddy* aBuddy, TDeviceState aDeviceState, TUserStateType aUserState);

    // While a batch is open the events and the store's writes wait; endUpdate
    // writes the batch's changes in one transaction, then fires what collected.
    // A batch opened inside another ends with it. False when the batch's
    // changes did not reach the store (TDbMgr::writeBuddies).
    void beginUpdate() { ++FUpdateDepth; }
    bool endUpdate();

    // Fired when ProfileUpdateBuddyList / StatusUpdateBuddyList gained talk
    // ids; the handler reads the list and empties it.
    void setOnBuddyProfileUpdateEvent(TNotifyEvent aValue) { FOnBuddyProfileUpdateEvent = std::move(aValue); }
    void setOnBuddyStatusUpdateEvent(TNotifyEvent aValue) { FOnBuddyStatusUpdateEvent = std::move(aValue); }
    TTalkIdList& ProfileUpdateBuddyList() { return FProfileUpdateBuddyList; }
    TTalkIdList& StatusUpdateBuddyList() { return FStatusUpdateBuddyList; }

    // Removes the contact from the directory and the store.
    void delBuddy(const QString& aTalkId);
    // A record of this directory that is not in it yet.
    std::unique_ptr<TBuddy> MakeManualBuddy(const QString& aTalkId, const QString& aUserId,
        const QString& aUserName, const QString& aUserNick, const QString& aUserTel,
        const QString& aPicBase64, const QString& aAdditionalInfo, TBuddyBotType aBotType);
    // Adds or replaces the groupware account "0003".
    void addGWBotProfile();

    // --- pictures ----------------------------------------------------------------------

    const QImage& PicDefBitmap() const { return FPictures->PicDefBitmap(); }
    const QImage& StateBmpOffLine() const { return FPictures->StateBmpOffLine(); }
    const QImage& RoundMaskBitmap36() const { return FPictures->RoundMaskBitmap36(); }
    const QImage& RoundMaskBitmap54() const { return FPictures->RoundMaskBitmap54(); }
    const QImage& RoundMaskBitmap58() const { return FPictures->RoundMaskBitmap58(); }
    const QImage& CircleMaskBitmap36() const { return FPictures->CircleMaskBitmap36(); }
    const QImage& MaskForSize(int aImgSize, bool aIsMaskCircle36) const
    {
        return FPictures->MaskForSize(aImgSize, aIsMaskCircle36);
    }

    // The default picture at aImgSize square, dimmed by the circle mask.
    void GetDefBuddyPicPitmap(QImage& aBitmap, int aImgSize) const;
    // The contact's picture text, or the default picture's text.
    QString getBuddyPicBase64Img(const QString& aTalkId) const;
    // True only for the default picture's text exactly.
    static bool IsDefaultProfThumImg(const QString& aValue);
    // The folder of full-size profile pictures.
    QString getProfilePicStorePath() const { return FPictures->getProfilePicStorePath(); }
    // Asks for the contact's thumbnail when the server's picture is newer than
    // the one held; aNotiType says which chart listeners hear of it too.
    void downloadThumbnailImg(TBuddy* aBuddy, EProfDLNotiType aNotiType);
    // Main thread: a batch of finished thumbnails; each newer picture of a
    // friend is taken, stored with the others in one statement, and reported
    // through the profile event.
    void ProfThumbnailDownloadComplete(const TProfDLObjList& aObjList);
    // Listeners told of every finished batch once its pictures are stored,
    // the last added first (the dialogs that redraw the rows in view).
    int AddProdDLMsgListener(TProfDLNotify aListener);
    void RemoveProdDLMsgListener(int aListenerId);
    // Organisation chart trees hear, by talk id, of each finished picture that
    // was asked for with their kind (pdlntMainOrg or ptlntDlgOrg), after the
    // batch listeners. Static because the downloader lives only as long as the
    // directory while a tree may outlive it: 0 and nothing without a directory.
    static int SubscribeOrgThumbnails(EProfDLNotiType aNotiType, TProfThumbNailDLMgr::TOrgListener aListener);
    static void UnsubscribeOrgThumbnails(EProfDLNotiType aNotiType, int aSubID);

    // Downloads a contact's full-size picture through the session at once
    // (false without one); aSavedFileName: the path of the saved file.
    bool downloadUserProfile(
        const QString& aTalkId, const QString& aPicUrl, int aPicVer, QString& aSavedFileName) const
    {
        return FPictures->downloadUserProfile(aTalkId, aPicUrl, aPicVer, aSavedFileName);
    }
    // How the session makes that download ready on the main thread, to run
    // later on any thread.
    void setOnPrepareUserProfileDownload(TBuddyPictureSet::TPrepareUserProfileDownload aValue)
    {
        FPictures->setOnPrepareUserProfileDownload(std::move(aValue));
    }

    // Queues the download of the contact's thumbnail when a newer one is
    // announced; nothing for null or without a thumbnail URL.
    void downloadThumbnailImg(const TBuddy* aBuddy, EProfDLNotiType aNotiType);

    // The system accounts' pictures, for the whole run: loaded once by the
    // main window before any session, freed at the end.
    static void loadAdminProfile();
    static void FreeAdminProfile();
    // The 36-pixel pictures of external-link and groupware notifications.
    static const QImage& AdminProf36();
    static const QImage& GWBotProf36();

    // The clock of the period badges.
    void SetClock(std::function<QDateTime()> aNow) { FPictures->SetClock(std::move(aNow)); }

private:
    // Takes the stored contacts, then makes the user's own record when it is
    // missing and adds the system accounts.
    void loadBuddys(TStoredContacts aContacts);
    void addSystemBuddy(const QString& aTalkId, const QString& aUserId, const QString& aName,
        const QString& aNick, const QString& aPicBase64, TBuddyBotType aBotType);
    TBuddy* Put(std::unique_ptr<TBuddy> aBuddy);
    void NoteProfileChange(const QString& aTalkId);
    // What comes before each change of the contacts.
    void BeforeContactChange();
    void NoteStatusChange(const QString& aTalkId);
    // Writes the contact's change, or keeps it for the end of the open batch.
    void Store(EBuddyWrite aKind, const TBuddy& aBuddy);
    // The kept changes of the batch, from their contacts as they are now;
    // false when they did not reach the store.
    bool StoreBatch();

    TDbMgr& FDBMgr;
    TTalkClientSetting& FSetting;
    QString FTalkId;
    std::unique_ptr<TBuddyPictureSet> FPictures;
    std::unordered_map<QString, std::unique_ptr<TBuddy>> FBuddyList;
    TContactIndex FIndex; // of FBuddyList's records
    TNotifyEvent FOnBuddyProfileUpdateEvent;
    TNotifyEvent FOnBeforeContactChange;
    TContactEvent FOnContactTakesUser;
    std::vector<std::pair<int, TProfDLNotify>> FProfDLObjListeners;
    int FLastProfDLListenerId = 0;
    TNotifyEvent FOnBuddyStatusUpdateEvent;
    TTalkIdList FProfileUpdateBuddyList;
    TTalkIdList FStatusUpdateBuddyList;
    int FUpdateDepth = 0; // batches open
    std::vector<std::pair<EBuddyWrite, QString>> FBatchWrites; // kind and talk id
    TBuddy* FMyBuddy = nullptr;
};
