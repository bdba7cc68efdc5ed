// Two clients, each with its chat window open on one room: the in-process
// user's window and another user's window in a program of its own
// (quenza_peer_window), both with the real page. What one window sends shows in
// the other's page, and what the other reads or opens comes back. People
// dragged from the buddy list into a window are invited on every client.
#include "ChatSessionTest.h"
#include "core/buddy/BuddyMgr.h"
#include "core/store/DbMgr.h"
#include "tests/foundation/client/QtPrinters.h"
#include "ui/buddy/UserList.h"
#include "ui/buddy/UserListModel.h"
#include "ui/chat/MsgInput.h"

#include <QApplication>
#include <QDropEvent>
#include <QFile>
#include <QItemSelectionModel>
#include <QListView>
#include <QMimeData>
#include <QSortFilterProxyModel>
#include <QTest>
#include <QWebEngineView>

#include <algorithm>
#include <map>
#include <string>

namespace {

using chattest::ChatSessionTest;
using chattest::PageOf;
using chattest::TypeAndSend;
using chattest::ViewOf;
using namespace e2e;
using Json = nlohmann::ordered_json;

class TwoClientWindowTest : public ChatSessionTest {
protected:
    // The other user's program with windows, signed in and synced.
    PeerClient& StartWindowPeer(const TUser& aUser)
    {
        peers.push_back(std::make_unique<PeerClient>(server,
            PeerAccount { aUser.Email, kPassword, std::string("DEVICE-") + aUser.TalkId + "-window" },
            std::string(aUser.Email) + "/window", QStringLiteral(QUENZA_PEER_WINDOW_PROGRAM)));
        EXPECT_TRUE(peers.back()->start());
        return *peers.back();
    }
    // Opens the room's window in the peer once the room has reached it.
    static void OpenPeerWindow(PeerClient& aPeer, const std::string& aRoom)
    {
        ASSERT_TRUE(aPeer.waitEvent(Named("message", "room", aRoom)));
        aPeer.command("openChatWindow", { { "room", aRoom } });
    }
    // Waits until the peer's page has a row that satisfies aDone; that row.
    static Json WaitPeerRow(
        PeerClient& aPeer, const std::string& aRoom, const std::function<bool(const Json&)>& aDone)
    {
        Json found;
        aPeer.waitState("pageRows", { { "room", aRoom } }, [&](const Json& aReply) {
            for (const Json& row : aReply.value("rows", Json::array()))
                if (aDone(row)) {
                    found = row;
                    return true;
                }
            return false;
        });
        return found;
    }
    // The read count the page shows on the row of a message.
    static int ReadCount(TfrmChat& aForm, const QString& aMsgId)
    {
        return chattest::Eval(PageOf(aForm),
            QStringLiteral("Number(document.querySelector('#msgs .row[data-msgid=\"%1\"]').dataset.readcnt)")
                .arg(aMsgId))
            .toInt();
    }
    // Drags aMime onto the middle of aOn and drops it there, delivered as the
    // window system does: to the widget under the mouse that takes drops.
    static void Drop(QWidget& aWindow, QWidget& aOn, const QMimeData& aMime)
    {
        const QPoint at = aWindow.mapFromGlobal(aOn.mapToGlobal(aOn.rect().center()));
        QWidget* target = aWindow.childAt(at);
        while (target && !target->acceptDrops() && !target->isWindow())
            target = target->parentWidget();
        ASSERT_TRUE(target && target->acceptDrops());
        const QPoint local = target->mapFrom(&aWindow, at);
        QDragEnterEvent enter(local, Qt::CopyAction, &aMime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDragMoveEvent move(local, Qt::CopyAction, &aMime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &move);
        ASSERT_TRUE(move.isAccepted());
        QDropEvent drop(QPointF(local), Qt::CopyAction, &aMime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &drop);
        EXPECT_TRUE(drop.isAccepted());
    }
    static void DropFile(QWidget& aWindow, QWidget& aOn, const QString& aPath)
    {
        QMimeData mime;
        mime.setUrls({ QUrl::fromLocalFile(aPath) });
        Drop(aWindow, aOn, mime);
    }
    // What the buddy list's drag of aUser's row carries: its view's model
    // packs the selected rows, as the view does when the drag starts.
    static std::unique_ptr<QMimeData> DragFromBuddyList(TfmUserList& aList, const TUser& aUser)
    {
        QListView& view = *aList.lvUserList;
        const int row = aList.Model()->findRow(QString::fromLatin1(aUser.TalkId));
        EXPECT_GE(row, 0) << aUser.TalkId;
        const QModelIndex index = aList.Filter()->mapFromSource(aList.Model()->index(row));
        view.selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
        EXPECT_TRUE(view.model()->flags(index).testFlag(Qt::ItemIsDragEnabled));
        return std::unique_ptr<QMimeData>(view.model()->mimeData(view.selectionModel()->selectedIndexes()));
    }
    // The room's members as a peer holds them, once they are aMembers.
    static void ExpectPeerMembers(
        PeerClient& aPeer, const std::string& aRoom, std::vector<std::string> aMembers)
    {
        std::sort(aMembers.begin(), aMembers.end());
        EXPECT_TRUE(aPeer.waitState("room", { { "room", aRoom } }, [&](const Json& aReply) {
            std::vector<std::string> members = aReply.value("members", std::vector<std::string> {});
            std::sort(members.begin(), members.end());
            return members == aMembers;
        })) << aPeer.name();
    }
    // Every row's read count as the page shows it, and as the store holds it
    // (what the window shows once the room is opened again), by message id.
    using TCounts = std::map<std::string, int>;
    static TCounts PageCounts(TfrmChat& aForm)
    {
        TCounts counts;
        const QVariantList rows = chattest::Eval(PageOf(aForm),
            QStringLiteral("Array.from(document.querySelectorAll('#msgs .row')).map(r => [r.dataset.msgid, "
                           "Number(r.querySelector('.readcnt').textContent || 0)])"))
                                      .toList();
        for (const QVariant& row : rows)
            counts[row.toList().value(0).toString().toStdString()] = row.toList().value(1).toInt();
        return counts;
    }
    TCounts StoredCounts(TfrmChat& aForm) const
    {
        TKeyedMsgList list;
        bool more = false;
        mgr->DBMgr()->getMsgListLimit(aForm.TagRoomID(), 20, list, more);
        TCounts counts;
        for (const TKeyedMsg& entry : list)
            counts[entry.Msg.value("id", "")] = std::stoi(entry.Msg.value("readcnt", std::string("0")));
        return counts;
    }
    static QString LastRowId(TfrmChat& aForm)
    {
        return chattest::Eval(
            PageOf(aForm), QStringLiteral("document.querySelector('#msgs .row:last-child').dataset.msgid"))
            .toString();
    }
};

TEST_F(TwoClientWindowTest, TextTypedInOneWindowShowsInTheOtherAndItsReadCountFallsWhenRead)
{
    PeerClient& lee = StartWindowPeer(kLee);
    TfrmChat& form = OpenWindow({ kLee, kPark });
    const std::string room = form.TagRoomID().toStdString();
    TypeAndSend(form, QStringLiteral("첫 인사입니다"));
    OpenPeerWindow(lee, room);
    EXPECT_FALSE(
        WaitPeerRow(lee, room, [](const Json& r) { return r["text"] == "첫 인사입니다"; }).is_null());

    // Sent while the other window is open: it arrives in the open page.
    TypeAndSend(form, QStringLiteral("창이 열린 뒤에 보냅니다"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return Rows(form).size() == 2; }));
    const QString id = LastRowId(form);
    const Json row
        = WaitPeerRow(lee, room, [](const Json& r) { return r["text"] == "창이 열린 뒤에 보냅니다"; });
    EXPECT_EQ(row.value("msgid", ""), id.toStdString());
    EXPECT_EQ(row.value("type", ""), "TEXT");

