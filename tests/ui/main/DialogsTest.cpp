// The dialogs over the signed-in main window of the demo organisation: Enter
// in their text fields does the field's work and never confirms the dialog,
// Esc in a search field with text clears it and never closes the dialog;
// the dialogs shown modally keep every other window from input; a domain
// notice or a profile save still on its way when the window goes ends before
// the session it reads.
#include "tests/ui/main/DemoMainForm.h"

#include "core/buddy/BuddyMgr.h"
#include "core/room/ChatRoomMgr.h"
#include "foundation/settings/TalkClientSetting.h"
#include "tests/comm/agent/CommTestSupport.h"
#include "tests/ui/chat/ChatPageStart.h"
#include "ui/admin/BroadCastMsg.h"
#include "ui/admin/DomainUserManager.h"
#include "ui/buddy/UserList.h"
#include "ui/buddy/UserListModel.h"
#include "ui/chat/ChatViewTalk.h"
#include "ui/chat/MsgInput.h"
#include "ui/chat/dialogs/CapImgViewer.h"
#include "ui/chat/dialogs/ChatWindowDialogs.h"
#include "ui/chat/dialogs/InviteDialogs.h"
#include "ui/chat/dialogs/RoomDialogs.h"
#include "ui/forms/ModalDialog.h"
#include "ui/main/ConfirmInviteSecretRoom.h"
#include "ui/main/More.h"
#include "ui/main/SessionServices.h"
#include "ui/orgchart/OrgChartDelegate.h"
#include "ui/orgchart/OrgChartManager.h"
#include "ui/orgchart/OrgChartModel.h"
#include "ui/orgchart/PosManager.h"
#include "ui/roomlist/ChatRoomList.h"
#include "ui/roomlist/ExportDialogs.h"
#include "ui/settings/Setting.h"
#include "ui/update/AboutForm.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <functional>

