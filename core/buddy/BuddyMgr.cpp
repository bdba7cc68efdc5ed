/*
 * Holds the contacts of one account in memory, keyed by talk id, with an index beside the map that
 * finds the same records by user id, local part or name. Construction reads the stored rows, makes
 * sure of the own record, adds system accounts and then starts the thumbnail downloader. Synced
 * profiles and finished downloads change the records; each stored change goes out as a row made
 * from the record, and listeners are told. Between an opened update and its endUpdate, profile and
 * state writes and their events are held back and sent together. A record must leave the index
 * before it is destroyed, and the index must be refreshed after a user id or name changes.
 */
#include "core/buddy/BuddyMgr.h"

#include "comm/thumbnail/ProfThumbNailDLMgr.h"
#include "core/buddy/BuddyPictures.h"
#include "core/store/DbMgr.h"
#include "foundation/base/Logger.h"
#include "foundation/client/ClientLib.h"
#include "foundation/jsonspec/TalkJsonSpec.h"
#include "foundation/platform/QtImgLib.h"
#include "foundation/settings/TalkClientSetting.h"

#include <QSet>

#include <algorithm>
#include <array>
#include <string>

namespace {

using Json = nlohmann::ordered_json;

const QString kAdminTalkId = QStringLiteral("0000");
const QString kMemoTalkId = QStringLiteral("0001");
const QString kNoticeTalkId = QStringLiteral("0002");
const QString kGWBotTalkId = QStringLiteral("0003");
// The memo pad's address at the service operator.
const QString kMemoUserId = QStringLiteral("memo@quenza.kr");
// Version 0 everywhere, online, a friend.
const QString kSystemAccountInfo
    = QStringLiteral("{\"pver\":0,\"ppicver\":0,\"fstate\":0,\"ftype\":0,\"fdevicestate\":1}");

constexpr double kDefaultPictureDim = 0.6;

// The system accounts' pictures, one set per account and size, for the whole run.
enum TAdminSet { asAdmin, asMemo, asNotice, asGroupware, asCount };
// The order must match kAdminSizes, which loadAdminProfile reads with the same index.
enum TAdminSize { az36, az54, az58, azCount };

struct TAdminPicture {
    QImage Bitmap;
    QString Base64;
};

// Built at the first call and shared by the whole process, so the pictures outlive any single
// directory. The entries are empty until loadAdminProfile fills them.
std::array<std::array<TAdminPicture, azCount>, asCount>& AdminPictures()
{
    static std::array<std::array<TAdminPicture, azCount>, asCount> pictures;
    return pictures;
}

// The groupware account shows the notice pictures.
const char* const kAdminResources[asCount]
    = { "Png_AdminProf", "Png_MemoProf", "Png_NoticeProf", "Png_NoticeProf" };
// The number is also the end of the resource name: "Png_AdminProf" with 36 loads
// "Png_AdminProf36".
const int kAdminSizes[azCount] = { 36, 54, 58 };

// The 58-pixel text, as a record decodes its thumbnail to 58 x 58. It is empty before
// loadAdminProfile, so that has to run before a directory is built or addGWBotProfile is called.
const QString& AdminBase64(TAdminSet aSet)
{
    return AdminPictures()[aSet][az58].Base64;
}

} // namespace

// Reads the store first and hands the result to the other constructor, which can also be given
// contacts that were read beforehand.
TBuddyMgr::TBuddyMgr(
    TDbMgr& aDBMgr, TTalkClientSetting& aSetting, const QString& aTalkId, bool aIsNeedProfClear)
    : TBuddyMgr(aDBMgr, aSetting, aTalkId, ReadStoredContacts(aDBMgr, aSetting, aIsNeedProfClear))
{
}

