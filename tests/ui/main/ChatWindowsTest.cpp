// The chat windows of the signed-in main window, reached as the user reaches
// them: a double-click on a room of the list brings its open window forward,
// a macro key opens its room with Shift held too, and the dialogs opened from
// the list and from a chat window stand where the user looks (at the mouse,
// or centred on the chat window that asked), and a text a room refuses stays
// in its input.
#include "DemoMainForm.h"

#include "core/buddy/Buddy.h"
#include "core/buddy/BuddyMgr.h"
#include "core/buddy/Summary.h"
#include "core/indv/IndvSettings.h"
#include "core/macro/MacroMgr.h"
#include "core/room/ChatRoom.h"
#include "core/room/ChatRoomMgr.h"
#include "foundation/settings/TalkClientSetting.h"
#include "tests/comm/agent/CommTestSupport.h"
#include "tests/ui/chat/ChatPageTestSupport.h"
#include "tests/ui/chat/ChatWindowTestSupport.h"
#include "ui/chat/Chat.h"
#include "ui/chat/ChatViewTalk.h"
#include "ui/chat/EmoticonPicker.h"
#include "ui/chat/MsgInput.h"
#include "ui/chat/dialogs/CapImgViewer.h"
#include "ui/chat/dialogs/RoomDialogs.h"
#include "ui/roomlist/ChatRoomList.h"
#include "ui/roomlist/ChatRoomListModel.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <tuple>

#include <memory>