namespace {

using Json = nlohmann::ordered_json;
using testsupport::waitUntil;

const bool kPrepared = chattest::PrepareWebEngine();

const QString kTeamRoom = QStringLiteral("RM$T100520261201093000000");

class DialogsTest : public uitest::DemoMainForm {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kPrepared);
        DemoMainForm::SetUp();
    }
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
    static bool CloseAndFree(QWidget* aDialog)
    {
        QPointer<QWidget> gone(aDialog);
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
    // The requests that a room title, a clear of them or a file would have made.
    std::size_t TitleAndFileRequests() const
    {
        return server.log(0, "/talkex/indvsetting").size() + server.log(0, "/talkex/requpauth").size();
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
    static TFrameChatViewTalk* TalkView(TfrmChat& aChat)
    {
        return dynamic_cast<TFrameChatViewTalk*>(aChat.FrameChatView());
    }
    // The team room's chat window, opened once per test.
    TfrmChat* TeamChat()
    {
        if (!teamChat)
            teamChat = OpenChatWindow(kTeamRoom);
        return teamChat;
    }
    // A picture on the clipboard, pasted into the team room's input.
    void PastePicture()
    {
        QImage picture(120, 80, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        QGuiApplication::clipboard()->setImage(picture);
        ChatViewAction(*TeamChat(), QStringLiteral("클립보드에서 이미지 붙여넣기"))->trigger();
    }
    // The custom chart editor from the more tab (its entry's click), its chart
    // shown, a department selected and a colleague without a position title
    // picked; each call opens a fresh one.
    TfrmOrgChartManager* Editor()
    {
        if (editor) {
            EXPECT_TRUE(CloseAndFree(editor));
        }
        emit More().lbPluginList->itemClicked(More().ListBoxItem5);
        editor = More().OrgChartManager();
        EXPECT_NE(editor, nullptr);
        if (!editor || !ChartShown(*editor->FrameOrgChart())
            || !waitUntil([&] { return editor->FrameUserList()->Listed(); }, kTimeout))
            return nullptr;
        // A department of its own, so that the colleague is not in it yet.
        TfmOrgChart& tree = *editor->FrameOrgChart();
        tree.selectNode(tree.addEmptyDepart(tree.Model()->TopNodes().front(), QStringLiteral("새 부서")));
        TBuddy* colleague = Session().BuddyMgr()->getBuddy(QStringLiteral("T1002"));
        colleague->setOfficePos(QString());
        TfmUserList& contacts = *editor->FrameUserList();
        contacts.lvUserList->setCurrentIndex(contacts.Filter()->mapFromSource(
            contacts.Model()->index(contacts.Model()->findRow(colleague->TalkId()))));
        return editor;
    }
    // An export dialog from the room list's menu, and its target's chooser.
    template <typename D> QWidget* ExportChooser(const char* aAction)
    {
        RoomListCommand<D>(aAction)->btSelDir->click();
        return Modal<QFileDialog>();
    }
    TOrgChartServices ChartServices()
    {
        TOrgChartServices services;
        services.Prompt = &prompt;
        return services;
    }

    QPointer<TfrmChat> teamChat;
    QPointer<TfrmOrgChartManager> editor;
};

// A field of a shown dialog, the key pressed in it and what the field does with it.
struct TFieldKey {
    const char* Name;
    std::function<QDialog*()> Open; // the dialog, shown as the program shows it
    std::function<QWidget*(QDialog&)> Field;
    QString Typed;
    Qt::Key Key;
    std::function<void(QDialog&, QWidget&)> Done; // checks the field's work
};

TEST_F(DialogsTest, EnterAndEscInATextFieldDoTheFieldsWorkAndKeepItsDialog)
{
    MakeUserAdministrator();
    bool invited = false;
    const auto openAddUser = [&]() -> QDialog* {
        ChatDialogs().AddUser(nullptr, TeamRoom(), {}, [&](const QString&) { invited = true; });
        return Modal<TfrmChatRoomAddUser>();
    };
    const auto addUserFriends
        = [](QDialog& aDialog) -> QWidget* { return dynamic_cast<TfrmChatRoomAddUser&>(aDialog).edtSearch; };
    const auto addUserChart = [&](QDialog& aDialog) -> QWidget* {
        auto& dialog = dynamic_cast<TfrmChatRoomAddUser&>(aDialog);
        dialog.TabControl1->setCurrentIndex(1);
        EXPECT_TRUE(ChartShown(*dialog.OrgChartFrame()));
        return dialog.OrgChartFrame()->edtSearch;
    };
    const auto fieldCleared = [](QDialog&, QWidget& aField) {
        EXPECT_TRUE(dynamic_cast<QLineEdit&>(aField).text().isEmpty()) << "the search field is cleared";
    };
    // 대화상대 추가 with a friend ticked, who stays ticked.
    QString ticked;
    const auto openAddUserTicked = [&]() -> QDialog* {
        auto* dialog = dynamic_cast<TfrmChatRoomAddUser*>(openAddUser());
        if (!dialog || !waitUntil([&] { return dialog->FriendsListed(); }, kTimeout)
            || dialog->lvUserList->count() == 0)
            return nullptr;
        QListWidgetItem* row = dialog->lvUserList->item(0);
        ticked = row->data(TInviteBaseForm::kRowIdRole).toString();
        row->setCheckState(Qt::Checked);
        return dialog;
    };
    const auto clearedAndTickKept = [&](QDialog& aDialog, QWidget& aField) {
        fieldCleared(aDialog, aField);
        EXPECT_EQ(dynamic_cast<TfrmChatRoomAddUser&>(aDialog).Chips().InviteList(), ticked)
            << "the ticked friend is ticked still";
    };
    const auto nothing = [](QDialog&, QWidget&) {};
    QStringList editorTree;
    const auto openEditor = [&]() -> QDialog* {
        auto* editor = new TfrmOrgChartManager(form.get(), ChartServices());
        editor->init(OrgChartEditorSessionOf(Session()));
        OpenModal(editor);
        EXPECT_TRUE(ChartShown(*editor->FrameOrgChart()));
        editorTree = TreeOrder(*editor->FrameOrgChart());
        return editor;
    };
    const auto editorChart = [](QDialog& aDialog) -> QWidget* {
        return dynamic_cast<TfrmOrgChartManager&>(aDialog).FrameOrgChart()->edtSearch;
    };
    const auto editorFriends = [](QDialog& aDialog) -> QWidget* {
        return dynamic_cast<TfrmOrgChartManager&>(aDialog).FrameUserList()->edtSearch;
    };
    const auto editorSearched = [&](QDialog& aDialog, QWidget& aField) {
        fieldCleared(aDialog, aField);
        EXPECT_EQ(TreeOrder(*dynamic_cast<TfrmOrgChartManager&>(aDialog).FrameOrgChart()), editorTree)
            << "the chart changed";
    };
    const auto openExport = [&](auto* aDialog) -> QDialog* {
        aDialog->setServices(ExportServicesOf(Session()));
        aDialog->setPrompt(&prompt);
        aDialog->setDesktop(&desktop);
        OpenModal(aDialog);
        return aDialog;
    };
    const auto notStarted = [](QDialog& aDialog, QWidget&) {
        EXPECT_FALSE(dynamic_cast<TExportDialogBase&>(aDialog).Running()) << "the export started";
    };
    const auto openUserManager = [&]() -> QDialog* {
        emit More().lbPluginList->itemClicked(More().ListBoxItem6);
        EXPECT_TRUE(waitUntil([&] { return More().DomainUserManager() != nullptr; }, kTimeout));
        TfrmDomainUserManager* manager = More().DomainUserManager();
        EXPECT_TRUE(waitUntil([&] { return !manager->Busy(); }, kTimeout));
        return manager;
    };
    const auto userManagerSearch = [](QDialog& aDialog) -> QWidget* {
        return dynamic_cast<TfrmDomainUserManager&>(aDialog).edtSearch;
    };
    const auto openForward = [&]() -> QDialog* {
        ChatDialogs().Forward(nullptr, TeamRoom(), QStringLiteral("NO-SUCH-MSG"), {});
        return Modal<TfrmChatRoomMsgForward>();
    };
    const auto forwardFriends = [](QDialog& aDialog) -> QWidget* {
        return dynamic_cast<TfrmChatRoomMsgForward&>(aDialog).edtSearch;
    };

    const TFieldKey cases[] = {
        { "대화상대 추가, 친구 찾기", openAddUser, addUserFriends, QStringLiteral("lee"), Qt::Key_Return,
            nothing },
        { "대화상대 추가, 조직도 검색", openAddUser, addUserChart, QStringLiteral("lee.younghee"),
            Qt::Key_Return, fieldCleared },
        { "대화상대 추가, 친구 찾기의 Esc", openAddUserTicked, addUserFriends, QStringLiteral("lee"),
            Qt::Key_Escape, clearedAndTickKept },
        { "대화상대 추가, 조직도 검색의 Esc", openAddUser, addUserChart, QStringLiteral("lee"),
            Qt::Key_Escape, fieldCleared },
        { "메시지 전달, 친구 찾기", openForward, forwardFriends, QStringLiteral("park"), Qt::Key_Enter,
            nothing },
        { "메시지 전달, 친구 찾기의 Esc", openForward, forwardFriends, QStringLiteral("park"), Qt::Key_Escape,
            fieldCleared },
        { "환경설정, 이름",
            [&]() -> QDialog* {
                form->ShowSetting();
                return Modal<TfrmSetting>();
            },
            [](QDialog& d) { return dynamic_cast<TfrmSetting&>(d).FrameProfile1->edtUserName; },
            QStringLiteral("Minsu"), Qt::Key_Return,
            [](QDialog& d, QWidget&) { EXPECT_FALSE(dynamic_cast<TfrmSetting&>(d).Saving()) << "saved"; } },
        { "도메인 사용자 관리, 이메일", openUserManager,
            [](QDialog& d) { return dynamic_cast<TfrmDomainUserManager&>(d).edtUserId; },
            QStringLiteral("new.user@hanul.example"), Qt::Key_Return,
            [](QDialog& d, QWidget&) {
                EXPECT_FALSE(dynamic_cast<TfrmDomainUserManager&>(d).Busy()) << "a request went out";
            } },
        { "도메인 사용자 관리, 검색", openUserManager, userManagerSearch, QStringLiteral("kim"),
            Qt::Key_Return, nothing },
        { "도메인 사용자 관리, 검색의 Esc", openUserManager, userManagerSearch, QStringLiteral("kim"),
            Qt::Key_Escape, fieldCleared },
        { "조직도 관리자, 조직도 검색", openEditor, editorChart, QStringLiteral("lee.younghee"),
            Qt::Key_Return, editorSearched },
        { "조직도 관리자, 친구 찾기", openEditor, editorFriends, QStringLiteral("park"), Qt::Key_Return,
            editorSearched },
        { "조직도 관리자, 조직도 검색의 Esc", openEditor, editorChart, QStringLiteral("lee"), Qt::Key_Escape,
            editorSearched },
        { "조직도 관리자, 친구 찾기의 Esc", openEditor, editorFriends, QStringLiteral("park"), Qt::Key_Escape,
            editorSearched },
        { "직급 관리자, 직급",
            [&]() -> QDialog* {
                auto* positions = new TfrmPosManager(form.get(), ChartServices());
                positions->init([this] { return Session().OrgChartMgr(); }, true);
                OpenModal(positions);
                return positions;
            },
            [](QDialog& d) { return dynamic_cast<TfrmPosManager&>(d).edtPosName; }, QStringLiteral("Fellow"),
            Qt::Key_Return,
            [](QDialog& d, QWidget& aField) {
                EXPECT_TRUE(dynamic_cast<TfrmPosManager&>(d).Positions().contains(QStringLiteral("Fellow")))
                    << "Enter adds the title";
                EXPECT_TRUE(dynamic_cast<QLineEdit&>(aField).text().isEmpty());
            } },
        { "선택한 대화방 메시지 내보내기, 파일명",
            [&]() -> QDialog* {
                auto* dialog = new TfrmExportRoomMsg();
                dialog->setChatRoomInfo(*Session().DBMgr()->getChatRoomInfoWithRoomID(kTeamRoom));
                return openExport(dialog);
            },
            [](QDialog& d) { return dynamic_cast<TExportDialogBase&>(d).edtTarget; }, QStringLiteral("x"),
            Qt::Key_Return, notStarted },
        { "모든 대화방 메시지 내보내기, 폴더",
            [&]() -> QDialog* { return openExport(new TFrmExportAllRoomMsg()); },
            [](QDialog& d) { return dynamic_cast<TExportDialogBase&>(d).edtTarget; }, QStringLiteral("x"),
            Qt::Key_Return, notStarted },
        { "전체 메세지, 메모",
            [&]() -> QDialog* {
                emit More().lbPluginList->itemClicked(More().ListBoxItem1);
                return Modal<TfrmBroadCastMsg>();
            },
            [](QDialog& d) { return dynamic_cast<TfrmBroadCastMsg&>(d).mmMsg; }, QStringLiteral("notice"),
            Qt::Key_Return,
            [](QDialog& d, QWidget&) {
                EXPECT_EQ(dynamic_cast<TfrmBroadCastMsg&>(d).mmMsg->toPlainText(), QStringLiteral("notice\n"))
                    << "Enter is a new line of the notice";
            } },
    };
    for (const TFieldKey& c : cases) {
        SCOPED_TRACE(c.Name);
        QDialog* dialog = c.Open();
        ASSERT_NE(dialog, nullptr);
        QWidget* field = c.Field(*dialog);
        ASSERT_NE(field, nullptr);
        QPointer<QDialog> shown(dialog);
        invited = false;
        server.clearLog();
        const qsizetype asked = prompt.Texts.size();
        field->setFocus();
        QTest::keyClicks(field, c.Typed);
        // A window that the key opens over the dialog (a file chooser) is closed, which ends its loop.
        QString opened;
        QTimer closeOther;
        QObject::connect(&closeOther, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal && modal != dialog) {
                opened = modal->windowTitle();
                modal->close();
            }
        });
        closeOther.start(0);
        QTest::keyClick(field, c.Key);
        QCoreApplication::processEvents();
        closeOther.stop();
        EXPECT_TRUE(opened.isNull()) << "the key opened " << opened.toStdString();
        EXPECT_FALSE(invited);
        if (shown.isNull()) {
            ADD_FAILURE() << "the dialog is gone";
            continue;
        }
        EXPECT_TRUE(dialog->isVisible()) << "the dialog closed";
        EXPECT_EQ(prompt.Texts.size(), asked) << prompt.Last().toStdString();
        EXPECT_EQ(Requests(), 0u);
        c.Done(*dialog, *field);
        ASSERT_TRUE(CloseAndFree(dialog));
    }
}

