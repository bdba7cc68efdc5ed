// The chat windows of the signed-in main window, reached as the user reaches
// them: a double-click on a room of the list brings its open window forward.
#include "DemoMainForm.h"

#include "core/room/ChatRoom.h"
#include "core/room/ChatRoomMgr.h"
#include "tests/ui/chat/ChatPageTestSupport.h"
#include "ui/chat/Chat.h"
#include "ui/roomlist/ChatRoomList.h"
#include "ui/roomlist/ChatRoomListModel.h"

#include <QApplication>
#include <QListView>
#include <QTest>

namespace {

const bool kPrepared = chattest::PrepareWebEngine();

using testsupport::waitUntil;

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

} // namespace