namespace {

const bool kPrepared = chattest::PrepareWebEngine();

using testsupport::waitUntil;
using Json = nlohmann::ordered_json;

// The key codes of the digit row as X11 and Wayland report them.
constexpr quint32 kKeyCodeOf1 = 10;
constexpr quint32 kKeyCodeOf2 = 11;

const QString kRename = QStringLiteral("대화방 설정");
const QString kLeave = QStringLiteral("대화방 나가기");

class ChatWindowsTest : public uitest::DemoMainForm {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kPrepared);
        DemoMainForm::SetUp();
        if (HasFatalFailure())
            return;
        host = form->FrameMain();
        host->setTabMenu(tmChatList);
        list = host->FrameChatRoomList();
        ASSERT_TRUE(waitUntil([&] { return list->Model()->rowCount() > 0; }, kTimeout));
    }
    void TearDown() override
    {
        for (TChatRoom* room : Rooms().getChatRoomList())
            if (IChatRoomForm* chat = Rooms().getChatRoomForm(room->RoomId()))
                chat->CloseNow();
        DemoMainForm::TearDown();
    }

    TChatRoomMgr& Rooms() const { return *form->TalkMgr()->ChatRoomMgr(); }
    TfrmChat* ChatOf(const QString& aRoomId) const
    {
        return dynamic_cast<TfrmChat*>(Rooms().getChatRoomForm(aRoomId));
    }
    QString RoomIdOfRow(int aRow) const { return list->Model()->row(aRow).RoomId; }
    // The row's rectangle in the list's viewport.
    QRect RowRect(int aRow) const { return list->lvChatRoomList()->visualRect(list->Model()->index(aRow)); }
    // A double-click on the row's text, as the user opens a room.
    void DoubleClickRow(int aRow)
    {
        QWidget* viewport = list->lvChatRoomList()->viewport();
        ASSERT_TRUE(waitUntil([&] { return viewport->isVisible() && RowRect(aRow).isValid(); }, kTimeout));
        const QRect row = RowRect(aRow);
        const QPoint at(row.left() + row.width() / 2, row.center().y());
        QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, at);
    }
    // A click on the row's picture.
    void ClickRowPicture(int aRow)
    {
        QWidget* viewport = list->lvChatRoomList()->viewport();
        const QPointF local = RowRect(aRow).topLeft() + QPoint(30, 30);
        for (const QEvent::Type type : { QEvent::MouseButtonPress, QEvent::MouseButtonRelease }) {
            QMouseEvent click(type, local, viewport->mapToGlobal(local), Qt::LeftButton,
                type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(viewport, &click);
        }
    }
    // A chat window of the first room, opened from the list, its view started.
    TfrmChat* OpenFirstRoom()
    {
        DoubleClickRow(0);
        if (HasFatalFailure())
            return nullptr;
        TfrmChat* chat = nullptr;
        EXPECT_TRUE(
            waitUntil([&] { return (chat = ChatOf(RoomIdOfRow(0))) && chat->isVisible() && chat->Inited(); },
                kPageStartTimeout));
        return chat;
    }
    // Sends a key press to the main window as the platform delivers it.
    void PressInMainWindow(
        int aKey, Qt::KeyboardModifiers aModifiers, quint32 aKeyCode, quint32 aKeySym, const QString& aText)
    {
        QKeyEvent press(QEvent::KeyPress, aKey, aModifiers, aKeyCode, aKeySym, 0, aText);
        QApplication::sendEvent(form.get(), &press);
    }
    // Where a dialog opened from aCaller goes: half aCaller's width left of the mouse, at the mouse's height.
    static QPoint AtMouse(const QWidget& aCaller)
    {
        return { QCursor::pos().x() - qRound(aCaller.width() / 2.0), QCursor::pos().y() };
    }
    // The window that the last command opened modally, closed once aLook saw it.
    static void LookAtOpenModal(std::function<void(QWidget&)> aLook)
    {
        QWidget* modal = QApplication::activeModalWidget();
        ASSERT_NE(modal, nullptr) << "nothing opened";
        aLook(*modal);
        modal->close();
    }

    // Opens the menu that holds aAction as its button does, then closes it.
    static void ShowMenuOf(QAction& aAction)
    {
        auto* menu = qobject_cast<QMenu*>(aAction.parent());
        ASSERT_NE(menu, nullptr);
        emit menu->aboutToShow();
    }
    // Counts the rooms' title events, passing them on as the tab host wired them.
    void CountTitleEvents()
    {
        Rooms().OnChatRoomTitleUpdateEvent
            = [this, wired = Rooms().OnChatRoomTitleUpdateEvent](TChatRoom& aRoom) {
                  ++titleEvents;
                  if (wired)
                      wired(aRoom);
              };
    }
    // Renames the room from the window's menu: aTitle typed into the dialog and confirmed.
    static void RenameFromMenu(TfrmChat& aChat, const QString& aTitle)
    {
        ChatViewAction(aChat, kRename)->trigger();
        auto* dialog = dynamic_cast<TfrmChatRoomSetting*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->edtRoomTitle->setText(aTitle);
        dialog->accept();
    }

    // The selects of the user's own settings this session sent that were answered.
    size_t AnsweredSelects() const
    {
        return sessiontest::AnsweredSettingsSelects(
            server, form->TalkMgr()->ClientSetting()->getLastSTID().toStdString());
    }

    // The user's private table on the server: its last number, and the user's written messages after aSeq.
    Json MyTable() const { return server.call("/table/get", { { "talkid", kMyTalkId }, { "tbl", "im" } }); }
    int WrittenSince(long long aSeq) const
    {
        int written = 0;
        const Json table = MyTable();
        for (const Json& msg : table["messages"])
            written += msg.value("seq", 0LL) > aSeq && msg.value("scmd", "") == "wr"
                && msg.value("from", "") == "T1001#kim.minsu@hanul.example";
        return written;
    }

    // A new secret room with 이영희 whose invitation came to aState: Failed
    // (the server refused it) or Unanswered (the server dated it past her
    // time to answer); its window opened as the buddy list's menu opens it,
    // null when it did not come to that.
    TfrmChat* SecretRoomWithInvitation(TChatRoom::EInvitationState aState);
    // The pixels of aImage in the red of what failed, antialiased edges included.
    static int RedPixels(const QImage& aImage)
    {
        int count = 0;
        for (int y = 0; y < aImage.height(); ++y)
            for (int x = 0; x < aImage.width(); ++x) {
                const QColor c = aImage.pixelColor(x, y);
                count += c.red() - std::max(c.green(), c.blue()) > 80;
            }
        return count;
    }

    TfmMain* host = nullptr;
    TfmChatRoomList* list = nullptr;
    int titleEvents = 0;
};