// The records are in place before the downloader gets its callback, because
// ProfThumbnailDownloadComplete looks them up.
TBuddyMgr::TBuddyMgr(
    TDbMgr& aDBMgr, TTalkClientSetting& aSetting, const QString& aTalkId, TStoredContacts aContacts)
    : FDBMgr(aDBMgr)
    , FSetting(aSetting)
    , FTalkId(aTalkId)
{
    loadBuddys(std::move(aContacts));
    TProfThumbNailDLMgr::Init(
        [this](const TProfDLObjList& aObjList) { ProfThumbnailDownloadComplete(aObjList); },
        FSetting.GetProfThumbStorePath());
}

// The downloader's callback captures this object, so the downloader is shut down while the members
// still exist.
TBuddyMgr::~TBuddyMgr()
{
    TProfThumbNailDLMgr::Deinit();
}

// Queues a download only when the profile announces a newer picture than the one held and gives an
// address. With 5 announced and 3 held, version 5 is requested; with 5 and 5 nothing happens.
void TBuddyMgr::downloadThumbnailImg(TBuddy* aBuddy, EProfDLNotiType aNotiType)
{
    if (!aBuddy || aBuddy->ProfilePicVer() <= aBuddy->ThumbNailPicVer()
        || aBuddy->ProfilePicThumbnailUrl().isEmpty())
        return;
    TProfThumbNailDLMgr::PutDLObj(std::make_unique<TProfDLObj>(
        aBuddy->TalkId(), aBuddy->ProfilePicVer(), aBuddy->ProfilePicThumbnailUrl(), aNotiType));
}

// Applies finished downloads to the records. Items for unknown contacts, for non-friends and for
// versions that are not newer are passed over, so a late or repeated download cannot replace a
// newer picture. The accepted ones are written in one call, and the event goes out even while an
// update is open. The listeners then get the whole list, including the items passed over here.
void TBuddyMgr::ProfThumbnailDownloadComplete(const TProfDLObjList& aObjList)
{
    std::vector<TBuddyRow> changed;
    for (const auto& item : aObjList) {
        TBuddy* buddy = getBuddy(item->TalkID());
        if (!buddy || buddy->FriendType() != fstFriend
            || !buddy->UpdatePicThumbnail(item->PicVer(), item->PicBase64()))
            continue;
        changed.push_back(buddy->ToRow());
        FProfileUpdateBuddyList.append(buddy->TalkId());
    }
    if (!changed.empty()) {
        FDBMgr.updateBuddyPicThumbnail(changed);
        // Pictures arrive outside any batch of profile changes: tell at once.
        if (FOnBuddyProfileUpdateEvent)
            FOnBuddyProfileUpdateEvent();
    }
    // A copy: a listener may remove itself while it is told.
    const auto listeners = FProfDLObjListeners;
    // The listener added last is told first. As the round runs over the copy, a listener removed
    // during it is still called this once.
    for (auto it = listeners.rbegin(); it != listeners.rend(); ++it)
        it->second(aObjList);
}

int TBuddyMgr::AddProdDLMsgListener(TProfDLNotify aListener)
{
    // The counter only goes up, so the id of a removed listener is not given out again and a late
    // removal cannot hit another listener.
    FProfDLObjListeners.emplace_back(++FLastProfDLListenerId, std::move(aListener));
    return FLastProfDLListenerId;
}

void TBuddyMgr::RemoveProdDLMsgListener(int aListenerId)
{
    std::erase_if(FProfDLObjListeners, [&](const auto& entry) { return entry.first == aListenerId; });
}

int TBuddyMgr::SubscribeOrgThumbnails(EProfDLNotiType aNotiType, TProfThumbNailDLMgr::TOrgListener aListener)
{
    return TProfThumbNailDLMgr::Subscribe(aNotiType, std::move(aListener));
}

void TBuddyMgr::UnsubscribeOrgThumbnails(EProfDLNotiType aNotiType, int aSubID)
{
    TProfThumbNailDLMgr::Unsubscribe(aNotiType, aSubID);
}