    // Two readers besides the sender; the open window has read it, the third member not.
    EXPECT_TRUE(testsupport::waitUntil([&] { return ReadCount(form, id) == 1; }, std::chrono::seconds(20)))
        << ReadCount(form, id);
}

TEST_F(TwoClientWindowTest, AFileDroppedOnOnePageIsOpenedFromTheOtherPage)
{
    PeerClient& lee = StartWindowPeer(kLee);
    TfrmChat& form = OpenWindow({ kLee, kPark });
    const std::string room = form.TagRoomID().toStdString();
    const QString path = home.path() + QStringLiteral("/회의록.txt");
    QByteArray bytes;
    for (int i = 0; i < 3000; ++i)
        bytes += QByteArray::number(i) + ' ';
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // The file dropped on the page, as the window system delivers it.
    DropFile(form, *form.findChild<QWebEngineView*>(), path);
    // One row, the file's: its name, then its size.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        const QStringList rows = Rows(form);
        return rows.size() == 1 && rows[0].startsWith(QStringLiteral("BIN:회의록.txt"));
    })) << Rows(form).join(u'|').toStdString();
    const std::string id = LastRowId(form).toStdString();

    OpenPeerWindow(lee, room);
    EXPECT_FALSE(WaitPeerRow(lee, room, [&](const Json& r) { return r["msgid"] == id; }).is_null());
    const size_t mark = lee.eventMark();
    lee.command("clickFileLink", { { "room", room }, { "msgId", id } });
    const auto opened = lee.waitEvent(Named("opened"), PeerClient::kDefaultTimeout, mark);
    ASSERT_TRUE(opened);
    QFile received(QString::fromStdString(opened->value("path", "")));
    ASSERT_TRUE(received.open(QIODevice::ReadOnly)) << opened->dump();
    EXPECT_EQ(received.readAll(), bytes);
}