constexpr auto kLimit = std::chrono::milliseconds(2000);
// A request and its resend at their limit, with room to spare.
constexpr auto kEndsWithin = 2 * kLimit + std::chrono::seconds(15);
constexpr char kIndvPath[] = "/talkex/indvsetting";
// A title change's request: the settings' selects on the same path are answered as usual.
const nlohmann::ordered_json kTitleUpdate = { { "cmd", "upd" } };
constexpr char kPublishPath[] = "/talkex/publishmsg";
using commtest::kKeptSlowAnswers;
// The user's exit and the user's syncs of the private table: the faults of their paths meet them alone.
const nlohmann::ordered_json kMyExit = { { "scmd", "ex" }, { "from", "T1001#kim.minsu@hanul.example" } };
const nlohmann::ordered_json kMyPrivateSync = { { "talkid", "T1001" }, { "tbl", "im" } };
// The syncs that ask after an exit, their answers dripped past the agent's wait, and one after them.
constexpr auto kAskedWithin
    = std::chrono::milliseconds(4 * TRestClient::kDefaultTimeOut) + std::chrono::seconds(20);

TfrmChat* ChatWindowsTest::SecretRoomWithInvitation(TChatRoom::EInvitationState aState)
{
    if (aState == TChatRoom::EInvitationState::Failed)
        server.script(
            kPublishPath, testsupport::StandInServer::onlyFor({ { "scmd", "priq" } }, { { "result", 5 } }));
    else
        server.call("/config/set", { { "msgDateShiftSec", -(TChatRoom::kInvitationAnswerSeconds + 1) } });
    const TBuddy* lee = form->TalkMgr()->BuddyMgr()->getBuddy(QStringLiteral("T1002"));
    if (!lee)
        return nullptr;
    TSimpleUserList members;
    ListToSimpleUserList(lee->getTalkUserId(), lee->getUserName(), members);
    TChatRoom* room = Rooms().showChatRoomForm(QString(), members, true);
    TfrmChat* chat = room ? ChatOf(room->RoomId()) : nullptr;
    const bool reached = chat
        && waitUntil([&] { return chat->Inited() && room->InvitationState() == aState; }, kPageStartTimeout);
    server.call("/config/set", { { "msgDateShiftSec", 0 } });
    return reached ? chat : nullptr;
}

TEST_F(ChatWindowsTest, ADoubleClickOnItsRoomBringsAnOpenWindowForward)
{
    TfrmChat* chat = OpenFirstRoom();
    ASSERT_NE(chat, nullptr);
    const struct {
        const char* Name;
        std::function<void()> PutAway;
        std::function<bool()> PutAwayDone;
    } cases[] = {
        { "minimised", [&] { chat->showMinimized(); }, [&] { return chat->isMinimized(); } },
        { "behind the main window", [&] { form->activateWindow(); },
            [&] { return QApplication::activeWindow() == form.get(); } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        c.PutAway();
        ASSERT_TRUE(waitUntil(c.PutAwayDone, kTimeout));
        DoubleClickRow(0);
        EXPECT_TRUE(waitUntil(
            [&] { return !chat->isMinimized() && chat->isVisible() && QApplication::activeWindow() == chat; },
            kTimeout));
        EXPECT_EQ(ChatOf(RoomIdOfRow(0)), chat) << "one window per room";
    }
}

TEST_F(ChatWindowsTest, AMacroKeyOpensItsRoomWithShiftHeldToo)
{
    TMacroMgr& macros = *form->TalkMgr()->MacroMgr();
    const QString roomId = RoomIdOfRow(0);
    ASSERT_NE(macros.addMacro(roomId, Rooms().getChatRoom(roomId)->TalkUserIdList(), {}, {}), nullptr);
    ASSERT_NE(macros.MacroList().count(QStringLiteral("Ctrl+1")), 0u);
    const struct {
        const char* Name;
        int Key;
        Qt::KeyboardModifiers Modifiers;
        quint32 KeyCode;
        quint32 KeySym;
        const char* Text;
        bool Opens;
    } cases[] = {
        { "Ctrl+1", Qt::Key_1, Qt::ControlModifier, kKeyCodeOf1, '1', "1", true },
        // Qt reports the shifted character of the digit key.
        { "Ctrl+Shift+1", Qt::Key_Exclam, Qt::ControlModifier | Qt::ShiftModifier, kKeyCodeOf1, '!', "!",
            true },
        { "Shift+1", Qt::Key_Exclam, Qt::ShiftModifier, kKeyCodeOf1, '!', "!", false },
        { "Ctrl+Shift+2 (no macro)", Qt::Key_At, Qt::ControlModifier | Qt::ShiftModifier, kKeyCodeOf2, '@',
            "@", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        PressInMainWindow(c.Key, c.Modifiers, c.KeyCode, c.KeySym, QString::fromLatin1(c.Text));
        TfrmChat* chat = ChatOf(roomId);
        EXPECT_EQ(chat != nullptr, c.Opens);
        if (chat)
            chat->CloseNow();
    }
}

TEST_F(ChatWindowsTest, DialogsOfTheListOpenAtTheMouse)
{
    QCursor::setPos(500, 60);
    ASSERT_TRUE(waitUntil([] { return QCursor::pos() == QPoint(500, 60); }, kTimeout));

    // The room information from a click on a row's picture.
    ClickRowPicture(0);
    TfrmChatRoomInfo* info = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            info = dynamic_cast<TfrmChatRoomInfo*>(QApplication::activeModalWidget());
            return info && info->isVisible();
        },
        kTimeout));
    EXPECT_EQ(info->pos(), AtMouse(*list));
    info->close();

    // The room title from the row's menu.
    list->lvChatRoomList()->setCurrentIndex(list->Model()->index(0));
    list->ChatListMenu()->findChild<QAction*>(QStringLiteral("acChatRoomSetting"))->trigger();
    LookAtOpenModal([&](QWidget& aDialog) {
        EXPECT_NE(dynamic_cast<TfrmChatRoomSetting*>(&aDialog), nullptr);
        EXPECT_EQ(aDialog.pos(), AtMouse(*list));
    });
}

