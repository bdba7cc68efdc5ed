// What the user interface shows of a room: its titles, its picture (a
// contact photo or a mosaic of members, marked for secret rooms) and the
// lists of its dialogs.
#include "core/room/ChatRoom.h"

#include "core/buddy/Buddy.h"
#include "core/buddy/BuddyMgr.h"
#include "core/buddy/BuddyPictures.h"
#include "core/indv/IndvSettings.h"
#include "foundation/platform/QtImgLib.h"

namespace {

// Edge of room pictures, of the badge laid over them and its offset.
constexpr int kRoomPicSize = 54;
constexpr int kBadgeOffset = 3;
constexpr int kMemberPicSize = 36;
// Members shown in a group room's mosaic.
constexpr int kMosaicPictures = 4;

} // namespace

// Empty when the user has given the room no title of their own; getChatRoomTitle then builds one
// from the members' names.
QString TChatRoom::GetRoomTitle() const
{
    return TIndvSettings::getRoomTitle(FRoomId);
}

void TChatRoom::SetRoomTitle(const QString& aValue, TNotice aNotApplied)
{
    TIndvSettings::UpdateRoomTitle(FRoomId, aValue,
        [this, alive = FAlive, notApplied = std::move(aNotApplied)](TIndvSettings::EChangeOutcome aOutcome) {
            // The answer may come after the room is gone. The lambda holds its own copy of FAlive,
            // so this test must come before any use of the room's members; a room that is gone
            // gives no notice either.
            if (!*alive)
                return;
            if (OnChatRoomTitleUpdateEvent)
                OnChatRoomTitleUpdateEvent(*this);
            // The views and the owner are told whatever the outcome was, so they read the title
            // again even when the change was not applied.
            FOwner.ChatRoomTitleChanged(*this);
            const QString notice = TIndvSettings::ChangeNotice(aOutcome);
            if (notApplied && !notice.isEmpty())
                notApplied(notice);
        });
}

QString TChatRoom::getChatRoomTitle(QString& aCaption) const
{
    const QString own = GetRoomTitle();
    if (!own.isEmpty()) {
        aCaption = own;
        return own;
    }
    // Only the names the title shows are read: a room may have thousands of
    // members. Those whose invitation failed are left out, as messages leave
    // them out: the other members do not have them in the room. A room that
    // stands on such an invitation alone, marked so in the room list, keeps
    // their names: it would have none.
    const QString me = MyTalkId();
    // The user may or may not be in the list, so the count is taken off rather than a fixed 1:
    // five entries with the user among them give 4, without the user 5.
    const size_t members = FTalkUserList.size() - FTalkUserList.count(me);
    size_t failed = 0;
    // A pending id counts only while it is still in the member list, otherwise the subtraction
    // below would take off someone who was not counted in members.
    for (const QString& talkId : FInvitationPending)
        failed += FTalkUserList.count(talkId) > 0 && InvitationFailedFor(talkId);
    // With 3 members and 1 failed, 1 < 3 leaves 2 others. With 2 members and both failed, 2 < 2 is
    // false and both names stay.
    const bool leaveOutFailed = failed < members;
    const size_t others = leaveOutFailed ? members - failed : members;
    QStringList names;
    for (auto it = FTalkUserList.begin(); it != FTalkUserList.end() && names.size() < kTitleNameCount; ++it)
        if (it->first != me && !(leaveOutFailed && InvitationFailedFor(it->first)))
            names << it->second->UserName();
    // The test for 0 comes first because front() must not be called on an empty list. A single
    // member without a name is treated like no member at all.
    if (others == 0 || (others == 1 && names.front().isEmpty())) {
        aCaption = QStringLiteral("대화상대 없음.");
        return aCaption;
    }
    QString title = names.join(QStringLiteral(", "));
    // The test uses others, not names.size(), because the loop stops at kTitleNameCount names and
    // could not tell that more members follow.
    if (others > size_t(kTitleNameCount))
        title += QStringLiteral(", ...");
    // Only the caption gets the ending "님과의 대화" (conversation with); the returned title is the
    // bare names.
    aCaption = title + QStringLiteral("님과의 대화");
    return title;
}

void TChatRoom::GetRoomTitleInfo(
    QImage& aBitmap, QString& aTitle, QString& aCaption, QString& aComment, QImage* aEEBitmapForOne2One)
{
    getChatRoomTitleImage(aBitmap, aEEBitmapForOne2One);
    aTitle = getChatRoomTitle(aCaption);
    // A zero date has no useful text, so the room is shown as "생성됨" (created) instead.
    aComment = TPelkoDateUtil::IsZeroDateTime(FRecentDate) ? QStringLiteral("생성됨")
                                                           : TPelkoDateUtil::DatetimeToStr(FRecentDate);
}

void TChatRoom::getChatRoomImage(QImage& aBitmap)
{
    fillChatRoomImage(aBitmap, nullptr, false);
}

void TChatRoom::getChatRoomTitleImage(QImage& aBitmap, QImage* aEEBitmapForOne2One)
{
    fillChatRoomImage(aBitmap, aEEBitmapForOne2One, true);
}