// Uses nothing of a directory object, since the constructor calls it before the members exist. The
// records point into the picture set made here, so the set has to travel with them in the result.
TBuddyMgr::TStoredContacts TBuddyMgr::ReadStoredContacts(
    TDbMgr& aDBMgr, const TTalkClientSetting& aSetting, bool aIsNeedProfClear)
{
    TStoredContacts contacts;
    contacts.Pictures = std::make_unique<TBuddyPictureSet>(aSetting);
    std::vector<TBuddyRow> rows;
    aDBMgr.loadBuddys(rows, aIsNeedProfClear);
    // Room for the four system accounts that may join the stored rows.
    contacts.ByTalkId.reserve(rows.size() + 4);
    contacts.Index.reserve(rows.size() + 4);
    for (const TBuddyRow& row : rows) {
        auto buddy = std::make_unique<TBuddy>(contacts.Pictures.get());
        buddy->AssignRow(row);
        // A talk id seen for the first time gets an empty slot here. The old record must leave the
        // index before the assignment below destroys it.
        std::unique_ptr<TBuddy>& held = contacts.ByTalkId[buddy->TalkId()];
        // Of two rows of one talk id, the later one is kept.
        if (held)
            contacts.Index.remove(held.get());
        contacts.Index.add(buddy.get());
        held = std::move(buddy);
    }
    return contacts;
}

// Takes over the read contacts, then settles the own record and the system accounts. The groupware
// account is not among them; addGWBotProfile adds it separately.
void TBuddyMgr::loadBuddys(TStoredContacts aContacts)
{
    FPictures = std::move(aContacts.Pictures);
    FBuddyList = std::move(aContacts.ByTalkId);
    FIndex = std::move(aContacts.Index);

    const QString myUserId = FSetting.getUserId();
    FMyBuddy = getBuddyByPureTalkID(FTalkId);
    // Without a stored row the own record is made in memory only, named by its user id. It gets
    // its row when a newer profile arrives through parseProfile.
    if (!FMyBuddy)
        FMyBuddy = Put(MakeManualBuddy(
            FSetting.getTalkId(), myUserId, myUserId, QString(), QString(), QString(), QString(), bbtAdmin));
    // The user id of the settings wins over the stored one. The index finds records by user id, so
    // it is updated along with it.
    if (FMyBuddy->UserId() != myUserId) {
        FMyBuddy->setUserId(myUserId);
        FIndex.update(FMyBuddy);
    }

    // Put replaces a record of the same talk id, so what the store held for these accounts gives
    // way to the fixed names and pictures.
    addSystemBuddy(kAdminTalkId, getUserIdByTalkNUserID(TTalkJsonSpec::GetAdminFullTalkID()),
        QStringLiteral("Quenza"), QStringLiteral("Quenza"), AdminBase64(asAdmin), bbtAdmin);
    addSystemBuddy(kMemoTalkId, kMemoUserId, QStringLiteral("메모"), QStringLiteral("개인 메모장"),
        AdminBase64(asMemo), bbtMemo);
    addSystemBuddy(kNoticeTalkId,
        getUserIdByTalkNUserID(TTalkJsonSpec::MakeDomainBroadcastFullTalkID(getDomainByUserID(myUserId))),
        QStringLiteral("공지"), QString(), AdminBase64(asNotice), bbtAdmin);
}

void TBuddyMgr::addGWBotProfile()
{
    addSystemBuddy(kGWBotTalkId, getUserIdByTalkNUserID(TTalkJsonSpec::GetGWBotFullTalkID()),
        QStringLiteral("그룹웨어"), QString(), AdminBase64(asGroupware), bbtAdmin);
}

// All versions in the information text are 0, and nothing is written to the store: the account is
// made anew for each directory.
void TBuddyMgr::addSystemBuddy(const QString& aTalkId, const QString& aUserId, const QString& aName,
    const QString& aNick, const QString& aPicBase64, TBuddyBotType aBotType)
{
    Put(MakeManualBuddy(aTalkId, aUserId, aName, aNick, QString(), aPicBase64, kSystemAccountInfo, aBotType));
}