// A dialog shown modally takes the program's input: the main window takes
// no click while it shows, and the settings dialog asked for again comes
// forward instead of opening a second one over the first.
TEST_F(DialogsTest, AModalDialogKeepsTheMainWindowFromInputAndTheSettingsOpenOnce)
{
    ASSERT_TRUE(MainMenuOpensOnAClick()) << "without a dialog the click opens the menu";
    MakeUserAdministrator();
    const struct {
        const char* Name;
        std::function<QWidget*()> Open;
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
                ChatDialogs().AddUser(nullptr, TeamRoom(), {}, [](const QString&) {});
                return Modal<TfrmChatRoomAddUser>();
            } },
        { "메시지 전달",
            [&]() -> QDialog* {
                ChatDialogs().Forward(nullptr, TeamRoom(), QStringLiteral("NO-SUCH-MSG"), {});
                return Modal<TfrmChatRoomMsgForward>();
            } },
        { "대화방 정보",
            [&]() -> QDialog* {
                ChatDialogs().RoomInfo(nullptr, TeamRoom(), {});
                return Modal<TfrmChatRoomInfo>();
            } },
        { "매크로 추가",
            [&]() -> QDialog* {
                ChatDialogs().RoomMacro(nullptr, TeamRoom(), {});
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
        { "대화방 설정, 대화방 목록",
            [&] { return RoomListCommand<TfrmChatRoomSetting>("acChatRoomSetting"); } },
        { "대화방 타이틀 모두 초기화",
            [&] { return RoomListCommand<TClearRoomTitleDlg>("acClearRoomTitle"); } },
        { "대화방 설정, 대화창",
            [&] {
                ChatViewAction(*TeamChat(), QStringLiteral("대화방 설정"))->trigger();
                return Modal<TfrmChatRoomSetting>();
            } },
        { "전송전 캡쳐 이미지 확인",
            [&] {
                PastePicture();
                return Modal<TformCapImgViewer>();
            } },
        { "전송할 파일 선택",
            [&] {
                TalkView(*TeamChat())->MsgInput()->FileTransButton()->click();
                return Modal<QFileDialog>();
            } },
        { "내보내기 폴더 선택", [&] { return ExportChooser<TFrmExportAllRoomMsg>("acExportAll"); } },
        { "저장할 파일명 지정", [&] { return ExportChooser<TfrmExportRoomMsg>("acExport"); } },
        // Over the chart editor, itself modal: last.
        { "부서명, 조직도 관리자",
            [&]() -> QWidget* {
                TfrmOrgChartManager* over = Editor();
                over->FrameOrgChart()->doTreeButton(
                    over->FrameOrgChart()->selectedNode(), TOrgChartDelegate::btnAdd);
                return Modal<QInputDialog>();
            } },
        { "직급 선택, 조직도 관리자",
            [&]() -> QWidget* {
                Editor()->btnAddUser->click();
                return Modal<TfrmPosManager>();
            } },
        { "직급 관리, 조직도 관리자",
            [&]() -> QWidget* {
                Editor()->btnPos->click();
                return Modal<TfrmPosManager>();
            } },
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
        QWidget* dialog = c.Open();
        waiting.stop();
        EXPECT_FALSE(waitedInside) << "the command waited for its dialog in a loop of its own";
        if (waitedInside)
            continue;
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(QApplication::activeModalWidget(), dialog);
        EXPECT_FALSE(MainMenuOpensOnAClick()) << "the main window took a click";
        ASSERT_TRUE(CloseAndFree(dialog));
    }
    if (editor) {
        ASSERT_TRUE(CloseAndFree(editor));
    }

    QAction* settings = MainMenuAction(QStringLiteral("환경설정"));
    settings->trigger();
    settings->trigger();
    emit More().lbPluginList->itemClicked(More().ListBoxItem3);
    EXPECT_EQ(OpenWindows<TfrmSetting>(), 1);
    ASSERT_TRUE(CloseAndFree(Modal<TfrmSetting>()));
}