void TChatRoom::fillChatRoomImage(QImage& aBitmap, QImage* aEEBitmapForOne2One, bool aIsTitleImage)
{
    // The group picture is laid down first and stays when no other member is found, for example
    // when the user is alone in the room.
    TPelkoPngBitmap::AssignToPng(aBitmap, FOwner.GroupPicture());
    // Cleared for each room, so a badge drawn for the room shown before does not remain when this
    // one has none.
    if (aEEBitmapForOne2One)
        aEEBitmapForOne2One->fill(Qt::transparent);
    // The list includes the user, so a mosaic needs at least two others. A group room with fewer
    // is drawn like a one-to-one room, with the photo of the first other member.
    if (GetChatRoomType() == rtGroup && FTalkUserList.size() > 2) {
        GetGroupPicBitmap(aBitmap);
    } else {
        const QString me = MyTalkId();
        const auto peer = std::find_if(
            FTalkUserList.begin(), FTalkUserList.end(), [&](const auto& entry) { return entry.first != me; });
        if (peer != FTalkUserList.end()) {
            if (TBuddy* buddy = getBuddy(peer->first)) {
                buddy->getBuddyPicBitmap(aBitmap, kRoomPicSize, true, 0, false, false);
                // The view's header shows the badge apart when it has a place for it;
                // the room list shows it only on one-to-one pictures.
                if (buddy->EEBadgeVisible()) {
                    if (aIsTitleImage && aEEBitmapForOne2One)
                        TPelkoPngBitmap::AssignToPng(*aEEBitmapForOne2One, buddy->GetBudyEEBitmap58());
                    else if (aIsTitleImage || FTalkUserList.size() == 2)
                        TQtImgLib::ImgOverlayLeftTop(
                            aBitmap, TBuddyPictures::EEBadge36(), kRoomPicSize, kBadgeOffset);
                }
            } else {
                TPelkoPngBitmap::AssignToPng(aBitmap, FOwner.BuddyMgr().PicDefBitmap());
            }
        }
    }
    // Drawn last, so that the mark lies on top of the photo or mosaic; drawn earlier it would be
    // painted over.
    if (FIsSecret)
        TQtImgLib::ImgOverlay(aBitmap, FOwner.SecretRoomPicture(), 1.0);
}

void TChatRoom::GetGroupPicBitmap(QImage& aBitmap)
{
    const QString me = MyTalkId();
    QList<QImage> pictures;
    for (const auto& [talkId, user] : FTalkUserList) {
        if (talkId == me)
            continue;
        TBuddy* buddy = getBuddy(talkId);
        const QImage* picture = buddy ? buddy->GetPicBitmap() : nullptr;
        // A member who is no contact, or whose picture is missing, still fills a place with the
        // default picture, so the mosaic reflects the number of members up to four.
        pictures << (picture ? *picture : FOwner.BuddyMgr().PicDefBitmap());
        if (pictures.size() == kMosaicPictures)
            break;
    }
    if (pictures.isEmpty())
        return;
    // The work is done on a copy: the pictures are merged first and the result is then cut by the
    // mask, so the outline applies to the whole mosaic and not to each picture.
    QImage mosaic = aBitmap;
    TQtImgLib::ImgMerge(mosaic, pictures, false, kRoomPicSize);
    TQtImgLib::ImgCutByMask(mosaic, FOwner.BuddyMgr().RoundMaskBitmap54());
    TPelkoPngBitmap::AssignToPng(aBitmap, mosaic);
}

QString TChatRoom::getUserCSSPic(const QString& aTalkId) const
{
    if (TBuddy* buddy = getBuddy(aTalkId))
        return buddy->MakeProfileCSS();
    return FOwner.BuddyMgr().getBuddyPicBase64Img(aTalkId);
}

TChatRoom::TAddUserListSource TChatRoom::AddUserListSource() const
{
    QString exclude = MyTalkUserId();
    // The ids are joined with ";" as in "me;a;b". The test avoids a trailing separator when the
    // room has no other members.
    if (!TalkUserIdList().isEmpty())
        exclude += u';' + TalkUserIdList();
    return { exclude, FOwner.BuddyMgr().CopyContacts() };
}

// Works from aSource alone and reads nothing of the room, so the source must be taken again after
// members or contacts change.
void TChatRoom::GetAddUserList(TAddUserListSource aSource, TRoomListItems& aItems)
{
    aItems.clear();
    for (const TContactCopy& contact :
        TBuddyMgr::GetExcludeList(std::move(aSource.Contacts), aSource.Exclude)) {
        if (contact.IsBot || contact.FriendType != fstFriend)
            continue;
        aItems.push_back({ contact.Name, QString(), QImage(),
            { { QStringLiteral("talkid"), contact.TalkId }, { QStringLiteral("userid"), contact.UserId } } });
    }
}

void TChatRoom::GetRoomList(TRoomListItems& aItems, bool aIncludeBotRoom) const
{
    aItems.clear();
    for (const TChatRoom* room : FOwner.getChatRoomList(this)) {
        if (room->GetChatRoomType() == rtVM)
            continue;
        // The memo room counts as a bot room too, but it is listed even when bot rooms are not
        // wanted.
        if (room->IsBotChatRoom() && !room->IsMemoChatRoom() && !aIncludeBotRoom)
            continue;
        QString caption;
        // Inserting at the front reverses the owner's order: rooms A, B, C are listed as C, B, A.
        // The caption is needed only for the call.
        aItems.insert(aItems.begin(),
            { room->getChatRoomTitle(caption), room->RecentMsg(), QImage(),
                { { QStringLiteral("roomid"), room->RoomId() } } });
    }
}

void TChatRoom::GetJoinedUserInfo(TRoomListItems& aItems) const
{
    aItems.clear();
    const QString me = MyTalkId();
    for (const auto& [talkId, user] : FTalkUserList) {
        if (talkId == me)
            continue;
        TBuddy* buddy = getBuddy(talkId);
        // A member without a contact record is left out here, whereas the mosaic gives such a
        // member the default picture.
        if (!buddy)
            continue;
        TRoomListItem item { user->UserName(), QString(), QImage(),
            { { QStringLiteral("talkid"), talkId }, { QStringLiteral("userid"), user->UserId() } } };
        buddy->getBuddyPicBitmap(item.Picture, kMemberPicSize, false, 0, true, false);
        aItems.push_back(std::move(item));
    }
}