TEST_F(TwoClientWindowTest, PeopleDraggedFromTheBuddyListIntoAWindowAreInvitedOnEveryClient)
{
    // A colleague who joins the domain now and reaches the user's contacts.
    const TUser choi { "choi@b.com", "T400", "최유리" };
    AddUser(choi);
    server.push(kKim.TalkId, { { "notitype", "pa" }, { "synctype", 1 } });
    PeerClient& lee = Start(kLee);
    PeerClient& park = Start(kPark);
    TUserListServices contacts;
    contacts.BuddyMgr = [this] { return mgr->BuddyMgr(); };
    contacts.ChatRoomMgr = [this] { return mgr->ChatRoomMgr(); };
    TfmUserList buddyList(contacts, nullptr);
    buddyList.init(tvuView);
    // Listed anew, each time the last listing is in, until the newcomer is there.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        if (!buddyList.Listed())
            return false;
        if (buddyList.Model()->findRow(QString::fromLatin1(choi.TalkId)) >= 0)
            return true;
        buddyList.init(tvuView);
        return false;
    }));

    // Onto the page of a one-to-one window: the two meet the dropped one in a new group room.
    TfrmChat& single = OpenWindow({ kLee });
    Drop(single, *single.findChild<QWebEngineView*>(), *DragFromBuddyList(buddyList, kPark));
    TfrmChat* group = nullptr;
    ASSERT_TRUE(testsupport::waitUntil([&] {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* form = dynamic_cast<TfrmChat*>(window); form && form != &single && form->Inited())
                group = form;
        return group != nullptr;
    }));
    const std::string groupId = group->TagRoomID().toStdString();
    EXPECT_EQ(group->RoomType(), rtGroup);
    EXPECT_EQ(single.getChatRoom()->TalkUserIdList(), QString::fromStdString(TalkUserId(kLee)));
    ASSERT_TRUE(lee.waitEvent(Named("roomAdded", "room", groupId)));
    ASSERT_TRUE(park.waitEvent(Named("roomAdded", "room", groupId)));
    ExpectPeerMembers(lee, groupId, { TalkUserId(kKim), TalkUserId(kPark) });
    ExpectPeerMembers(park, groupId, { TalkUserId(kKim), TalkUserId(kLee) });

    // Onto the input of the group window: the dropped one joins it everywhere.
    Drop(*group, *ViewOf(*group).MsgInput()->Memo(), *DragFromBuddyList(buddyList, choi));
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return group->getChatRoom()->TalkUserIdList().contains(QString::fromLatin1(choi.TalkId)); }));
    ExpectPeerMembers(lee, groupId, { TalkUserId(kKim), TalkUserId(kPark), TalkUserId(choi) });
    ExpectPeerMembers(park, groupId, { TalkUserId(kKim), TalkUserId(kLee), TalkUserId(choi) });
    // The window shows the invitation.
    EXPECT_TRUE(testsupport::waitUntil([&] {
        return Rows(*group).join(u'|').contains(
            QString::fromUtf8(choi.Name) + QStringLiteral("님을 초대하였습니다."));
    })) << Rows(*group).join(u'|').toStdString();
}