// A dialog of a chat window, the room list, an export or the chart editor
// goes with the window that shows it: the window closed under it (its room
// went), the session ended (signed out on another device: the main screen
// goes on a later turn) or the program's end free it too, and its answer
// reaches nothing of them. A dialog left open is confirmed, as a user would;
// a command that waited for its dialog in an event loop of its own meets the
// end inside that loop, and its dialog is confirmed there once the window
// is gone.
TEST_F(DialogsTest, ADialogGoesWithTheWindowThatShowsItAndItsAnswerReachesNothing)
{
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("회의록.txt"));
    {
        QFile text(file);
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write("agenda");
    }
    QPointer<QWidget> owner; // the window that goes
    const auto chatWindowCloses = [&] { TeamChat()->CloseNow(); };
    const auto programEnds = [&] { form.reset(); };
    const auto sessionEnds = [&] { server.push(kMyTalkId, { { "notitype", "cm" }, { "msgtype", "cls" } }); };
    const struct {
        const char* Name;
        std::function<QWidget*()> Owner;
        std::function<void()> Open;
        std::function<void()> End;
    } cases[] = {
        { "대화방 설정, 대화창: the window closes", [&]() -> QWidget* { return TeamChat(); },
            [&] { ChatViewAction(*TeamChat(), QStringLiteral("대화방 설정"))->trigger(); },
            chatWindowCloses },
        { "대화상대 추가: the window closes", [&]() -> QWidget* { return TeamChat(); },
            [&] { ChatViewAction(*TeamChat(), QStringLiteral("대화상대 추가"))->trigger(); },
            chatWindowCloses },
        { "대화방 정보: the window closes", [&]() -> QWidget* { return TeamChat(); },
            [&] { ChatViewAction(*TeamChat(), QStringLiteral("대화방 정보"))->trigger(); },
            chatWindowCloses },
        { "전송전 캡쳐 이미지 확인: the window closes", [&]() -> QWidget* { return TeamChat(); },
            [&] { PastePicture(); }, chatWindowCloses },
        { "전송할 파일 선택: the program ends", [&]() -> QWidget* { return TeamChat(); },
            [&] { TalkView(*TeamChat())->MsgInput()->FileTransButton()->click(); }, programEnds },
        { "내보내기 폴더 선택: the program ends",
            [&]() -> QWidget* { return form->FrameMain()->FrameChatRoomList(); },
            [&] { ExportChooser<TFrmExportAllRoomMsg>("acExportAll"); }, programEnds },
        { "부서명, 조직도 관리자: the program ends", [&]() -> QWidget* { return Editor(); },
            [&] {
                editor->FrameOrgChart()->doTreeButton(
                    editor->FrameOrgChart()->selectedNode(), TOrgChartDelegate::btnAdd);
            },
            programEnds },
        { "직급 선택, 조직도 관리자: the program ends", [&]() -> QWidget* { return Editor(); },
            [&] { editor->btnAddUser->click(); }, programEnds },
        { "대화방 타이틀 모두 초기화: the program ends",
            [&]() -> QWidget* { return form->FrameMain()->FrameChatRoomList(); },
            [&] { RoomListCommand<QDialog>("acClearRoomTitle"); }, programEnds },
        // Last: the session is forgotten with it.
        { "대화방 설정, 대화방 목록: the session ends",
            [&]() -> QWidget* { return form->FrameMain()->FrameChatRoomList(); },
            [&] { RoomListCommand<QDialog>("acChatRoomSetting"); }, sessionEnds },
    };
    // What the user does with a dialog left open: confirms it.
    const auto confirm = [&](QWidget& aDialog) {
        if (auto* title = dynamic_cast<TfrmChatRoomSetting*>(&aDialog))
            title->edtRoomTitle->setText(QStringLiteral("남은 창의 이름"));
        if (auto* files = dynamic_cast<QFileDialog*>(&aDialog))
            files->selectFile(file);
        if (auto* addUser = dynamic_cast<TfrmChatRoomAddUser*>(&aDialog))
            addUser->TMSFMXBitmap1Click();
        if (auto* capture = dynamic_cast<TformCapImgViewer*>(&aDialog))
            capture->Button1->click();
        else if (auto* dialog = dynamic_cast<QDialog*>(&aDialog))
            dialog->accept();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        if (!form) {
            MakeForm();
            ASSERT_TRUE(waitUntil([&] { return form->FrameMain() != nullptr; }, kTimeout));
        }
        owner = c.Owner();
        ASSERT_FALSE(owner.isNull());
        server.clearLog();
        QPointer<QWidget> dialog;
        // A command that waits in a loop of its own meets the end inside it.
        const int outerLoops = QThread::currentThread()->loopLevel();
        bool waitedInside = false;
        QTimer inside;
        QObject::connect(&inside, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (QThread::currentThread()->loopLevel() <= outerLoops || !modal)
                return;
            if (!waitedInside) {
                waitedInside = true;
                dialog = modal;
                c.End();
            } else if (owner.isNull()) {
                confirm(*modal);
            }
        });
        inside.start(0);
        c.Open();
        inside.stop();
        EXPECT_FALSE(waitedInside) << "the command waited for its dialog in a loop of its own";
        if (!waitedInside) {
            dialog = QApplication::activeModalWidget();
            ASSERT_TRUE(dialog && dialog != owner) << "nothing opened";
            c.End();
        }
        EXPECT_TRUE(waitUntil([&] { return owner.isNull(); }, kTimeout)) << "the window stayed";
        EXPECT_TRUE(dialog.isNull()) << "the dialog outlived its window";
        if (dialog)
            confirm(*dialog);
        ASSERT_TRUE(testsupport::mainLoopTurns());
        EXPECT_EQ(TitleAndFileRequests(), 0u) << "the dialog's answer reached the server";
    }
}

