// The chat windows of the signed-in main window, reached as the user reaches
// them: a double-click on a room of the list brings its open window forward,
// a macro key opens its room with Shift held too, and the dialogs opened from
// the list and from a chat window stand where the user looks (at the mouse,
// or centred on the chat window that asked).
#include "DemoMainForm.h"

#include "core/macro/MacroMgr.h"
#include "core/room/ChatRoom.h"
#include "core/room/ChatRoomMgr.h"
#include "tests/ui/chat/ChatPageTestSupport.h"
#include "ui/chat/Chat.h"
#include "ui/chat/ChatViewTalk.h"
#include "ui/chat/dialogs/CapImgViewer.h"
#include "ui/chat/dialogs/RoomDialogs.h"
#include "ui/roomlist/ChatRoomList.h"
#include "ui/roomlist/ChatRoomListModel.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QKeyEvent>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>

namespace {

const bool kPrepared = chattest::PrepareWebEngine();

using testsupport::waitUntil;

// The key codes of the digit row as X11 and Wayland report them.
constexpr quint32 kKeyCodeOf1 = 10;
constexpr quint32 kKeyCodeOf2 = 11;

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
                kTimeout));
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
    // Runs aLook on the next modal window once it is shown, then closes it.
    static void OnModal(std::function<void(QWidget&)> aLook)
    {
        auto* poll = new QTimer;
        poll->setInterval(10);
        QObject::connect(poll, &QTimer::timeout, [poll, aLook] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible())
                return;
            poll->stop();
            poll->deleteLater();
            aLook(*modal);
            modal->close();
        });
        poll->start();
    }

    TfmMain* host = nullptr;
    TfmChatRoomList* list = nullptr;
};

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
    QPoint titlePos;
    OnModal([&](QWidget& aDialog) {
        EXPECT_NE(dynamic_cast<TfrmChatRoomSetting*>(&aDialog), nullptr);
        titlePos = aDialog.pos();
    });
    list->ChatListMenu()->findChild<QAction*>(QStringLiteral("acChatRoomSetting"))->trigger();
    EXPECT_EQ(titlePos, AtMouse(*list));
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
    const auto action = [&](const QString& aText) -> QAction* {
        for (QAction* a : view->findChildren<QAction*>())
            if (a->text() == aText)
                return a;
        return nullptr;
    };

    // The room title from the room menu: at the mouse.
    QPoint titlePos;
    OnModal([&](QWidget& aDialog) {
        EXPECT_NE(dynamic_cast<TfrmChatRoomSetting*>(&aDialog), nullptr);
        titlePos = aDialog.pos();
    });
    ASSERT_NE(action(QStringLiteral("대화방 설정")), nullptr);
    action(QStringLiteral("대화방 설정"))->trigger();
    EXPECT_EQ(titlePos, AtMouse(*view));

    // A pasted picture's confirmation: over the chat window, centred on it.
    QImage picture(120, 80, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QGuiApplication::clipboard()->setImage(picture);
    QWidget* owner = nullptr;
    QPoint centre;
    OnModal([&](QWidget& aWindow) {
        EXPECT_NE(dynamic_cast<TformCapImgViewer*>(&aWindow), nullptr);
        owner = aWindow.parentWidget();
        centre = aWindow.frameGeometry().center();
    });
    ASSERT_NE(action(QStringLiteral("클립보드에서 이미지 붙여넣기")), nullptr);
    action(QStringLiteral("클립보드에서 이미지 붙여넣기"))->trigger();
    EXPECT_EQ(owner, chat);
    EXPECT_LE((centre - chat->frameGeometry().center()).manhattanLength(), 2)
        << centre.x() << "," << centre.y();
}

} // namespace