TEST_F(ChatWindowsTest, DialogsOfAChatWindowOpenAtTheMouseOrCentredOnIt)
{
    TfrmChat* chat = OpenFirstRoom();
    ASSERT_NE(chat, nullptr);
    // In the middle of the screen, so that the capture window fits around it.
    const QRect screen = chat->screen()->availableGeometry();
    chat->move(screen.center() - chat->rect().center());
    QCursor::setPos(500, 60);
    ASSERT_TRUE(waitUntil([] { return QCursor::pos() == QPoint(500, 60); }, kTimeout));
    auto* view = dynamic_cast<TFrameChatViewTalk*>(chat->FrameChatView());
    ASSERT_NE(view, nullptr);
    const auto action = [&](const QString& aText) { return ChatViewAction(*chat, aText); };

    // The room title from the room menu: at the mouse.
    ASSERT_NE(action(QStringLiteral("대화방 설정")), nullptr);
    action(QStringLiteral("대화방 설정"))->trigger();
    LookAtOpenModal([&](QWidget& aDialog) {
        EXPECT_NE(dynamic_cast<TfrmChatRoomSetting*>(&aDialog), nullptr);
        EXPECT_EQ(aDialog.pos(), AtMouse(*view));
    });

    // A pasted picture's confirmation: over the chat window, centred on it.
    QImage picture(120, 80, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QGuiApplication::clipboard()->setImage(picture);
    ASSERT_NE(action(QStringLiteral("클립보드에서 이미지 붙여넣기")), nullptr);
    action(QStringLiteral("클립보드에서 이미지 붙여넣기"))->trigger();
    LookAtOpenModal([&](QWidget& aWindow) {
        EXPECT_NE(dynamic_cast<TformCapImgViewer*>(&aWindow), nullptr);
        EXPECT_EQ(aWindow.parentWidget(), chat);
        const QPoint centre = aWindow.frameGeometry().center();
        EXPECT_LE((centre - chat->frameGeometry().center()).manhattanLength(), 2)
            << centre.x() << "," << centre.y();
    });
}

// A rename and an exit from a chat window's room menu go to the server off
// the main thread: the menu returns before the server answers, and the time
// limit ends them. The window tells that their outcome is not known, and the
// server is asked, again while the sync's answers are dripped too. Until it
// has answered, nothing typed goes into the room. While the server holds the
// requests unhandled, the title and the room stay, the room the user's
// again; once it has taken them (it dripped their answers), the window shows
// the new title, and then closes with its room, the members having got
// nothing written after the exit.
TEST_F(ChatWindowsTest, ARenameAndAnExitWithoutAnAnswerEndAsTheServerHoldsThem)
{
    const commtest::ExchangeTimeLimit limit(kLimit);
    const QString unanswered = QString::fromUtf8(TChatRoom::kExitUnansweredText);
    TfrmChat* chat = OpenFirstRoom();
    ASSERT_NE(chat, nullptr);
    QPointer<TfrmChat> window = chat;
    const QString roomId = RoomIdOfRow(0);
    CountTitleEvents();
    form->TalkMgr()->setSyncRetryPause([](int) { return std::chrono::milliseconds(0); });
    // The session's first select is through: the rename alone takes the script.
    ASSERT_TRUE(waitUntil([&] { return AnsweredSelects() >= 1; }, kTimeout));
    for (const commtest::SlowAnswer& slow : commtest::kSlowAnswers) {
        SCOPED_TRACE(slow.Name);
        const bool taken = &slow == &commtest::kSlowAnswers[1];
        server.script(kIndvPath, testsupport::StandInServer::onlyFor(kTitleUpdate, slow.Script));
        const int events = titleEvents;
        const size_t selects = AnsweredSelects();
        prompt.Texts.clear();
        ASSERT_NO_FATAL_FAILURE(RenameFromMenu(*chat, QStringLiteral("느린 이름")));
        EXPECT_EQ(titleEvents, events) << "the rename waited for the server";
        ASSERT_TRUE(testsupport::mainLoopTurns());
        ASSERT_TRUE(waitUntil([&] { return titleEvents == events + 1; }, kEndsWithin));
        EXPECT_EQ(prompt.Texts,
            QStringList { TIndvSettings::ChangeNotice(TIndvSettings::EChangeOutcome::NoAnswer) });
        ASSERT_TRUE(waitUntil([&] { return AnsweredSelects() == selects + 1; }, kTimeout))
            << "not read again";
        EXPECT_TRUE(waitUntil(
            [&] {
                return Rooms().getChatRoom(roomId)->GetRoomTitle()
                    == (taken ? QStringLiteral("느린 이름") : QString());
            },
            kTimeout));

        // The exit and its resend; when the server took it, the first sync that asks and its resend.
        server.script(kPublishPath, testsupport::StandInServer::onlyFor(kMyExit, slow.Script), 2);
        if (taken)
            server.script("/talkex/requestmsgsync",
                testsupport::StandInServer::onlyFor(kMyPrivateSync, commtest::kDrippedPastAgentWait), 2);
        prompt.Texts.clear();
        prompt.Answers = { mrYes };
        const long long before = MyTable()["seq"].get<long long>();
        ChatViewAction(*chat, kLeave)->trigger();
        TChatRoom* room = Rooms().getChatRoom(roomId);
        ASSERT_NE(room, nullptr) << "the room went before the server answered";
        EXPECT_TRUE(room->Leaving());
        ASSERT_TRUE(testsupport::mainLoopTurns());
        ShowMenuOf(*ChatViewAction(*chat, kLeave));
        EXPECT_FALSE(ChatViewAction(*chat, kLeave)->isEnabled()) << "offered again while it runs";
        ASSERT_TRUE(waitUntil([&] { return prompt.Texts.size() == 2; }, kEndsWithin));
        EXPECT_EQ(prompt.Texts.last(), unanswered);
        // The syncs that ask are dripped for a while: the room waits to be left meanwhile.
        if (taken) {
            ASSERT_TRUE(room->Leaving());
            chattest::TypeAndSend(*chat, QStringLiteral("나간 뒤의 글"));
            ASSERT_TRUE(waitUntil([&] { return prompt.Texts.size() == 3; }, kTimeout));
            EXPECT_EQ(prompt.Texts.last(), QString::fromUtf8(TChatRoom::kLeavingText));
        }
        if (taken) {
            EXPECT_TRUE(waitUntil([&] { return Rooms().getChatRoom(roomId) == nullptr; }, kAskedWithin))
                << "the exit the server took did not come back";
            EXPECT_TRUE(waitUntil([&] { return window.isNull(); }, kTimeout))
                << "the window goes with its room";
        } else {
            ASSERT_TRUE(waitUntil([&] { return !room->Leaving(); }, kAskedWithin));
            ASSERT_EQ(Rooms().getChatRoom(roomId), room);
            EXPECT_EQ(ChatOf(roomId), chat);
            ShowMenuOf(*ChatViewAction(*chat, kLeave));
            EXPECT_TRUE(ChatViewAction(*chat, kLeave)->isEnabled());
        }
        EXPECT_EQ(WrittenSince(before), 0) << "the members got what was written after the exit";
    }
}

// An exit that the server took while it dripped the answer, in an outage in
// which the syncs that ask get no answer until past the asking's longest
// pause: the room stays left all along, what is typed goes nowhere, and the
// room goes with its window once a sync is answered (a message's notice brings
// one). The members got nothing written after the exit.
TEST_F(ChatWindowsTest, AnExitInALongOutageKeepsTheRoomLeftUntilASyncIsAnswered)
{
    const commtest::ExchangeTimeLimit limit(kLimit);
    TfrmChat* chat = OpenFirstRoom();
    ASSERT_NE(chat, nullptr);
    QPointer<TfrmChat> window = chat;
    const QString roomId = RoomIdOfRow(0);
    // The syncs are asked for again at once until past the longest pause; the next waits.
    constexpr int kRunsWithoutAnswer = TUnansweredRequests::kRunsBeforeShownFailed + 1;
    const auto paused = std::make_shared<int>(0);
    form->TalkMgr()->setSyncRetryPause([paused](int) {
        return ++*paused < kRunsWithoutAnswer ? std::chrono::milliseconds(0) : std::chrono::hours(1);
    });
    server.script(
        kPublishPath, testsupport::StandInServer::onlyFor(kMyExit, commtest::kSlowAnswers[1].Script), 2);
    server.script("/talkex/requestmsgsync",
        testsupport::StandInServer::onlyFor(kMyPrivateSync, { { "action", "close" } }),
        2 * kRunsWithoutAnswer);
    prompt.Texts.clear();
    prompt.Answers = { mrYes };
    const long long before = MyTable()["seq"].get<long long>();
    ChatViewAction(*chat, kLeave)->trigger();
    TChatRoom* room = Rooms().getChatRoom(roomId);
    ASSERT_NE(room, nullptr);
    ASSERT_TRUE(waitUntil([&] { return prompt.Texts.size() == 2; }, kEndsWithin));
    EXPECT_EQ(prompt.Texts.last(), QString::fromUtf8(TChatRoom::kExitUnansweredText));
    bool released = false;
    const auto gone = [&] {
        const TChatRoom* now = Rooms().getChatRoom(roomId);
        released = released || (now && !now->Leaving());
        return now == nullptr;
    };
    ASSERT_TRUE(waitUntil([&] { return gone() || *paused == kRunsWithoutAnswer; }, kAskedWithin));
    ASSERT_EQ(Rooms().getChatRoom(roomId), room);
    EXPECT_FALSE(released) << "the room was the user's again before the server answered";
    chattest::TypeAndSend(*chat, QStringLiteral("끊긴 사이 나간 뒤의 글"));
    ASSERT_TRUE(waitUntil([&] { return prompt.Texts.size() == 3; }, kTimeout));
    EXPECT_EQ(prompt.Texts.last(), QString::fromUtf8(TChatRoom::kLeavingText));

    server.push(kMyTalkId, { { "notitype", "im" } });
    EXPECT_TRUE(waitUntil(gone, kTimeout)) << "the exit the server took did not come back";
    EXPECT_FALSE(released);
    EXPECT_TRUE(waitUntil([&] { return window.isNull(); }, kTimeout)) << "the window goes with its room";
    EXPECT_EQ(WrittenSince(before), 0) << "the members got what was written after the exit";
}

// A chat window closed while its rename and exit wait frees nothing they use
// and hears nothing of them afterwards; the room stays, as on the server.
TEST_F(ChatWindowsTest, AWindowClosedWhileItsRequestsWaitHearsNothingOfThem)
{
    const commtest::ExchangeTimeLimit limit(kLimit);
    TfrmChat* chat = OpenFirstRoom();
    ASSERT_NE(chat, nullptr);
    const QString roomId = RoomIdOfRow(0);
    CountTitleEvents();
    server.script(
        kIndvPath, testsupport::StandInServer::onlyFor(kTitleUpdate, commtest::kSlowAnswers[0].Script));
    commtest::KeepAnswersSlow(server, kPublishPath, commtest::kSlowAnswers[0].Script);
    const int events = titleEvents;
    ASSERT_NO_FATAL_FAILURE(RenameFromMenu(*chat, QStringLiteral("닫힌 창의 이름")));
    prompt.Answers = { mrYes };
    ChatViewAction(*chat, kLeave)->trigger();
    const qsizetype told = prompt.Texts.size();
    QPointer<TfrmChat> window = chat;
    chat->close();
    ASSERT_TRUE(waitUntil([&] { return window.isNull(); }, kTimeout));

    ASSERT_TRUE(waitUntil(
        [&] {
            const TChatRoom* room = Rooms().getChatRoom(roomId);
            return room && !room->Leaving() && titleEvents > events;
        },
        kEndsWithin));
    EXPECT_EQ(prompt.Texts.size(), told) << "a closed window told the user";
    EXPECT_EQ(ChatOf(roomId), nullptr);
    EXPECT_EQ(Rooms().getChatRoom(roomId)->GetRoomTitle(), QString());
}

// A text the room refuses stays in the input as the user wrote it: while the
// user's exit is on its way, and in a room made by an invitation that has not
// reached the server. The room says why, and nothing of it leaves.
TEST_F(ChatWindowsTest, ATextTheRoomRefusesStaysInTheInput)
{
    const QString teamRoom = QStringLiteral("RM$T100520261201093000000");
    const QString leeRoom = QStringLiteral("T1002#lee.younghee@hanul.example");
    // The exit and the invitations wait for answers that do not come.
    commtest::KeepAnswersSlow(server, kPublishPath,
        testsupport::StandInServer::onlyFor({ { "scmd", "iv" } }, commtest::kSlowAnswers[0].Script));
    commtest::KeepAnswersSlow(
        server, kPublishPath, testsupport::StandInServer::onlyFor(kMyExit, commtest::kSlowAnswers[0].Script));
    const struct {
        const char* Name;
        std::function<TfrmChat*()> RefusingWindow;
        const char* Told;
    } cases[] = {
        { "an exit on its way",
            [&]() -> TfrmChat* {
                TfrmChat* chat = OpenChatWindow(teamRoom);
                if (!chat)
                    return nullptr;
                prompt.Answers = { mrYes };
                ChatViewAction(*chat, kLeave)->trigger();
                return Rooms().getChatRoom(teamRoom)->Leaving() ? chat : nullptr;
            },
            TChatRoom::kLeavingText },
        { "an invitation not yet sent",
            [&]() -> TfrmChat* {
                TfrmChat* lee = OpenChatWindow(leeRoom);
                if (!lee)
                    return nullptr;
                chattest::TypeAndSend(*lee, QStringLiteral(">i T1015"));
                TChatRoom* made = nullptr;
                waitUntil(
                    [&] {
                        return (made = Rooms().getChatRoom(
                                    leeRoom + QStringLiteral(";T1015#kwon.nara@hanul.example"), true));
                    },
                    kTimeout);
                return made ? OpenChatWindow(made->RoomId()) : nullptr;
            },
            TChatRoom::kInvitationPendingText },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TfrmChat* chat = c.RefusingWindow();
        ASSERT_NE(chat, nullptr);
        const long long before = MyTable()["seq"].get<long long>();
        prompt.Texts.clear();
        const QString text = QStringLiteral("지금 보내지 못할 글\n둘째 줄");
        chattest::TypeAndSend(*chat, text);
        ASSERT_TRUE(waitUntil([&] { return !prompt.Texts.isEmpty(); }, kTimeout));
        EXPECT_EQ(prompt.Texts, QStringList { QString::fromUtf8(c.Told) });
        EXPECT_EQ(chattest::ViewOf(*chat).MsgInput()->Memo()->toPlainText(), text)
            << "what the user wrote went";
        EXPECT_EQ(WrittenSince(before), 0);
    }
}

// A new secret room whose invitation the server refused says so in its
// turned-off input in the red of what failed, where the wait that follows
// its resend is grey; its ☺ is off with the rest of the input, and a click
// on it opens nothing.
TEST_F(ChatWindowsTest, ASecretRoomsFailedInvitationReadsAsAFailureInItsWindow)
{
    TfrmChat* chat = SecretRoomWithInvitation(TChatRoom::EInvitationState::Failed);
    ASSERT_NE(chat, nullptr);
    TFrameChatViewTalk& view = chattest::ViewOf(*chat);
    TFrmMsgInput& input = *view.MsgInput();
    const auto shown = [&] { return RedPixels(input.Memo()->grab().toImage()); };
    EXPECT_EQ(input.Memo()->toPlainText(),
        QStringLiteral("비밀대화 초대를 보내지 못했습니다. 다시 보내기를 눌러 주세요."));
    EXPECT_GT(shown(), 0) << "drawn as the wait is";
    for (const bool failed : { true, false }) {
        SCOPED_TRACE(failed ? "failed" : "sent again");
        EXPECT_FALSE(input.Memo()->isEnabled());
        EXPECT_FALSE(input.EmoticonButton()->isEnabled());
        QTest::mouseClick(input.EmoticonButton(), Qt::LeftButton);
        EXPECT_FALSE(view.EmoticonPicker()->isVisible());
        if (failed) {
            view.ResendInvitationButton()->click();
            ASSERT_TRUE(waitUntil(
                [&] { return chat->getChatRoom()->InvitationState() == TChatRoom::EInvitationState::None; },
                kTimeout));
        }
    }
    EXPECT_EQ(input.Memo()->toPlainText(), QStringLiteral("상대방의 비밀대화 수락을 기다리고 있습니다."));
    EXPECT_EQ(shown(), 0) << "the wait drawn as the failure";
}

// The room list marks a secret room whose invitation failed, or ran out
// unanswered: in red where a room without a message says "생성됨" (also
// after the time labels' pass), and why under its title, until the user
// sends it again or invites again from its window.
TEST_F(ChatWindowsTest, TheRoomListMarksASecretRoomWhoseInvitationFailedOrExpired)
{
    const struct {
        const char* Name;
        TChatRoom::EInvitationState State;
        QString Label;
        QString Text;
    } cases[] = {
        { "failed", TChatRoom::EInvitationState::Failed, QStringLiteral("전송실패"),
            QStringLiteral("비밀대화 초대를 보내지 못했습니다.") },
        { "expired", TChatRoom::EInvitationState::Unanswered, QStringLiteral("초대만료"),
            QStringLiteral("비밀대화 초대가 만료되었습니다.") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TfrmChat* chat = SecretRoomWithInvitation(c.State);
        ASSERT_NE(chat, nullptr);
        const QString roomId = chat->getChatRoom()->RoomId();
        // The row as it reads, and its red pixels as the list draws it.
        const auto row = [&] {
            const int at = list->Model()->indexOf(roomId);
            if (at < 0)
                return std::make_tuple(QString(), QString(), -1);
            QWidget* viewport = list->lvChatRoomList()->viewport();
            list->lvChatRoomList()->scrollTo(list->Model()->index(at));
            const TChatRoomRow& r = list->Model()->row(at);
            return std::make_tuple(
                r.TextRight, r.TextBottom, RedPixels(viewport->grab(RowRect(at)).toImage()));
        };
        ASSERT_TRUE(waitUntil([&] { return std::get<0>(row()) == c.Label; }, kTimeout))
            << std::get<0>(row()).toStdString();
        EXPECT_EQ(std::get<1>(row()), c.Text);
        EXPECT_GT(std::get<2>(row()), 0) << "the mark is not red";
        // The time labels' pass every half hour leaves it.
        list->onMsgRecvTimeUpdateTimer();
        EXPECT_EQ(std::get<0>(row()), c.Label);

        chattest::ViewOf(*chat).ResendInvitationButton()->click();
        ASSERT_TRUE(waitUntil([&] { return std::get<0>(row()) == QStringLiteral("생성됨"); }, kTimeout));
        EXPECT_EQ(std::get<1>(row()), QString());
        EXPECT_EQ(std::get<2>(row()), 0);
    }
}

} // namespace