// The user id is set before the name because a blank name is stored as the user id. The talk id
// alone decides whether the record is a bot; aBotType only says which kind. An empty
// aAdditionalInfo leaves the defaults of the record.
std::unique_ptr<TBuddy> TBuddyMgr::MakeManualBuddy(const QString& aTalkId, const QString& aUserId,
    const QString& aUserName, const QString& aUserNick, const QString& aUserTel, const QString& aPicBase64,
    const QString& aAdditionalInfo, TBuddyBotType aBotType)
{
    auto buddy = std::make_unique<TBuddy>(FPictures.get());
    buddy->setTalkId(aTalkId);
    buddy->setUserId(aUserId);
    buddy->setUserName(aUserName);
    buddy->setUserNicName(aUserNick);
    buddy->setUserTel(aUserTel);
    buddy->SetPicBase64Img(aPicBase64);
    buddy->setThumbNailPicVer(0);
    buddy->setAdditionalJsonString(aAdditionalInfo);
    buddy->setBuddyBotType(aBotType);
    return buddy;
}

// Lets the handler act while the old records are still alive, before one is replaced, changed by a
// sync or deleted. For a new synced contact it runs twice, once in parseProfile and once in Put,
// so it must bear repetition.
void TBuddyMgr::BeforeContactChange()
{
    // A copy: the handler may unset itself.
    if (const TNotifyEvent before = FOnBeforeContactChange)
        before();
}

// Takes ownership and returns the record for further filling. A record already held under the talk
// id is destroyed, and pointers to it are dead afterwards; it leaves the index first, while it can
// still be read.
TBuddy* TBuddyMgr::Put(std::unique_ptr<TBuddy> aBuddy)
{
    BeforeContactChange();
    TBuddy* buddy = aBuddy.get();
    std::unique_ptr<TBuddy>& held = FBuddyList[buddy->TalkId()];
    if (held)
        FIndex.remove(held.get());
    FIndex.add(buddy);
    held = std::move(aBuddy);
    return buddy;
}

// Changes the record and the index only; nothing is stored and no event is sent.
void TBuddyMgr::setMyUserName(const QString& aUserName)
{
    FMyBuddy->setUserName(aUserName);
    FIndex.update(FMyBuddy);
}

// Tries the talk id first, then the user id, then the name, so an id wins over a contact who
// merely has that text as a name. Code that must hit exactly one talk id uses getBuddyByPureTalkID
// instead.
TBuddy* TBuddyMgr::getBuddy(const QString& aTalkId) const
{
    if (aTalkId.isEmpty())
        return nullptr;
    const QString talkId = getTalkIdByTalkNUserID(aTalkId);
    if (TBuddy* buddy = getBuddyByPureTalkID(talkId))
        return buddy;
    if (TBuddy* buddy = getBuddyByUserId(talkId))
        return buddy;
    return getBuddyByUserName(talkId);
}

TBuddy* TBuddyMgr::getBuddyByPureTalkID(const QString& aTalkID) const
{
    if (aTalkID.isEmpty())
        return nullptr;
    const auto found = FBuddyList.find(aTalkID);
    return found == FBuddyList.end() ? nullptr : found->second.get();
}

// A text with "@" is compared as a whole user id, one without it as the local part only.
TBuddy* TBuddyMgr::getBuddyByUserId(const QString& aUserId) const
{
    return aUserId.contains(u'@') ? FIndex.ByUserId(aUserId) : FIndex.ByLocalPart(aUserId);
}

TBuddy* TBuddyMgr::getBuddyByUserName(const QString& aUserName) const
{
    return FIndex.ByName(aUserName);
}

QString TBuddyMgr::getTalkIdFromUserId(const QString& aUserId) const
{
    const TBuddy* buddy = getBuddyByUserId(aUserId);
    return buddy ? buddy->TalkId() : QString();
}