// The settings (the session's own record and macros) and a colleague's
// profile opened from the buddy list show what the session holds: when the
// session ends under them (signed out on another device), they go with the
// main screen.
TEST_F(DialogsTest, WindowsThatShowTheSessionsRecordsGoWithIt)
{
    const std::vector<std::pair<const char*, std::function<QDialog*()>>> cases = {
        { "settings",
            [&]() -> QDialog* {
                form->ShowSetting();
                return Modal<TfrmSetting>();
            } },
        { "profile from the buddy list",
            [&]() -> QDialog* {
                form->FrameMain()->FrameUserList()->showUserProfileDetail(QStringLiteral("T1002"));
                return Modal<TfrmUserProfileDetail>();
            } },
    };
    for (const auto& [name, open] : cases) {
        SCOPED_TRACE(name);
        if (form->UIMode() != umMain) { // a fresh start on the stored session
            form.reset();
            ASSERT_NO_FATAL_FAILURE(DemoMainForm::SetUp());
        }
        QPointer<QDialog> dialog = open();
        ASSERT_FALSE(dialog.isNull());
        server.push(kMyTalkId, { { "notitype", "cm" }, { "msgtype", "cls" } });
        ASSERT_TRUE(waitUntil([&] { return form->UIMode() == umLogin && form->FrameLogin(); }, kTimeout));
        EXPECT_TRUE(waitUntil([&] { return dialog.isNull(); }, kTimeout)) << "it outlived the session";
    }
}