// A count drops once for each reader whose read date covers the message, its
// writer included. The peer's message arriving in the open, active window of
// a one-to-one room loses its "1" at once, as it stays gone when the room is
// opened again.
TEST_F(TwoClientWindowTest, AMessageArrivingInTheOpenActiveOneToOneWindowShowsNoCount)
{
    PeerClient& lee = Start(kLee);
    TfrmChat& form = OpenWindow({ kLee });
    ASSERT_TRUE(form.getChatRoom()->FormActivate());
    const std::string room = OpenRoom(lee, { kKim });
    const std::string id
        = lee.command("send", { { "room", room }, { "text", "지금 보고 계신가요?" } }).value("id", "");

    ASSERT_TRUE(testsupport::waitUntil([&] { return PageCounts(form).count(id) == 1; }));
    EXPECT_TRUE(testsupport::waitUntil([&] { return PageCounts(form).at(id) == 0; }))
        << PageCounts(form).at(id);
    EXPECT_EQ(PageCounts(form), StoredCounts(form));
}

// In a group window each arriving message drops once for its writer, the
// writer's later message does not drop the earlier one again, and the third
// member's read takes the rest, just as the store counts them.
TEST_F(TwoClientWindowTest, CountsInAnOpenGroupWindowFallOncePerReaderAsTheStoreCountsThem)
{
    PeerClient& lee = Start(kLee);
    PeerClient& park = Start(kPark);
    TfrmChat& form = OpenWindow({ kLee, kPark });
    const std::string room = form.TagRoomID().toStdString();
    TypeAndSend(form, QStringLiteral("오늘 회의 몇 시죠?"));
    ASSERT_TRUE(lee.waitEvent(Named("message", "room", room)));
    const std::string first
        = lee.command("send", { { "room", room }, { "text", "세 시입니다" } }).value("id", "");
    const std::string second
        = lee.command("send", { { "room", room }, { "text", "2층 회의실이요" } }).value("id", "");

    // The question has been read by the one who answered, each answer by its
    // writer: the third member is left on all three.
    const auto settled = [&](int aLeft) {
        const TCounts counts = PageCounts(form);
        return counts.size() == 3 && counts.count(first) && counts.count(second)
            && std::all_of(counts.begin(), counts.end(), [&](const auto& c) { return c.second == aLeft; })
            && counts == StoredCounts(form);
    };
    EXPECT_TRUE(testsupport::waitUntil([&] { return settled(1); }, std::chrono::seconds(20)))
        << testing::PrintToString(PageCounts(form)) << " stored "
        << testing::PrintToString(StoredCounts(form));

    WaitRoomMessage(park, room, second);
    park.command("markRead", { { "room", room } });
    EXPECT_TRUE(testsupport::waitUntil([&] { return settled(0); }, std::chrono::seconds(20)))
        << testing::PrintToString(PageCounts(form)) << " stored "
        << testing::PrintToString(StoredCounts(form));
}

// The in-process user left a group room on another device, and 이영희
// invited the user back: the room stays, and its page shows the user's own
// exit as it shows any member's, by name, never as the user's id.
TEST_F(TwoClientWindowTest, TheUsersOwnExitReadsAsAnyMembersExit)
{
    TfrmChat& window = OpenWindow({ kLee, kPark });
    const std::string room = window.getChatRoom()->RoomId().toStdString();
    const std::string me = TalkUserId(kKim);
    const std::string others = TalkUserId(kLee) + ";" + TalkUserId(kPark);
    const auto message = [&](const char* aScmd, const char* aId, const TUser& aFrom, const std::string& aTo) {
        return Json { { "mcmd", "imsg" }, { "scmd", aScmd }, { "id", aId }, { "from", TalkUserId(aFrom) },
            { "fromn", aFrom.Name }, { "to", aTo }, { "stid", "OTHER-DEVICE" }, { "ver", 2 }, { "rcnt", 0 },
            { "type", "TEXT" }, { "body", me }, { "rmid", room } };
    };
    // One sync brings both: the exit alone would take the room away.
    server.call("/msg/inject", { { "msg", message("ex", "EX-OWN", kKim, others) }, { "notify", false } });
    server.call("/msg/inject", { { "msg", message("iv", "IV-BACK", kLee, me + ";" + others) } });
    const auto notices = [&] {
        return chattest::Eval(PageOf(window),
            QStringLiteral("Array.from(document.querySelectorAll('#msgs .row.notice .bubble'))"
                           ".map(b => b.textContent)"))
            .toStringList();
    };
    QStringList shown;
    ASSERT_TRUE(testsupport::waitUntil([&] { return (shown = notices()).size() == 2; }));
    EXPECT_EQ(shown.first(), QStringLiteral("김민수님이 대화방을 나갔습니다."));
    EXPECT_NE(shown.first(), QString::fromStdString(me)) << "the user's id shown as the notice";
}

} // namespace