// Only friends are listed. The memo pad is a bot but stays in the list even when bots are left
// out; the other system accounts then drop out.
bool TBuddyMgr::IsListed(const TBuddy& aBuddy, bool aIncludeBot, bool aIncludeMe) const
{
    return aBuddy.FriendType() == fstFriend
        && (aIncludeBot || !aBuddy.IsBot() || aBuddy.BuddyBotType() == bbtMemo)
        && (aIncludeMe || aBuddy.TalkId() != FTalkId);
}

// Adds to aList without clearing it, in the order of the map and not by name. The pointers hold
// only until their record is replaced or deleted.
void TBuddyMgr::getBuddyList(TBuddyList& aList, bool aIncludeBot, bool aIncludeMe) const
{
    for (const auto& [talkId, buddy] : FBuddyList)
        if (IsListed(*buddy, aIncludeBot, aIncludeMe))
            aList.push_back({ buddy->getUserName(), buddy.get() });
}

// Unfiltered: non-friends, bots and the own record are included.
std::vector<TBuddy*> TBuddyMgr::Records() const
{
    std::vector<TBuddy*> records;
    records.reserve(FBuddyList.size());
    for (const auto& [talkId, buddy] : FBuddyList)
        records.push_back(buddy.get());
    return records;
}

// Unfiltered like Records, but with copied values, so the result stays usable after records change
// or go.
TContactCopies TBuddyMgr::CopyContacts() const
{
    TContactCopies contacts;
    contacts.reserve(FBuddyList.size());
    for (const auto& [talkId, buddy] : FBuddyList)
        contacts.push_back(
            { buddy->getUserName(), buddy->TalkId(), buddy->UserId(), buddy->FriendType(), buddy->IsBot() });
    return contacts;
}

// Entries are compared as talk id, "#" and user id without regard to case: talk id 12 with user id
// "Kim" is removed by "12#kim". An empty aExcludeList gives one empty entry, which matches nobody
// because each contact's text contains "#".
TContactCopies TBuddyMgr::GetExcludeList(TContactCopies aContacts, const QString& aExcludeList)
{
    QSet<QString> excluded;
    for (const QString& item : aExcludeList.split(u';'))
        excluded.insert(item.toLower());
    std::erase_if(aContacts, [&excluded](const TContactCopy& aContact) {
        return excluded.contains((aContact.TalkId + u'#' + aContact.UserId).toLower());
    });
    SortByName(aContacts);
    return aContacts;
}