// The window's end (the program's, after a fatal error or the updater's
// close) frees the session: a domain notice or a profile save still on its
// way is cut short, and its window goes with it, so that nothing reads the
// session after it is gone. The server drips its answers a byte a second:
// an end that waited for them would return only once they are all out.
TEST_F(DialogsTest, ANoticeOrAProfileSaveOnItsWayEndsBeforeTheSessionGoes)
{
    // The client itself would wait for the whole answer.
    const commtest::ExchangeTimeLimit limit(std::chrono::minutes(10));
    const struct {
        const char* Name;
        const char* Path;
        Json Request; // what the dialog's requests hold: the session publishes its presence there too
        std::function<QDialog*()> Send;
    } cases[] = {
        { "전체 메세지", "/talkex/publicmsg", Json::object(),
            [&]() -> QDialog* {
                emit More().lbPluginList->itemClicked(More().ListBoxItem1);
                auto* dialog = Modal<TfrmBroadCastMsg>();
                dialog->mmMsg->setPlainText(QStringLiteral("점검 안내"));
                dialog->btnSend->click();
                EXPECT_TRUE(dialog->Sending());
                return dialog;
            } },
        { "환경설정", "/talkex/publishprofile", { { "cmd", "pru" } },
            [&]() -> QDialog* {
                form->ShowSetting();
                auto* dialog = Modal<TfrmSetting>();
                dialog->FrameProfile1->edtUserName->setText(QStringLiteral("김민수 (휴가)"));
                dialog->FrameProfile1->btnProfileSave->click();
                EXPECT_TRUE(dialog->Saving());
                return dialog;
            } },
    };
    // A request of aPath whose log entry carries aKey: "script" once it took
    // the script, "trickleDone" once its answer went out whole.
    const auto logged = [&](const char* aPath, const char* aKey) {
        for (const Json& entry : server.log(0, aPath))
            if (entry.contains(aKey))
                return true;
        return false;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        if (!form) {
            MakeForm();
            ASSERT_TRUE(waitUntil([&] { return form->FrameMain() != nullptr; }, kTimeout));
        }
        server.clearLog();
        // The request and its resend.
        server.script(c.Path, testsupport::StandInServer::onlyFor(c.Request, { { "trickleMs", 1000 } }), 2);
        QPointer<QDialog> dialog = c.Send();
        ASSERT_FALSE(dialog.isNull());
        ASSERT_TRUE(waitUntil([&] { return logged(c.Path, "script"); }, kTimeout));
        form.reset();
        EXPECT_FALSE(logged(c.Path, "trickleDone")) << "the window's end waited for the server's answer";
        EXPECT_TRUE(dialog.isNull()) << "the dialog outlived the session";
        server.call("/script/clear");
    }
}

} // namespace
