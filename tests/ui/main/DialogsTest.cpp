// The dialogs over the signed-in main window of the demo organisation: the
// dialogs shown modally keep every other window from input.
#include "tests/ui/main/DemoMainForm.h"

#include "core/buddy/BuddyMgr.h"
#include "core/room/ChatRoomMgr.h"
#include "foundation/settings/TalkClientSetting.h"
#include "ui/admin/BroadCastMsg.h"
#include "ui/admin/DomainUserManager.h"
#include "ui/buddy/UserList.h"
#include "ui/chat/dialogs/ChatWindowDialogs.h"
#include "ui/chat/dialogs/InviteDialogs.h"
#include "ui/forms/ModalDialog.h"
#include "ui/main/ConfirmInviteSecretRoom.h"
#include "ui/main/More.h"
#include "ui/main/SessionServices.h"
#include "ui/orgchart/OrgChartManager.h"
#include "ui/orgchart/OrgChartModel.h"
#include "ui/orgchart/PosManager.h"
#include "ui/roomlist/ChatRoomList.h"
#include "ui/roomlist/ExportDialogs.h"
#include "ui/settings/Setting.h"
#include "ui/update/AboutForm.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <functional>

namespace {

using Json = nlohmann::ordered_json;
using testsupport::waitUntil;

const QString kTeamRoom = QStringLiteral("RM$T100520261201093000000");

class DialogsTest : public uitest::DemoMainForm {
protected:
    TTalkMgr& Session() const { return *form->TalkMgr(); }
    TChatRoom& TeamRoom() const { return *Session().ChatRoomMgr()->getChatRoom(kTeamRoom); }
    TTalkViewDialogs ChatDialogs() const { return ChatWindowDialogs(ChatWindowDialogServicesOf(Session())); }
    TfmMore& More() const
    {
        form->FrameMain()->setTabMenu(tmMore);
        return *form->FrameMain()->FrameMore();
    }
    // The dialog that the last command opened modally, as type D.
    template <typename D> static D* Modal() { return dynamic_cast<D*>(QApplication::activeModalWidget()); }
    // The open top-level windows of type D.
    template <typename D> static int OpenWindows()
    {
        int open = 0;
        for (QWidget* window : QApplication::topLevelWidgets())
            open += dynamic_cast<D*>(window) && window->isVisible() ? 1 : 0;
        return open;
    }
    // Closes aDialog and waits until it is freed.
    static bool CloseAndFree(QDialog* aDialog)
    {
        QPointer<QDialog> gone(aDialog);
        aDialog->close();
        return waitUntil([&] { return gone.isNull(); }, kTimeout);
    }
    // The chart of a dialog shows the organisation.
    static bool ChartShown(const TfmOrgChart& aChart)
    {
        return waitUntil(
            [&] { return !aChart.Model()->IsBuilding() && !aChart.Model()->TopNodes().empty(); }, kTimeout);
    }
    // The nodes of a chart's tree, each before its children: user id or department name.
    static QStringList TreeOrder(const TfmOrgChart& aChart)
    {
        QStringList order;
        aChart.Model()->forEachNode(nullptr, [&](const TOrgChartTreeViewItem* aNode) {
            order << (aNode->IsUser() ? aNode->UserId() : aNode->UserName());
        });
        return order;
    }
    // A click on the main window's menu button, as the window system delivers it.
    bool MainMenuOpensOnAClick()
    {
        auto* button = form->findChild<QToolButton*>(QStringLiteral("btnMainMenu"));
        QTest::mouseClick(form->windowHandle(), Qt::LeftButton, Qt::NoModifier,
            button->mapTo(form.get(), button->rect().center()));
        const bool opened = form->MainMenu()->isVisible();
        form->MainMenu()->hide();
        return opened;
    }
    QAction* MainMenuAction(const QString& aText) const
    {
        for (QAction* action : form->MainMenu()->actions())
            if (action->text() == aText)
                return action;
        return nullptr;
    }
    // The requests that a dialog confirmed would have made.
    std::size_t Requests() const
    {
        std::size_t count = 0;
        for (const char* path :
            { "/talkex/publishmsg", "/talkex/publicmsg", "/talkex/publishprofile", "/talkex/getoptions" })
            count += server.log(0, path).size();
        return count;
    }
    void MakeUserAdministrator()
    {
        const TTalkClientSetting& setting = *Session().ClientSetting();
        server.call("/domain/admins",
            { { "domain", setting.GetDomain().toStdString() },
                { "admins", { setting.getUserId().toStdString() } } });
    }
    // The dialog that a command of the room list's menu opens on its first room.
    template <typename D> D* RoomListCommand(const char* aAction) const
    {
        TfmChatRoomList& list = *form->FrameMain()->FrameChatRoomList();
        list.lvChatRoomList()->setCurrentIndex(list.lvChatRoomList()->model()->index(0, 0));
        list.ChatListMenu()->findChild<QAction*>(QLatin1String(aAction))->trigger();
        return Modal<D>();
    }
    // A secret-room invitation from 이영희 as her client publishes it; the dialog that asks.
    QDialog* SecretRoomInvitation(const std::string& aRoomId)
    {
        const Json reply = server.call("/msg/inject",
            { { "msg",
                { { "mcmd", "imsg" }, { "scmd", "priq" }, { "id", "INVITE." + aRoomId },
                    { "from", TalkUserId("T1002", "lee.younghee") }, { "fromn", "이영희" },
                    { "to", TalkUserId(kMyTalkId, "kim.minsu") }, { "stid", "OTHER" }, { "ver", 2 },
                    { "rmid", aRoomId } } } });
        const long long seq = reply["seq"][kMyTalkId].get<long long>();
        EXPECT_TRUE(waitUntil([&] { return Session().LastSyncPrivSeq() >= seq; }, kTimeout));
        return form->SecretRoomConfirmPopup(QString::fromStdString(aRoomId));
    }
    TOrgChartServices ChartServices()
    {
        TOrgChartServices services;
        services.Prompt = &prompt;
        return services;
    }
};

// A dialog shown modally takes the program's input: the main window takes
// no click while it shows, and the settings dialog asked for again comes
// forward instead of opening a second one over the first.
TEST_F(DialogsTest, AModalDialogKeepsTheMainWindowFromInputAndTheSettingsOpenOnce)
{
    ASSERT_TRUE(MainMenuOpensOnAClick()) << "without a dialog the click opens the menu";
    MakeUserAdministrator();
    const struct {
        const char* Name;
        std::function<QDialog*()> Open;
    } cases[] = {
        { "환경설정",
            [&]() -> QDialog* {
                MainMenuAction(QStringLiteral("환경설정"))->trigger();
                return Modal<TfrmSetting>();
            } },
        { "프로그램 정보",
            [&]() -> QDialog* {
                MainMenuAction(QStringLiteral("프로그램 정보"))->trigger();
                return Modal<TAboutForm>();
            } },
        { "전체 메세지",
            [&]() -> QDialog* {
                emit More().lbPluginList->itemClicked(More().ListBoxItem1);
                return Modal<TfrmBroadCastMsg>();
            } },
        { "도메인 사용자 관리",
            [&]() -> QDialog* {
                emit More().lbPluginList->itemClicked(More().ListBoxItem6);
                EXPECT_TRUE(waitUntil([&] { return More().DomainUserManager() != nullptr; }, kTimeout));
                return More().DomainUserManager();
            } },
        { "대화상대 추가",
            [&]() -> QDialog* {
                ChatDialogs().AddUser(TeamRoom(), {}, [](const QString&) {});
                return Modal<TfrmChatRoomAddUser>();
            } },
        { "메시지 전달",
            [&]() -> QDialog* {
                ChatDialogs().Forward(TeamRoom(), QStringLiteral("NO-SUCH-MSG"), {});
                return Modal<TfrmChatRoomMsgForward>();
            } },
        { "대화방 정보",
            [&]() -> QDialog* {
                ChatDialogs().RoomInfo(TeamRoom(), {});
                return Modal<TfrmChatRoomInfo>();
            } },
        { "매크로 추가",
            [&]() -> QDialog* {
                ChatDialogs().RoomMacro(TeamRoom(), {});
                return Modal<TfrmChatRoomMacro>();
            } },
        { "프로필",
            [&]() -> QDialog* {
                ChatDialogs().UserProfile(
                    *Session().BuddyMgr()->getBuddy(QStringLiteral("T1002")), form.get());
                return Modal<TfrmUserProfileDetail>();
            } },
        { "비밀 대화방 초대", [&] { return SecretRoomInvitation("SM$T100220261215090000000"); } },
        { "선택대화방 대화메시지 내보내기", [&] { return RoomListCommand<TfrmExportRoomMsg>("acExport"); } },
        { "모든 대화방 메시지 내보내기",
            [&] { return RoomListCommand<TFrmExportAllRoomMsg>("acExportAll"); } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A command that waits in an event loop of its own (QDialog::exec) for its
        // dialog is told here, and its dialog closed, which ends the loop.
        const int outerLoops = QThread::currentThread()->loopLevel();
        bool waitedInside = false;
        QTimer waiting;
        QObject::connect(&waiting, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (QThread::currentThread()->loopLevel() > outerLoops && modal) {
                waitedInside = true;
                modal->close();
            }
        });
        waiting.start(0);
        QDialog* dialog = c.Open();
        waiting.stop();
        EXPECT_FALSE(waitedInside) << "the command waited for its dialog in a loop of its own";
        if (waitedInside)
            continue;
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(QApplication::activeModalWidget(), dialog);
        EXPECT_FALSE(MainMenuOpensOnAClick()) << "the main window took a click";
        ASSERT_TRUE(CloseAndFree(dialog));
    }

    QAction* settings = MainMenuAction(QStringLiteral("환경설정"));
    settings->trigger();
    settings->trigger();
    emit More().lbPluginList->itemClicked(More().ListBoxItem3);
    EXPECT_EQ(OpenWindows<TfrmSetting>(), 1);
    ASSERT_TRUE(CloseAndFree(Modal<TfrmSetting>()));
}

} // namespace