// Returns positions instead of moving the names: "b", "A", "a" give the keys "b", "a", "a" and the
// order 1, 2, 0. The stable sort keeps names that differ only in case in the order they came.
std::vector<std::size_t> TBuddyMgr::OrderByName(const std::vector<const QString*>& aNames)
{
    // Each name is folded once, not at every comparison: the key holds, unit by unit,
    // what the case-insensitive compare of QString compares (the folded code point at
    // the low half of a surrogate pair).
    std::vector<std::u32string> keys;
    keys.reserve(aNames.size());
    for (const QString* name : aNames) {
        std::u32string key;
        key.reserve(name->size());
        char32_t last = 0;
        for (const QChar unit : *name) {
            // A character outside the 16-bit range is two units, and only the pair can be folded.
            // D801 DC00 is U+10400, which folds to U+10428, so the key gets D801 and then 10428,
            // the same as for the lower-case pair D801 DC28. The raw unit is kept in last, so the
            // pair test never sees a folded value.
            char32_t code = unit.unicode();
            if (QChar::isLowSurrogate(code) && QChar::isHighSurrogate(last))
                code = QChar::surrogateToUcs4(char16_t(last), char16_t(code));
            last = unit.unicode();
            key.push_back(QChar::toCaseFolded(code));
        }
        keys.push_back(std::move(key));
    }
    std::vector<std::size_t> order(aNames.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(
        order.begin(), order.end(), [&keys](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    return order;
}

// Accepts commas and semicolons alike. An id without a contact stays in the result as it is, so no
// participant disappears from the text.
QString TBuddyMgr::convertIdsToNames(const QString& aTalkUserIds, const QString& aSeperater) const
{
    QStringList names;
    for (const QString& item : QString(aTalkUserIds).replace(u',', u';').split(u';')) {
        const TBuddy* buddy = getBuddy(item);
        names << (buddy ? buddy->getUserName() : item);
    }
    return names.join(aSeperater);
}

// Unlike convertIdsToNames, this splits at semicolons only and drops ids without a contact.
QString TBuddyMgr::TalkIdsToUserNames(const QString& aTalkList) const
{
    QStringList names;
    for (const QString& item : aTalkList.split(u';')) {
        if (const TBuddy* buddy = getBuddy(getTalkIdByTalkNUserID(item)))
            names << buddy->getUserName();
    }
    return names.join(QStringLiteral(", "));
}

// The sync's items come from the server: one that is not formed as expected is
// left out, and the rest of its batch still applies (the sync date moves past
// the whole batch).
void TBuddyMgr::parseProfileList(const TKeyedList<Json>& aProfileList)
{
    for (const auto& [key, item] : aProfileList)
        parseProfileItem(key, item);
}

// An item lacking one of the three required keys is skipped silently; one with a value of the
// wrong type is logged. Both checks come before any value is read, because reading a string or
// number from the wrong JSON type throws.
void TBuddyMgr::parseProfileItem(const QString& aKey, const Json& aItem)
{
    const auto talkId = aItem.find("ftalkid");
    const auto friendType = aItem.find("ftype");
    const auto profile = aItem.find("fprofile");
    if (talkId == aItem.end() || friendType == aItem.end() || profile == aItem.end())
        return;
    const auto state = aItem.find("fstate");
    if (!talkId->is_string() || !friendType->is_number_integer() || !profile->is_object()
        || (state != aItem.end() && !state->is_number_integer())) {
        AddLog(lolError, QStringLiteral("TBuddyMgr.parseProfileList / malformed profile of ") + aKey);
        return;
    }
    // An item without "fstate" counts as online on both scales.
    TDeviceState deviceState = dsOnline;
    TUserStateType userState = usOnLine;
    if (state != aItem.end()) {
        // Bit 0 is the device state and the next eight bits are the user state: 5 is online with
        // user state 2, 4 is offline with user state 2.
        const int value = state->get<int>();
        deviceState = (value & 1) ? dsOnline : dsOffline;
        userState = TUserStateType((value >> 1) & 0xFF);
    }
    const Json& profileJson = *profile;
    parseProfile(QString::fromStdString(talkId->get<std::string>()), TFriendType(friendType->get<int>()),
        &profileJson, deviceState, userState);
}

// Finds or makes the record, then applies the friend type, the profile and the presence in that
// order. The friend type is taken over even when the profile turns out not to be newer, but in
// that case nothing is stored for a friend.
void TBuddyMgr::parseProfile(const QString& aTalkId, TFriendType aFriendType, const Json* aProfileJson,
    TDeviceState aDeviceState, TUserStateType aUserState)
{
    BeforeContactChange();
    // By talk id only: the sync names talk ids, and a contact whose user id or
    // name happens to equal a new talk id must not take on that user's profile.
    TBuddy* buddy = getBuddyByPureTalkID(aTalkId);
    const bool isNew = !buddy;
    if (isNew) {
        auto made = std::make_unique<TBuddy>(FPictures.get());
        made->setTalkId(aTalkId);
        buddy = Put(std::move(made));
    }
    buddy->setFriendType(aFriendType);

    // For a non-friend only the changed type matters: the profile and presence are not read.
    if (aFriendType != fstFriend) {
        Store(bwProfile, *buddy);
        NoteProfileChange(aTalkId);
        return;
    }

    // A copy, since UserId returns a reference to the field that parseProfileJson may overwrite.
    const QString userIdBefore = buddy->UserId();
    bool isPicUpdated = false;
    if (buddy->parseProfileJson(aProfileJson, isPicUpdated)) {
        // Before the handler below runs, so that a lookup by the new user id already finds this
        // record. A new contact that receives its first user id reaches the handler too.
        FIndex.update(buddy);
        if (buddy->UserId() != userIdBefore && FOnContactTakesUser)
            FOnContactTakesUser(*buddy);
        // A record known only in memory until now (a former non-friend, the
        // user's own record made at start) gets its row here, or it would be
        // lost at the next start.
        Store(isNew ? bwAdd : bwProfileOrAdd, *buddy);
        NoteProfileChange(aTalkId);
    }
    // The own presence is not taken from the sync.
    if (buddy != FMyBuddy)
        parseState(buddy, aDeviceState, aUserState);
}

// An unchanged presence causes neither a write nor an event. Only the own presence is stored at
// once; that of others lives in memory until their row is written for another reason.
void TBuddyMgr::parseState(TBuddy* aBuddy, TDeviceState aDeviceState, TUserStateType aUserState)
{
    if (!aBuddy || (aBuddy->DeviceState() == aDeviceState && aBuddy->UserState() == aUserState))
        return;
    aBuddy->setDeviceState(aDeviceState);
    aBuddy->setUserState(aUserState);
    if (aBuddy == FMyBuddy)
        Store(bwState, *aBuddy);
    NoteStatusChange(aBuddy->TalkId());
}

// The talk id is noted first, so it is already in the list when the event goes out. Inside an
// update the event waits for endUpdate.
void TBuddyMgr::NoteProfileChange(const QString& aTalkId)
{
    FProfileUpdateBuddyList.append(aTalkId);
    if (FUpdateDepth == 0 && FOnBuddyProfileUpdateEvent)
        FOnBuddyProfileUpdateEvent();
}

void TBuddyMgr::NoteStatusChange(const QString& aTalkId)
{
    FStatusUpdateBuddyList.append(aTalkId);
    if (FUpdateDepth == 0 && FOnBuddyStatusUpdateEvent)
        FOnBuddyStatusUpdateEvent();
}

// Inside an update only the kind and the talk id are kept. The row is made at the end and so
// carries the final values, however often the record changed in between.
void TBuddyMgr::Store(EBuddyWrite aKind, const TBuddy& aBuddy)
{
    if (FUpdateDepth > 0)
        FBatchWrites.emplace_back(aKind, aBuddy.TalkId());
    else
        FDBMgr.writeBuddies({ { aKind, aBuddy.ToRow() } });
}

// The exchange empties the waiting list before the rows are made. Contacts deleted since they were
// noted have no record any more and are skipped, so their rows are not written back.
bool TBuddyMgr::StoreBatch()
{
    // The rows are made before the store is locked, which then holds only for the writes.
    std::vector<TBuddyWrite> writes;
    writes.reserve(FBatchWrites.size());
    for (const auto& [kind, talkId] : std::exchange(FBatchWrites, {}))
        if (const TBuddy* buddy = getBuddyByPureTalkID(talkId))
            writes.push_back({ kind, buddy->ToRow() });
    return FDBMgr.writeBuddies(writes);
}

// Only the outermost call does the work: going from depth 2 to 1 returns true with nothing written
// yet, going from 1 to 0 stores and tells. The events go out after the write, and also when it
// failed; the result reports that failure.
bool TBuddyMgr::endUpdate()
{
    if (FUpdateDepth > 0 && --FUpdateDepth > 0)
        return true;
    const bool stored = StoreBatch();
    if (!FProfileUpdateBuddyList.isEmpty() && FOnBuddyProfileUpdateEvent)
        FOnBuddyProfileUpdateEvent();
    if (!FStatusUpdateBuddyList.isEmpty() && FOnBuddyStatusUpdateEvent)
        FOnBuddyStatusUpdateEvent();
    return stored;
}

// The record leaves the index before the erase destroys it. An unknown talk id changes nothing in
// memory, but the store is still asked to delete it.
void TBuddyMgr::delBuddy(const QString& aTalkId)
{
    BeforeContactChange();
    // The own record stays: the session reads it until the directory ends.
    if (aTalkId != FMyBuddy->TalkId()) {
        if (const TBuddy* buddy = getBuddyByPureTalkID(aTalkId))
            FIndex.remove(buddy);
        FBuddyList.erase(aTalkId);
    }
    FDBMgr.delBuddy(aTalkId);
}

// The picture is brought to its final size before the mask is laid over it, so the mask's edge is
// not blurred by the scaling.
void TBuddyMgr::GetDefBuddyPicPitmap(QImage& aBitmap, int aImgSize) const
{
    TPelkoPngBitmap::AssignToPng(aBitmap, FPictures->PicDefBitmap());
    aBitmap = aBitmap.scaled(aImgSize, aImgSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    TQtImgLib::ImgOverlay(aBitmap, FPictures->CircleMaskBitmap36(), kDefaultPictureDim);
}

// An unknown contact and one without a picture text both get the default picture's text, so
// callers need no case of their own for them.
QString TBuddyMgr::getBuddyPicBase64Img(const QString& aTalkId) const
{
    const TBuddy* buddy = getBuddy(aTalkId);
    return buddy && !buddy->PicBase64Img().isEmpty() ? buddy->PicBase64Img()
                                                     : TBuddyPictures::DefaultPictureBase64();
}

// Compares the texts, not the pictures: the same image encoded differently does not count as the
// default.
bool TBuddyMgr::IsDefaultProfThumImg(const QString& aValue)
{
    return aValue == TBuddyPictures::DefaultPictureBase64();
}

// The same rule for callers that hold a contact only as const; the two overloads have to be kept
// alike.
void TBuddyMgr::downloadThumbnailImg(const TBuddy* aBuddy, EProfDLNotiType aNotiType)
{
    if (!aBuddy || aBuddy->ThumbNailPicVer() >= aBuddy->ProfilePicVer()
        || aBuddy->ProfilePicThumbnailUrl().isEmpty())
        return;
    TProfThumbNailDLMgr::PutDLObj(std::make_unique<TProfDLObj>(
        aBuddy->TalkId(), aBuddy->ProfilePicVer(), aBuddy->ProfilePicThumbnailUrl(), aNotiType));
}

// Fills the shared table for all accounts and sizes. An exception ends the loading and is logged:
// entries filled before it stay, the remaining ones keep what they had.
void TBuddyMgr::loadAdminProfile()
{
    try {
        for (int set = 0; set < asCount; ++set) {
            for (int size = 0; size < azCount; ++size) {
                const QByteArray bytes = TBuddyPictures::LoadBytes(
                    QString::fromLatin1(kAdminResources[set]) + QString::number(kAdminSizes[size]));
                TAdminPicture& picture = AdminPictures()[set][size];
                picture.Bitmap.loadFromData(bytes, "PNG");
                // The text encodes the PNG bytes as loaded, not the decoded image, so it can serve
                // directly as a record's picture text.
                picture.Base64 = QString::fromLatin1(bytes.toBase64());
            }
        }
    } catch (const std::exception& e) {
        AddLog(lolError, ExceptionLogText("TBuddy.loadAdminProfile", e));
    }
}

// Empties the entries but keeps the table, so references handed out by AdminProf36 and GWBotProf36
// stay valid and then show a null image.
void TBuddyMgr::FreeAdminProfile()
{
    for (auto& set : AdminPictures())
        set.fill(TAdminPicture());
}

const QImage& TBuddyMgr::AdminProf36()
{
    return AdminPictures()[asAdmin][az36].Bitmap;
}

// Has its own entry in the table, though it is loaded from the notice resource.
const QImage& TBuddyMgr::GWBotProf36()
{
    return AdminPictures()[asGroupware][az36].Bitmap;
}
