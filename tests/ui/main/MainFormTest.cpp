// The main window against the stand-in server: the sign-in routes to the main
// form, the result codes of both sign-in steps, the code screen's countdown,
// the sign-in and sign-out against a server that holds or drips its answers,
// the end of an unauthorised session, closing, exiting and the single running
// instance.
#include "ui/main/MainForm.h"
#include "comm/notilink/MsgNotiMgr.h"
#include "comm/notilink/NotiMgrRestSvr.h"
#include "comm/presence/UserStateChecker.h"
#include "comm/sync/ClientMsgSyncAgent.h"
#include "core/room/ChatRoom.h"
#include "core/room/ChatRoomMgr.h"
#include "core/session/TalkMgr.h"
#include "core/store/DbMgr.h"
#include "foundation/base/Logger.h"
#include "foundation/settings/TalkClientSetting.h"
#include "tests/comm/agent/CommTestSupport.h"
#include "tests/comm/notilink/NotiLinkTestSupport.h"
#include "tests/core/session/SessionTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/forms/FrameFormDefault.h"
#include "ui/forms/QtTrayItem.h"
#include "ui/main/LauncherBadge.h"
#include "ui/main/Login.h"
#include "ui/main/Main.h"
#include "ui/main/NamePopup.h"
#include "ui/main/RequestAuthNum.h"
#include "ui/main/SingleInstance.h"
#include "ui/roomlist/ChatRoomList.h"
#include "ui/roomlist/ChatRoomListModel.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QEvent>

#include <functional>
#include <map>
#include <set>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QSysInfo>
#include <QTimer>
#include <QToolButton>

namespace {

using namespace sessiontest;
using testsupport::waitUntil;
using Json = nlohmann::ordered_json;

// A user whose device authentication needs the mailed code alone.
constexpr char kUser[] = "park@b.com";
constexpr char kUserTalkId[] = "T300";
constexpr auto kSessionTimeout = std::chrono::seconds(20);

// A user whose account signs in with the groupware password.
constexpr char kLegacyUser[] = "han@b.com";
constexpr char kLegacyTalkId[] = "T400";
constexpr char kLegacyPassword[] = "pw-1";

const QString kGeneralInitError = QStringLiteral("인증 수행중 알 수 없는 오류가 발생하였습니다.");
const QString kLogoutQuestion = QStringLiteral("로그아웃하시면, 인증을 새롭게 받으셔야 합니다.");
const QString kCodeStepError
    = QStringLiteral("인증 시도중에 오류가 발생하였습니다.\r\n재시도하여주시기 바랍니다.");
const QString kPasswordSignInError
    = QStringLiteral("서버 접속이 원활하지 않습니다. 잠시 후 재시도하여 주시기 바랍니다");
const QString kUnknownAccountText
    = QStringLiteral("서비스 가입정보를 찾을수 없습니다. 가입 계정정보를 확인하시기 바랍니다.");

// Counts the times a widget is shown.
class TShowCounter : public QObject {
public:
    explicit TShowCounter(QWidget* aWidget) { aWidget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* aEvent) override
    {
        Count += aEvent->type() == QEvent::Show ? 1 : 0;
        return false;
    }
    int Count = 0;
};

// Message boxes that note, for each, whether the user's action that led to
// it had already returned when it showed.
class TOrderedPrompt : public uitest::TScriptedPrompt {
public:
    TModalResult ShowMessage(
        QWidget* aParent, TMsgDlgType aType, const QString& aText, TMsgDlgButtons aButtons) override
    {
        ShownAfterReturn.append(ActionReturned);
        return TScriptedPrompt::ShowMessage(aParent, aType, aText, aButtons);
    }

    bool ActionReturned = true;
    QList<bool> ShownAfterReturn;
};

// The launcher's unread count as the window last set it.
class TLastLauncherCount : public ILauncherBadge {
public:
    void setBadge(int aCount, bool) override { Count = aCount; }
    void requestAttention(QWidget*) override { }
    int Count = -1;
};

class MainFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AddUsers(server);
        // The code box takes five characters.
        server.addUser(kUser, kUserTalkId, { { "name", "박지성" }, { "authcode", "12345" } });
    }
    void TearDown() override { form.reset(); }

    // With the test's desktop, or the given one.
    void MakeForm(IDesktop* aDesktop = nullptr)
    {
        TMainFormServices services;
        services.Prompt = &prompt;
        services.Desktop = aDesktop ? aDesktop : &desktop;
        services.Launcher = &launcher;
        services.Clock = clock.Clock();
        services.MakeTalkMgr = [this] { return std::make_unique<TTalkMgr>(EndpointsOf(server)); };
        services.SignOutWaitAtQuit = signOutWaitAtQuit;
        form = std::make_unique<TfrmMainForm>(services);
        form->show();
    }

    bool WaitLogin()
    {
        return waitUntil([&] { return form->FrameLogin() != nullptr; });
    }
    bool WaitCodeScreen()
    {
        return waitUntil([&] { return form->FrameRequestAuthNum() != nullptr; });
    }
    bool WaitMain()
    {
        return waitUntil([&] { return form->FrameMain() != nullptr; }, kSessionTimeout);
    }
    // Until the sign-in's request has ended and its end has been shown.
    bool WaitSignInEnded()
    {
        return waitUntil([&] { return !form->TalkMgr()->LoginRunning(); }, kSessionTimeout);
    }

    void Login(const QString& aEmail)
    {
        ASSERT_NE(form->FrameLogin(), nullptr);
        form->FrameLogin()->edtEMail->setText(aEmail);
        form->FrameLogin()->btnLogin->click();
    }

    void ReachCodeScreen()
    {
        if (!form)
            MakeForm();
        ASSERT_TRUE(WaitLogin());
        Login(kUser);
        ASSERT_TRUE(WaitCodeScreen()) << prompt.Last().toStdString();
    }

    void EnterCode(const std::string& aCode)
    {
        TfmRequestAuthNum* frame = form->FrameRequestAuthNum();
        ASSERT_NE(frame, nullptr);
        frame->edtAuthNumber->setText(QString::fromStdString(aCode));
        frame->btnRequestAuthNumOK->click();
    }

    // A session signed in by e-mail on an earlier run: setting.json holds it.
    void StoreSession()
    {
        TTalkMgr mgr(EndpointsOf(server));
        ASSERT_EQ(mgr.doLoginProcessInit(kUser), 0);
        ASSERT_EQ(
            mgr.doLoginProcess(QString::fromStdString(server.authCode(kUser)), {}, kDeviceUUID, 0, 0), 0);
        ASSERT_TRUE(waitUntil([&] { return mgr.Active(); }, kSessionTimeout));
    }

    // A legacy account's device, registered on an earlier run with the
    // groupware password: this run asks for the password.
    void StoreLegacySession()
    {
        server.addUser(kLegacyUser, kLegacyTalkId,
            { { "password", kLegacyPassword }, { "legacy", 1 }, { "authcode", "12345" } });
        TTalkMgr mgr(EndpointsOf(server));
        ASSERT_EQ(mgr.doLoginProcessInit(kLegacyUser), 0);
        ASSERT_EQ(mgr.doLoginProcess({}, kLegacyPassword, kDeviceUUID, 0, 0), 0);
        ASSERT_TRUE(waitUntil([&] { return mgr.Active(); }, kSessionTimeout));
    }
    // The password typed on the sign-in screen, and sent.
    void SignInWithPassword()
    {
        ASSERT_TRUE(WaitLogin());
        ASSERT_TRUE(form->FrameLogin()->Legacy());
        form->FrameLogin()->edtPassword->setText(QString::fromLatin1(kLegacyPassword));
        form->FrameLogin()->btnLogin->click();
    }

    QAction* MenuItem(const char* aName) const
    {
        return form->MainMenu()->findChild<QAction*>(QLatin1String(aName));
    }

    testsupport::TempHome home;
    testsupport::StandInServer server;
    TOrderedPrompt prompt;
    uitest::TFakeDesktop desktop;
    uitest::TFakeClock clock;
    TLastLauncherCount launcher;
    std::chrono::milliseconds signOutWaitAtQuit = kSignOutWaitAtQuit;
    std::unique_ptr<TfrmMainForm> form;
};

TEST_F(MainFormTest, FirstStartByEmailReachesTheMainForm)
{
    MakeForm();
    ASSERT_TRUE(WaitLogin());
    EXPECT_FALSE(form->TopArea()->isVisible());
    EXPECT_TRUE(MenuItem("miReAuth")->isVisible());
    EXPECT_FALSE(MenuItem("miLogout")->isVisible());
    EXPECT_FALSE(MenuItem("miOpenStore")->isEnabled());
    // The settings need a session: chosen from the menu here, they open nothing.
    MenuItem("miOption")->trigger();
    QCoreApplication::processEvents();
    EXPECT_FALSE(MenuItem("miOption")->isEnabled());
    for (QWidget* window : QApplication::topLevelWidgets())
        EXPECT_NE(window->objectName(), QStringLiteral("frmSetting"));

    // Blanks and capitals of a typed address do not make it another account.
    Login(QStringLiteral("  PARK@B.COM "));
    ASSERT_TRUE(WaitCodeScreen()) << prompt.Last().toStdString();
    EXPECT_EQ(server.log(0, "/talkgw/preregi").back()["body"]["userid"], kUser);
    EnterCode(server.authCode(kUser));
    ASSERT_TRUE(WaitSignInEnded());
    EXPECT_FALSE(form->FrameRequestAuthNum()->btnRequestAuthNumOK->isEnabled())
        << "waits for the session; " << prompt.Last().toStdString();
    EXPECT_TRUE(form->FrameRequestAuthNum()->AniIndicator1->isVisible());

    ASSERT_TRUE(WaitMain());
    EXPECT_EQ(form->UIMode(), umMain);
    EXPECT_TRUE(form->TopArea()->isVisible());
    EXPECT_EQ(form->findChild<QLabel*>(QStringLiteral("lbUserId"))->text().toStdString(), kUser);
    EXPECT_TRUE(MenuItem("miLogout")->isVisible());
    EXPECT_FALSE(MenuItem("miReAuth")->isVisible());
    EXPECT_TRUE(MenuItem("miOpenStore")->isEnabled());
    EXPECT_TRUE(MenuItem("miOption")->isEnabled());
    EXPECT_TRUE(prompt.Texts.isEmpty()) << prompt.Last().toStdString();
}

TEST_F(MainFormTest, TheFirstSignInShowsTheRoomsUnreadTotalOnTheTabAndTheLauncher)
{
    // The demo organisation's rooms come with unread messages in the first sync.
    const std::string code = "24680";
    const Json login = server.seedDemo(code);
    MakeForm();
    ASSERT_TRUE(WaitLogin());
    Login(QString::fromStdString(login["userid"].get<std::string>()));
    ASSERT_TRUE(WaitCodeScreen()) << prompt.Last().toStdString();
    EnterCode(code);
    ASSERT_TRUE(WaitMain()) << prompt.Last().toStdString();

    TfmMain* host = form->FrameMain();
    const auto unreadOfRooms = [&] {
        int total = 0;
        for (const TChatRoom* room : form->TalkMgr()->ChatRoomMgr()->getChatRoomList())
            total += room->MsgUnreadCnt();
        return total;
    };
    // Every row shows its room's badge once the history is in.
    ASSERT_TRUE(waitUntil(
        [&] {
            const TChatRoomListModel* rows = host->FrameChatRoomList()->Model();
            if (!form->TalkMgr()->IsMsgSynced() || rows->rowCount() == 0)
                return false;
            for (int i = 0; i < rows->rowCount(); ++i) {
                const TChatRoom* room = form->TalkMgr()->ChatRoomMgr()->getChatRoom(rows->row(i).RoomId);
                if (!room
                    || rows->row(i).TextRightBottom != TChatRoomListModel::BadgeText(room->MsgUnreadCnt()))
                    return false;
            }
            return true;
        },
        kSessionTimeout));
    const int unread = unreadOfRooms();
    ASSERT_GT(unread, 0);
    EXPECT_TRUE(waitUntil([&] { return host->lbMsgTotalBadge->text() == TfmMain::BadgeText(unread); }))
        << host->lbMsgTotalBadge->text().toStdString();
    EXPECT_TRUE(host->lbMsgTotalBadge->isVisibleTo(host));
    EXPECT_EQ(launcher.Count, unread);
}

TEST_F(MainFormTest, AStoredSessionOpensTheMainFormWithoutTheSignInScreens)
{
    StoreSession();
    server.clearLog();
    MakeForm();
    EXPECT_TRUE(form->ConnectingLayer()->isVisible());
    bool sawSignIn = false;
    ASSERT_TRUE(waitUntil(
        [&] {
            sawSignIn |= form->FrameLogin() != nullptr || form->FrameRequestAuthNum() != nullptr;
            return form->FrameMain() != nullptr;
        },
        kSessionTimeout));
    EXPECT_FALSE(sawSignIn);
    EXPECT_FALSE(form->ConnectingLayer()->isVisible());
    EXPECT_TRUE(server.log(0, "/talkgw/preregi").empty());
    EXPECT_TRUE(server.log(0, "/talkex/devauth").empty());

    // The presence menu hands its item's state to the presence checker.
    for (const auto& [item, state] : { std::pair { "misAway", usAway }, std::pair { "misMeeting", usMeeting },
             std::pair { "misOnline", usOnLine } }) {
        SCOPED_TRACE(item);
        form->StatusMenu()->findChild<QAction*>(QLatin1String(item))->trigger();
        EXPECT_EQ(form->TalkMgr()->UserStateChecker()->GetUserState(), state);
        // Opened again, the menu marks the current state, and only it.
        emit form->StatusMenu()->aboutToShow();
        QStringList checked;
        for (const QAction* action : form->StatusMenu()->actions())
            if (action->isChecked())
                checked << action->objectName();
        EXPECT_EQ(checked, QStringList { QLatin1String(item) });
    }

    // The menu's settings and about items, any button but the right one on the
    // picture and a click on the names open their dialogs.
    const auto press = [&](const char* aName, Qt::MouseButton aButton) {
        QWidget* target = form->findChild<QWidget*>(QLatin1String(aName));
        ASSERT_NE(target, nullptr);
        QMouseEvent event(QEvent::MouseButtonPress, QPointF(2, 2), target->mapToGlobal(QPointF(2, 2)),
            aButton, aButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &event);
    };
    const struct {
        const char* How;
        std::function<void()> Open;
        const char* Dialog;
    } opens[] = {
        { "menu: settings", [&] { MenuItem("miOption")->trigger(); }, "frmSetting" },
        { "menu: about", [&] { MenuItem("miAbout")->trigger(); }, "AboutForm" },
        { "picture, middle button", [&] { press("retUserImg", Qt::MiddleButton); }, "frmSetting" },
        { "name", [&] { press("lbUserName", Qt::LeftButton); }, "frmSetting" },
        { "greeting", [&] { press("lbUserNicName", Qt::LeftButton); }, "frmSetting" },
    };
    for (const auto& open : opens) {
        SCOPED_TRACE(open.How);
        open.Open();
        QWidget* dialog = nullptr;
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->isVisible() && window->objectName() == QLatin1String(open.Dialog))
                dialog = window;
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->isModal());
        dialog->close();
    }

    // The menu opens the download and log folders with the desktop's file manager.
    MenuItem("miOpenStore")->trigger();
    MenuItem("miOpenLogDir")->trigger();
    EXPECT_EQ(desktop.Opened,
        (std::vector<QUrl> { QUrl::fromLocalFile(form->TalkMgr()->GetFileStorePath()),
            QUrl::fromLocalFile(TfrmMainForm::GetLogDir()) }));
}

// Through the desktop's own opener (xdg-open): a folder the desktop has no
// application for is told in one plain message; one it opens is not.
TEST_F(MainFormTest, AFolderTheDesktopCannotOpenIsToldInOneMessage)
{
    StoreSession();
    testsupport::TFakeOpener opener(home.path());
    TQtDesktop systemDesktop;
    MakeForm(&systemDesktop);
    ASSERT_TRUE(WaitMain());
    struct Case {
        const char* item;
        QString folder;
        int exitCode;
    };
    const QString store = form->TalkMgr()->GetFileStorePath();
    const Case cases[] = {
        { "miOpenStore", store, 3 },
        { "miOpenLogDir", TfrmMainForm::GetLogDir(), 3 },
        { "miOpenStore", store, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.item) + " exit " + std::to_string(c.exitCode));
        prompt.Texts.clear();
        opener.setExitCode(c.exitCode);
        MenuItem(c.item)->trigger();
        ASSERT_TRUE(opener.waitOpenersEnded());
        if (c.exitCode == 0) {
            EXPECT_TRUE(prompt.Texts.isEmpty());
            continue;
        }
        ASSERT_EQ(prompt.Texts.size(), 1);
        EXPECT_EQ(prompt.Last(),
            "다음 항목을 열지 못했습니다. 이 항목을 여는 프로그램이 설치되어 있는지 확인해 주세요.\n\n"
                + QFileInfo(c.folder).absoluteFilePath());
    }
}

TEST_F(MainFormTest, AnUnauthorisedReplyReturnsToSignInAndForgetsTheSession)
{
    // A sync of the running session, or the domain policy of the start,
    // answered after the main screen came.
    for (const bool atStart : { false, true }) {
        SCOPED_TRACE(atStart ? "the domain policy" : "a message sync");
        StoreSession();
        if (atStart)
            server.script("/talkex/getdomainpolicy", { { "delayMs", 1500 }, { "result", 97 } });
        MakeForm();
        if (!atStart) {
            ASSERT_TRUE(WaitMain());
            ASSERT_TRUE(form->TalkMgr()->ClientSetting()->ValidAuthInfo());
            server.script("/talkex/requestmsgsync", { { "result", 97 } });
            form->TalkMgr()->MsgSyncAgent()->requestSync("im");
        }

        ASSERT_TRUE(waitUntil([&] { return form->FrameLogin() != nullptr; }, kSessionTimeout));
        EXPECT_EQ(
            prompt.Texts, QStringList { "인증세션이 취소 혹은 만료되었습니다.\r\n재인증 하시기 바랍니다." });
        EXPECT_FALSE(form->TalkMgr()->ClientSetting()->ValidAuthInfo());
        EXPECT_FALSE(form->TalkMgr()->Active());
        EXPECT_FALSE(form->TopArea()->isVisible());

        // The next start does not find the session.
        form.reset();
        prompt.Texts.clear();
        MakeForm();
        ASSERT_TRUE(WaitLogin());
        EXPECT_EQ(form->FrameMain(), nullptr);
        form.reset();
    }
}

// Under the mouse, the title bar's buttons keep their glyph readable: the
// face behind it does not turn as light as the glyph.
TEST_F(MainFormTest, TheTitleButtonsShowTheirGlyphUnderTheMouse)
{
    MakeForm();
    ASSERT_TRUE(WaitLogin());
    form->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return form->isActiveWindow(); }));
    const auto distance = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    };
    // The button as the title bar draws it: its face (its most common
    // colour) and the colour of its pixel farthest from the face.
    struct TLook {
        QColor Face;
        QColor Farthest;
        QImage Image;
    };
    const auto look = [&](QToolButton& aButton) {
        TLook seen { {}, {}, aButton.parentWidget()->grab(aButton.geometry()).toImage() };
        std::map<QRgb, int> counts;
        for (int y = 0; y < seen.Image.height(); ++y)
            for (int x = 0; x < seen.Image.width(); ++x)
                ++counts[seen.Image.pixel(x, y)];
        seen.Face = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
            return a.second < b.second;
        })->first;
        seen.Farthest = seen.Face;
        for (const auto& entry : counts)
            if (distance(QColor::fromRgb(entry.first), seen.Face) > distance(seen.Farthest, seen.Face))
                seen.Farthest = QColor::fromRgb(entry.first);
        return seen;
    };
    constexpr int kReadable = 120;
    for (const char* name : { "btnMainMenu", "btnFormMin", "btnFormMax", "btnFormClose" }) {
        SCOPED_TRACE(name);
        auto* button = form->findChild<QToolButton*>(QLatin1String(name));
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisible());
        const TLook plain = look(*button);
        const QColor glyph = plain.Farthest;
        ASSERT_GT(distance(glyph, plain.Face), kReadable);
        button->setAttribute(Qt::WA_UnderMouse, true);
        const TLook hovered = look(*button);
        button->setAttribute(Qt::WA_UnderMouse, false);
        EXPECT_GT(distance(glyph, hovered.Face), kReadable)
            << "the face under the mouse is as light as the glyph";
    }
}

TEST_F(MainFormTest, ALostPushChannelTurnsTheTitleRedUntilItReconnects)
{
    StoreSession();
    desktop.Tray = true;
    MakeForm();
    ASSERT_TRUE(WaitMain());
    ASSERT_TRUE(server.waitWebSocket(kUserTalkId));
    // A notification proves the connection, so its loss is retried at once.
    const size_t syncsBefore = server.log(0, "/talkex/requestmsgsync").size();
    server.push(kUserTalkId, { { "notitype", "im" } });
    ASSERT_TRUE(waitUntil(
        [&] { return server.log(0, "/talkex/requestmsgsync").size() > syncsBefore; }, kSessionTimeout));
    EXPECT_EQ(form->Chrome()->FormTheme(), ftBlue);
    form->hide();

    // The reconnection may follow within one look at the window: the banner's
    // showing is counted as it happens.
    TShowCounter bannerShown(form->Chrome()->DisconnectedBanner());
    ASSERT_EQ(server.call("/ws/drop", { { "talkid", kUserTalkId } })["dropped"], 1);
    ASSERT_TRUE(waitUntil([&] { return bannerShown.Count > 0; }, kSessionTimeout));
    EXPECT_TRUE(form->isVisible()) << "the window comes forward";
    EXPECT_TRUE(waitUntil([&] { return form->Chrome()->FormTheme() == ftBlue; }, kSessionTimeout));
    EXPECT_FALSE(form->Chrome()->DisconnectedBanner()->isVisible());
}

// The store's file cannot grow (SQLite's page limit answers as a full disk
// does): the session goes on and keeps its marker, the window says so, and
// once the store writes again the notice goes and every message is stored.
// Another local program holds every port of the desktop notices' link: the
// session runs all the same, and the log and the window say why no desktop
// notice will show.
TEST_F(MainFormTest, EveryNoticePortHeldByAnotherProgramIsToldAndTheSessionRuns)
{
    // A port that a session of another test holds now may be let go at any
    // time: this test holds every port itself before the session starts.
    notilinktest::TPortHolder ports;
    std::set<int> notHeld;
    for (int port = kNotiLinkFirstPort; port <= kNotiLinkLastPort; ++port)
        notHeld.insert(port);
    ASSERT_TRUE(waitUntil(
        [&] {
            std::erase_if(notHeld, [&](int aPort) { return ports.hold(aPort); });
            return notHeld.empty();
        },
        std::chrono::seconds(60)));
    const QString logDir = home.file(QStringLiteral("log"));
    InitLogger(logDir, 1000, lolInfo);
    StoreSession();
    MakeForm();
    ASSERT_TRUE(WaitMain());
    TTalkMgr& mgr = *form->TalkMgr();
    ASSERT_TRUE(waitUntil([&] { return mgr.IsMsgSynced(); }, kSessionTimeout));
    ASSERT_NE(mgr.MsgNotiMgr(), nullptr);
    EXPECT_TRUE(mgr.MsgNotiMgr()->NotiLinkUnavailable());
    EXPECT_TRUE(form->NotiLinkNotice()->isVisible());
    EXPECT_EQ(form->NotiLinkNotice()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(form->NotiLinkNotice()->text().contains(QStringLiteral("10010~10021")));
    EXPECT_EQ(form->UIMode(), umMain);
    EXPECT_TRUE(prompt.Texts.isEmpty()) << prompt.Last().toStdString();
    DeinitLogger();
    const QStringList days = QDir(logDir).entryList({ QStringLiteral("*.txt") });
    ASSERT_EQ(days.size(), 1);
    QFile day(logDir + u'/' + days.front());
    ASSERT_TRUE(day.open(QIODevice::ReadOnly));
    EXPECT_TRUE(
        QString::fromUtf8(day.readAll()).contains(QStringLiteral("no free port from 10010 to 10021")));
}

TEST_F(MainFormTest, AStoreThatCannotWriteIsShownUntilItWritesAgain)
{
    StoreSession();
    MakeForm();
    ASSERT_TRUE(WaitMain());
    TTalkMgr& mgr = *form->TalkMgr();
    ASSERT_TRUE(waitUntil([&] { return mgr.IsMsgSynced(); }, kSessionTimeout));
    EXPECT_FALSE(form->StoreNotice()->isVisible());
    const auto onStore = [&](const char* aSql) {
        TDbMgr& store = *mgr.DBMgr();
        TLockGuard lock(store.SqlLock());
        return sqlite3_exec(store.SQLConn(), aSql, nullptr, nullptr, nullptr) == SQLITE_OK;
    };
    const auto storedMessages = [&] {
        sqlite3* db = nullptr;
        int count = -1;
        if (sqlite3_open_v2(QFile::encodeName(mgr.DBMgr()->DatabaseFileName()).constData(), &db,
                SQLITE_OPEN_READONLY, nullptr)
            == SQLITE_OK) {
            sqlite3_stmt* stmt = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT count(*) FROM talkmsg", -1, &stmt, nullptr) == SQLITE_OK
                && sqlite3_step(stmt) == SQLITE_ROW)
                count = sqlite3_column_int(stmt, 0);
            sqlite3_finalize(stmt);
        }
        sqlite3_close(db);
        return count;
    };
    const int before = storedMessages();
    const auto serverSeq = [&] {
        return server.call("/table/get", { { "talkid", kUserTalkId }, { "tbl", "im" } })["seq"]
            .get<long long>();
    };
    const auto syncs = [&] { return server.log(0, "/talkex/requestmsgsync").size(); };

    // The file stays at the pages it has.
    ASSERT_TRUE(onStore("PRAGMA max_page_count = 1"));
    Json message = PeerMessage("FULL", "디스크가 가득 찬 동안 온 메시지입니다. ");
    message["to"] = std::string(kUserTalkId) + "#" + kUser;
    server.call("/msg/fill", { { "msg", message }, { "count", 200 } });
    server.push(kUserTalkId, { { "notitype", "im" } });
    ASSERT_TRUE(waitUntil([&] { return form->StoreNotice()->isVisible(); }, kSessionTimeout));
    EXPECT_EQ(form->StoreNotice()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(form->StoreNotice()->text().contains(QStringLiteral("저장 공간")));
    EXPECT_LT(mgr.LastSyncPrivSeq(), serverSeq()) << "the marker stays before what was not stored";
    EXPECT_EQ(storedMessages(), before);
    EXPECT_EQ(form->UIMode(), umMain);

    // Room again: the next sync stores everything and the notice goes.
    ASSERT_TRUE(onStore("PRAGMA max_page_count = 1073741823"));
    const size_t syncsBefore = syncs();
    server.push(kUserTalkId, { { "notitype", "im" } });
    ASSERT_TRUE(waitUntil([&] { return syncs() > syncsBefore; }, kSessionTimeout));
    EXPECT_TRUE(waitUntil([&] { return !form->StoreNotice()->isVisible(); }, kSessionTimeout));
    EXPECT_TRUE(waitUntil([&] { return mgr.LastSyncPrivSeq() == serverSeq(); }, kSessionTimeout));
    EXPECT_EQ(storedMessages(), before + 200);
}

TEST_F(MainFormTest, AProtocolMismatchAsksForTheUpdateAndKeepsTheSession)
{
    StoreSession();
    MakeForm();
    ASSERT_TRUE(WaitMain());
    server.script("/talkex/requestmsgsync", { { "result", 99 } });
    form->TalkMgr()->MsgSyncAgent()->requestSync("im");
    ASSERT_TRUE(waitUntil([&] { return !prompt.Texts.isEmpty(); }, kSessionTimeout));
    EXPECT_EQ(prompt.Texts, QStringList { "Sondric 필수 업데이트가 존재합니다. 업데이트 해주세요." });
    waitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(form->UIMode(), umMain);
    EXPECT_TRUE(form->TalkMgr()->ClientSetting()->ValidAuthInfo());
}

TEST_F(MainFormTest, TheAddressIsCheckedBeforeAnythingIsSent)
{
    MakeForm();
    ASSERT_TRUE(WaitLogin());
    struct Case {
        const char* name;
        QString typed;
        QString popup; // empty: accepted
    };
    const Case cases[] = {
        { "blanks", QStringLiteral("   "), QStringLiteral("이메일 아이디를 입력해주세요.") },
        { "no at sign", QStringLiteral("park"), QStringLiteral("이메일 형식의 아이디를 입력해주세요.") },
        { "at sign first", QStringLiteral("@b.com"), QStringLiteral("이메일 형식의 아이디를 입력해주세요.") },
        { "at sign second", QStringLiteral("a@"), QString() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearLog();
        prompt.Texts.clear();
        form->ClosePopupEtc();
        Login(c.typed);
        ASSERT_TRUE(WaitSignInEnded());
        if (c.popup.isEmpty()) {
            EXPECT_FALSE(form->NamePopup()->isVisible());
            EXPECT_EQ(server.log(0, "/talkgw/preregi").size(), 1u);
            EXPECT_EQ(prompt.Texts, QStringList { kUnknownAccountText })
                << "the gateway knows no such account";
        } else {
            EXPECT_TRUE(form->NamePopup()->isVisible());
            EXPECT_EQ(form->NamePopup()->Text(), c.popup);
            EXPECT_EQ(form->NamePopup()->Target(), form->FrameLogin()->edtEMail);
            EXPECT_TRUE(server.log(0, "/talkgw/preregi").empty());
        }
        EXPECT_FALSE(form->FrameLogin()->IsLoginProcessing());
    }
}

TEST_F(MainFormTest, RefusalsOfTheFirstStepShowTheirMessages)
{
    MakeForm();
    ASSERT_TRUE(WaitLogin());
    struct Case {
        const char* name;
        Json fault; // of the gateway's answer; null: none
        QString message;
    };
    const Case cases[] = {
        { "7", { { "result", 7 } }, QStringLiteral("서비스 이용이 중지되었습니다.") },
        { "8", { { "result", 8 } }, QStringLiteral("서비스 가입정보를 찾을수 없습니다.") },
        { "18", { { "result", 18 } }, kUnknownAccountText },
        { "-1 (no answer)", { { "action", "reset" } }, kGeneralInitError },
        { "any other", { { "result", 3 } }, kGeneralInitError },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompt.Texts.clear();
        server.script("/talkgw/preregi", c.fault);
        Login(kUser);
        ASSERT_TRUE(WaitSignInEnded());
        EXPECT_EQ(prompt.Texts, QStringList { c.message });
        EXPECT_FALSE(form->FrameLogin()->IsLoginProcessing());
        waitUntil([] { return false; }, std::chrono::milliseconds(30));
        EXPECT_EQ(form->UIMode(), umLogin);
    }
}

TEST_F(MainFormTest, RefusalsOfTheCodeShowTheirMessagesAndTwoOfThemEndTheScreen)
{
    struct Case {
        const char* name;
        int result;
        QString message;
        bool backToSignIn;
        bool codeCleared; // a wrong code is typed anew, in an empty box with the cursor
    };
    const Case cases[] = {
        { "7", 7, QStringLiteral("가입정보가 없습니다. 계정정보를 확인하시고 재시도하여주시기 바랍니다."),
            false, false },
        { "8", 8, QStringLiteral("인증번호를 확인하시고 재시도하여주시기 바랍니다."), false, true },
        { "11", 11, QStringLiteral("비밀번호 혹은 이메일 인증번호가 일치하지 않습니다."), false, true },
        { "any other", 3,
            QStringLiteral("인증 시도중에 오류가 발생하였습니다.\r\n재시도하여주시기 바랍니다."), false,
            false },
        { "12", 12, QStringLiteral("인증 제한시간이 초과되었습니다. 초기화면으로 돌아갑니다."), true, false },
        { "13", 13, QStringLiteral("인증 시도 3회 오류로 인하여, 초기화면으로 돌아갑니다."), true, false },
    };
    ReachCodeScreen();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!form->FrameRequestAuthNum())
            ReachCodeScreen();
        prompt.Texts.clear();
        server.script("/talkex/devauth", { { "reply", { { "result", c.result } } } });
        EnterCode(server.authCode(kUser));
        ASSERT_TRUE(WaitSignInEnded());
        EXPECT_EQ(prompt.Texts, QStringList { c.message });
        if (c.backToSignIn) {
            EXPECT_TRUE(WaitLogin());
        } else {
            waitUntil([] { return false; }, std::chrono::milliseconds(30));
            TfmRequestAuthNum* frame = form->FrameRequestAuthNum();
            ASSERT_NE(frame, nullptr);
            EXPECT_TRUE(frame->btnRequestAuthNumOK->isEnabled());
            EXPECT_EQ(frame->edtAuthNumber->text().isEmpty(), c.codeCleared)
                << frame->edtAuthNumber->text().toStdString();
            if (c.codeCleared) {
                EXPECT_EQ(form->focusWidget(), frame->edtAuthNumber);
            }
        }
    }
}

// A code step whose answer dripped in too late: the server took it, and with
// it the sign-in session. The next 확인 hears from the server that the session
// is gone, and the program asks for a new one itself, so the user signs in
// without pressing 인증번호 재전송: with the new code, or (in the password
// mode, where the screen has no resend) with the password as typed. The
// first answer's failure is told as the screen tells one without an answer.
TEST_F(MainFormTest, ACodeStepTheServerTookWithoutItsAnswerComingLeadsToANewSession)
{
    const commtest::ExchangeTimeLimit limit(std::chrono::milliseconds(2000));
    server.addUser(kLegacyUser, kLegacyTalkId,
        { { "password", kLegacyPassword }, { "legacy", 1 }, { "authcode", "12345" } });
    struct Case {
        const char* name;
        const char* user;
        bool byCode; // else by the groupware password
        QString told;
    };
    const Case cases[] = {
        { "code", kUser, true,
            QStringLiteral("인증 세션이 만료되어 새 인증번호를 발송하였습니다. 이메일로 받은 새 인증번호를 "
                           "입력해주세요.") },
        { "password", kLegacyUser, false,
            QStringLiteral("인증 세션이 만료되어 새로 연결하였습니다. 확인을 다시 눌러주세요.") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeForm();
        ASSERT_TRUE(WaitLogin());
        Login(QString::fromLatin1(c.user));
        ASSERT_TRUE(WaitCodeScreen()) << prompt.Last().toStdString();
        const std::string code = server.authCode(c.user);
        const auto confirm = [&] {
            TfmRequestAuthNum* frame = form->FrameRequestAuthNum();
            if (c.byCode)
                frame->edtAuthNumber->setText(QString::fromStdString(code));
            else
                frame->edtPassWord->setText(QString::fromLatin1(kLegacyPassword));
            frame->btnRequestAuthNumOK->click();
        };
        server.script("/talkex/devauth", { { "trickleMs", 2000 } });
        prompt.Texts.clear();
        confirm();
        ASSERT_TRUE(WaitSignInEnded());
        EXPECT_EQ(prompt.Texts, QStringList { kCodeStepError });
        ASSERT_TRUE(waitUntil([&] { return server.log(0, "/talkex/devauth").back().contains("status"); }));

        const long since = server.log().back()["n"].get<long>() + 1;
        prompt.Texts.clear();
        confirm();
        ASSERT_TRUE(waitUntil([&] { return prompt.Texts.contains(c.told); }, kSessionTimeout))
            << prompt.Last().toStdString();
        EXPECT_EQ(prompt.Texts, QStringList { c.told });
        EXPECT_EQ(server.log(since, "/talkgw/preregi").size(), 1u) << "no new session was asked for";
        TfmRequestAuthNum* frame = form->FrameRequestAuthNum();
        ASSERT_NE(frame, nullptr);
        EXPECT_TRUE(frame->btnRequestAuthNumOK->isEnabled());
        if (c.byCode) {
            EXPECT_TRUE(frame->edtAuthNumber->text().isEmpty()) << "the old code is kept";
            EXPECT_EQ(frame->lbBeLeftTime->text(), "남은시간: <b>300 초</b>") << "the new code's countdown";
            frame->edtAuthNumber->setText(QString::fromStdString(server.authCode(c.user)));
        }
        frame->btnRequestAuthNumOK->click();
        EXPECT_TRUE(WaitMain()) << prompt.Last().toStdString();
        // The next case starts on a device without a session.
        form->TalkMgr()->ClientSetting()->deleteSetting();
        form.reset();
    }
}

TEST_F(MainFormTest, AnEmptyCodeIsRefusedBeforeItIsSentAndEnterSendsOnce)
{
    ReachCodeScreen();
    server.clearLog();
    EnterCode("  ");
    EXPECT_EQ(form->NamePopup()->Text(), "이메일(e-mail)로 수신된 인증번호를 입력해주세요.");
    EXPECT_TRUE(form->FrameRequestAuthNum()->btnRequestAuthNumOK->isEnabled());
    EXPECT_TRUE(server.log(0, "/talkex/devauth").empty());

    QLineEdit* code = form->FrameRequestAuthNum()->edtAuthNumber;
    code->setText(QStringLiteral("99999"));
    Q_EMIT code->returnPressed();
    ASSERT_TRUE(WaitSignInEnded());
    EXPECT_EQ(server.log(0, "/talkex/devauth").size(), 1u);
    EXPECT_EQ(prompt.Last(), "인증번호를 확인하시고 재시도하여주시기 바랍니다.");
}

TEST_F(MainFormTest, ModeChangesKeepTheScreenOfTheSameModeAndTheLastRequest)
{
    MakeForm();
    ASSERT_TRUE(WaitLogin());
    TfmLogin* login = form->FrameLogin();
    form->setUIMode(umLogin);
    waitUntil([] { return false; }, std::chrono::milliseconds(30));
    EXPECT_EQ(form->FrameLogin(), login) << "the same mode frees and builds nothing";

    // Of two requests within 2 ms only the last one counts.
    form->ChangeAsyncUIMode(umRequestAuthNum);
    form->ChangeAsyncUIMode(umLogin);
    waitUntil([] { return false; }, std::chrono::milliseconds(30));
    EXPECT_EQ(form->FrameLogin(), login);
    EXPECT_EQ(form->FrameRequestAuthNum(), nullptr);
}

TEST(MainFormSizeTest, TheWindowOpensSizedByTheScreenHeight)
{
    EXPECT_EQ(TfrmMainForm::FormSizeForScreenHeight(768), QSize(320, 610));
    EXPECT_EQ(TfrmMainForm::FormSizeForScreenHeight(800), QSize(350, 612));
    EXPECT_EQ(TfrmMainForm::FormSizeForScreenHeight(900), QSize(350, 612));
    EXPECT_EQ(TfrmMainForm::FormSizeForScreenHeight(1080), QSize(380, 612));
}

TEST_F(MainFormTest, TheCountdownAllowsAResendAfter10SecondsAndEndsAfter300)
{
    ReachCodeScreen();
    TfmRequestAuthNum* frame = form->FrameRequestAuthNum();
    EXPECT_TRUE(frame->CountdownRunning());
    EXPECT_FALSE(frame->btnRequestAuthReSend->isEnabled());

    clock.Advance(std::chrono::seconds(10));
    frame->Timer1Timer();
    EXPECT_FALSE(frame->btnRequestAuthReSend->isEnabled());
    EXPECT_EQ(frame->lbBeLeftTime->text(), "남은시간: <b>290 초</b>");
    clock.Advance(std::chrono::seconds(1));
    frame->Timer1Timer();
    EXPECT_TRUE(frame->btnRequestAuthReSend->isEnabled());

    // A resend mails a new code and starts the countdown again.
    server.clearLog();
    frame->btnRequestAuthReSend->click();
    ASSERT_TRUE(WaitSignInEnded());
    EXPECT_EQ(server.log(0, "/talkgw/preregi").size(), 1u);
    EXPECT_FALSE(frame->btnRequestAuthReSend->isEnabled());
    EXPECT_EQ(frame->lbBeLeftTime->text(), "남은시간: <b>300 초</b>");

    clock.Advance(std::chrono::seconds(300));
    frame->Timer1Timer();
    EXPECT_TRUE(frame->CountdownRunning());
    clock.Advance(std::chrono::seconds(1));
    frame->Timer1Timer();
    EXPECT_FALSE(frame->CountdownRunning());
    EXPECT_TRUE(WaitLogin());
    EXPECT_TRUE(prompt.Texts.isEmpty());
}

// An account whose gateway asks for the groupware password: the code screen
// asks for the password alone, and later starts sign in with the password.
TEST_F(MainFormTest, ALegacyAccountSignsInWithItsPassword)
{
    const char* const legacyUser = "han@b.com";
    server.addUser(legacyUser, "T400", { { "password", "pw-1" }, { "legacy", 1 }, { "authcode", "12345" } });
    MakeForm();
    ASSERT_TRUE(WaitLogin());
    Login(legacyUser);
    ASSERT_TRUE(WaitCodeScreen()) << prompt.Last().toStdString();
    TfmRequestAuthNum* code = form->FrameRequestAuthNum();
    EXPECT_EQ(code->LegacyParam(), lpPC);
    EXPECT_FALSE(code->edtAuthNumber->isVisible());
    EXPECT_TRUE(code->edtPassWord->isVisible());
    code->btnRequestAuthNumOK->click();
    EXPECT_EQ(form->NamePopup()->Text(), "그룹웨어 비밀번호를 입력해주세요.") << "an empty code is fine here";
    code->edtPassWord->setText(QStringLiteral("pw-1"));
    code->btnRequestAuthNumOK->click();
    ASSERT_TRUE(WaitMain()) << prompt.Last().toStdString();

    // The next start asks for the password on the sign-in screen.
    form.reset();
    MakeForm();
    ASSERT_TRUE(WaitLogin());
    TfmLogin* login = form->FrameLogin();
    EXPECT_EQ(login->edtEMail->text(), legacyUser);
    EXPECT_TRUE(login->Legacy());
    EXPECT_TRUE(login->edtPassword->isVisible());
    // Another address hides the password rows; the stored one shows them again.
    login->edtEMail->setText(QStringLiteral("x@b.com"));
    Q_EMIT login->edtEMail->textEdited(login->edtEMail->text());
    EXPECT_FALSE(login->edtPassword->isVisible());
    login->edtEMail->setText(QString::fromLatin1(legacyUser));
    Q_EMIT login->edtEMail->textEdited(login->edtEMail->text());
    EXPECT_TRUE(login->edtPassword->isVisible());

    // Failures show the server's text three times, then the general text once.
    const QString serverText = QStringLiteral("wrong password");
    const QString generalText
        = QStringLiteral("인증 수행에 문제가 발생하였습니다. 잠시 후 재시도하여 주시기 바랍니다");
    login->edtPassword->setText(QStringLiteral("wrong"));
    for (int i = 0; i < 7; ++i) {
        login->btnLogin->click();
        ASSERT_TRUE(WaitSignInEnded());
    }
    EXPECT_EQ(prompt.Texts,
        QStringList(
            { serverText, serverText, serverText, generalText, serverText, serverText, generalText }));
    EXPECT_FALSE(login->IsLoginProcessing());

    // The right password with auto-login: the start after it signs in by itself.
    login->edtPassword->setText(QStringLiteral("pw-1"));
    login->chkAutoLogin->setChecked(true);
    login->btnLogin->click();
    ASSERT_TRUE(WaitMain());
    form.reset();
    server.clearLog();
    prompt.Texts.clear();
    MakeForm();
    ASSERT_TRUE(WaitMain());
    EXPECT_EQ(server.log(0, "/talkex/legacysign").size(), 1u);
    EXPECT_TRUE(prompt.Texts.isEmpty());
}

TEST_F(MainFormTest, ALegacySignInTheServerCancelledForgetsTheAccount)
{
    const char* const legacyUser = "han@b.com";
    server.addUser(legacyUser, "T400", { { "password", "pw-1" }, { "legacy", 1 }, { "authcode", "12345" } });
    MakeForm();
    ASSERT_TRUE(WaitLogin());
    Login(legacyUser);
    ASSERT_TRUE(WaitCodeScreen());
    form->FrameRequestAuthNum()->edtPassWord->setText(QStringLiteral("pw-1"));
    form->FrameRequestAuthNum()->btnRequestAuthNumOK->click();
    ASSERT_TRUE(WaitMain());
    form.reset();

    MakeForm();
    ASSERT_TRUE(WaitLogin());
    server.script("/talkex/legacysign", { { "result", 97 } });
    form->FrameLogin()->edtPassword->setText(QStringLiteral("pw-1"));
    form->FrameLogin()->btnLogin->click();
    ASSERT_TRUE(WaitSignInEnded());
    EXPECT_EQ(prompt.Last(), "인증이 취소되었습니다.가입된 계정을 확인하시고 재인증하시기 바랍니다.");
    EXPECT_TRUE(form->FrameLogin()->edtEMail->text().isEmpty());
    EXPECT_FALSE(form->FrameLogin()->Legacy());
    EXPECT_FALSE(form->TalkMgr()->ClientSetting()->getTalkClientInfoByUserId(legacyUser)->IsValidAutInfo());
}

TEST_F(MainFormTest, ExitEndsTheEventLoopWithZeroAndWritesTheSettings)
{
    StoreSession();
    struct Case {
        const char* name;
        std::function<QAction*(TfrmMainForm&)> item;
    };
    const Case cases[] = {
        { "main menu", [](TfrmMainForm& f) { return f.MainMenu()->findChild<QAction*>("miClose"); } },
        { "tray menu", [](TfrmMainForm& f) { return f.TrayItem()->Action(tmiExit); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeForm();
        ASSERT_TRUE(WaitMain());
        const QString settingFile = form->TalkMgr()->ClientSetting()->FilePath();
        ASSERT_TRUE(QFile::remove(settingFile));

        QAction* exit = c.item(*form);
        ASSERT_NE(exit, nullptr);
        QTimer::singleShot(0, exit, &QAction::trigger);
        EXPECT_EQ(QApplication::exec(), 0);
        EXPECT_TRUE(form->IsAppCloseMode());
        EXPECT_FALSE(form->isVisible());

        form.reset();
        ASSERT_TRUE(QFile::exists(settingFile));
        TTalkClientSetting stored(settingFile.section(u'/', 0, -2) + u'/');
        const TTalkClientInfo* account = stored.getTalkClientInfoByUserId(kUser);
        ASSERT_NE(account, nullptr);
        EXPECT_TRUE(account->IsValidAutInfo());
    }
}

// 종료 right after 로그아웃: the quit lets the sign-out's request reach the
// server, waiting for it with the window gone, but never past its bound.
TEST_F(MainFormTest, AQuitRightAfterASignOutLetsItsRequestReachTheServerWithinABound)
{
    // The request's own limit is no bound here: only the quit's is.
    const commtest::ExchangeTimeLimit limit(std::chrono::seconds(60));
    struct Case {
        const char* name;
        Json script; // of the sign-out's request
        std::chrono::milliseconds waitAtQuit;
        bool answerInTime; // the answer comes within the bound: the quit waits for it
    };
    const Case cases[] = {
        // The request reaches the server only if the program still waits for it then.
        { "a slow way in", { { "delayMs", 500 }, { "dropIfGone", true } }, std::chrono::seconds(30), true },
        // The answer drips for seconds (a byte each 200 ms): the quit goes on at its bound.
        { "an answer past the bound", { { "trickleMs", 200 } }, std::chrono::milliseconds(300), false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreSession();
        signOutWaitAtQuit = c.waitAtQuit;
        MakeForm();
        ASSERT_TRUE(WaitMain());
        const long since = server.log().empty() ? 0 : server.log().back()["n"].get<long>() + 1;
        server.script("/talkex/logout", c.script);
        prompt.Answers = { mrYes };
        MenuItem("miLogout")->trigger();
        QTimer::singleShot(0, MenuItem("miClose"), &QAction::trigger);
        EXPECT_EQ(QApplication::exec(), 0);
        EXPECT_FALSE(form->isVisible());
        const Json sent = server.waitRequests("/talkex/logout", 1, std::chrono::seconds(10), since);
        ASSERT_EQ(sent.size(), 1u);
        if (!c.answerInTime) {
            EXPECT_FALSE(sent[0].value("trickleDone", false)) << "the quit waited for the whole answer";
            form.reset();
            continue;
        }
        form.reset();
        Json entry;
        ASSERT_TRUE(
            waitUntil([&] { return (entry = server.log(since, "/talkex/logout")[0]).contains("status"); },
                kSessionTimeout));
        EXPECT_EQ(entry["status"], 200) << entry.dump();
        EXPECT_EQ(entry.value("reply", Json::object()).value("result", -1), 0);
    }
}

TEST_F(MainFormTest, TrayLogoutDoesNothingOnTheSignInScreen)
{
    MakeForm();
    ASSERT_TRUE(WaitLogin());
    form->TrayItem()->Action(tmiLogout)->trigger();
    EXPECT_TRUE(prompt.Texts.isEmpty());
    EXPECT_EQ(form->UIMode(), umLogin);
    EXPECT_TRUE(server.log(0, "/talkex/logout").empty());
}

TEST_F(MainFormTest, ClosingOnlyPutsTheWindowAwayWhereItCanBeReachedAgain)
{
    struct Case {
        const char* name;
        bool tray;
        bool escape; // else the title bar's close button
        bool hidden;
        bool minimised;
    };
    const Case cases[] = {
        { "close button, tray", true, false, true, false },
        { "escape, tray", true, true, true, false },
        { "close button, no tray", false, false, false, true },
        { "escape, no tray", false, true, false, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        desktop.Tray = c.tray;
        MakeForm();
        ASSERT_TRUE(WaitLogin());
        if (c.escape) {
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(form.get(), &escape);
        } else {
            form->Chrome()->findChild<QToolButton*>(QStringLiteral("btnFormClose"))->click();
        }
        EXPECT_EQ(!form->isVisible(), c.hidden);
        EXPECT_EQ(form->isMinimized(), c.minimised);
        EXPECT_FALSE(form->IsAppCloseMode());
        EXPECT_EQ(form->UIMode(), umLogin);

        form->BringToForegroundWindow();
        EXPECT_TRUE(form->isVisible());
        EXPECT_FALSE(form->isMinimized());
        form.reset();
    }
}

TEST_F(MainFormTest, LogoutAndReauthenticationAskFirst)
{
    StoreSession();
    MakeForm();
    ASSERT_TRUE(WaitMain());
    // Logout asks first; No keeps the session.
    prompt.Answers = { mrNo };
    MenuItem("miLogout")->trigger();
    EXPECT_EQ(prompt.Last(), "로그아웃하시면, 인증을 새롭게 받으셔야 합니다.");
    EXPECT_TRUE(form->TalkMgr()->Active());

    prompt.Answers = { mrYes };
    MenuItem("miLogout")->trigger();
    ASSERT_TRUE(WaitLogin());
    EXPECT_FALSE(form->TalkMgr()->ClientSetting()->ValidAuthInfo());
    ASSERT_TRUE(waitUntil([&] { return !form->TalkMgr()->LogoutRequestRunning(); }));
    EXPECT_EQ(server.log(0, "/talkex/logout").size(), 1u);

    // "재인증" on the sign-in screen: No keeps the typed address, Yes clears it.
    form->FrameLogin()->edtEMail->setText(QString::fromLatin1(kUser));
    prompt.Answers = { mrNo };
    MenuItem("miReAuth")->trigger();
    EXPECT_EQ(prompt.Last(), "인증을 새로 하시겠습니까?");
    EXPECT_EQ(form->FrameLogin()->edtEMail->text(), kUser);
    prompt.Answers = { mrYes };
    MenuItem("miReAuth")->trigger();
    EXPECT_TRUE(form->FrameLogin()->edtEMail->text().isEmpty());
}

// What the user does that waits on the server in the sign-in and sign-out.
enum class ESignAction { RequestCode, EnterCode, ResendCode, PasswordSignIn, SignOut, PasswordSignOut };

struct TSlowServerCase {
    ESignAction Action;
    const char* Path; // whose answers the server holds
    int Tries; // requests of the action there: a request without an answer may be sent once more
    QString Message; // what its end shows; empty: nothing
    bool Trickle; // the answer drips a byte at a time; else it never comes
};

std::string SlowServerCaseName(const TSlowServerCase& aCase)
{
    static const char* const actions[]
        = { "RequestCode", "EnterCode", "ResendCode", "PasswordSignIn", "SignOut", "PasswordSignOut" };
    return std::string(actions[int(aCase.Action)]) + (aCase.Trickle ? "Trickling" : "Hanging");
}

void PrintTo(const TSlowServerCase& aCase, std::ostream* aOut)
{
    *aOut << SlowServerCaseName(aCase);
}

// The sign-in and sign-out against a server that holds its answers: the
// windows go on answering meanwhile, and the action ends within its bound.
class MainFormSlowServerTest : public MainFormTest, public ::testing::WithParamInterface<TSlowServerCase> {
protected:
    // Short, so that each case ends in seconds (the program's is 15 s), yet
    // far longer than what the test does while the request is out.
    static constexpr int kTimeLimitMs = 3000;
    const commtest::ExchangeTimeLimit limit { std::chrono::milliseconds(kTimeLimitMs) };

    bool SignOut() const { return GetParam().Action >= ESignAction::SignOut; }
    bool Running() const
    {
        return SignOut() ? form->TalkMgr()->LogoutRequestRunning() : form->TalkMgr()->LoginRunning();
    }

    // The screen from which the action starts.
    void Reach()
    {
        switch (GetParam().Action) {
        case ESignAction::RequestCode:
            MakeForm();
            ASSERT_TRUE(WaitLogin());
            break;
        case ESignAction::EnterCode:
            ReachCodeScreen();
            break;
        case ESignAction::ResendCode:
            ReachCodeScreen();
            clock.Advance(std::chrono::seconds(TfmRequestAuthNum::kResendAfterSec + 1));
            form->FrameRequestAuthNum()->Timer1Timer();
            ASSERT_TRUE(form->FrameRequestAuthNum()->btnRequestAuthReSend->isEnabled());
            break;
        case ESignAction::PasswordSignIn:
            StoreLegacySession();
            MakeForm();
            ASSERT_TRUE(WaitLogin());
            form->FrameLogin()->edtPassword->setText(QString::fromLatin1(kLegacyPassword));
            break;
        case ESignAction::SignOut:
            StoreSession();
            MakeForm();
            ASSERT_TRUE(WaitMain());
            break;
        case ESignAction::PasswordSignOut:
            StoreLegacySession();
            MakeForm();
            SignInWithPassword();
            ASSERT_TRUE(WaitMain());
            break;
        }
    }

    void Act()
    {
        switch (GetParam().Action) {
        case ESignAction::RequestCode:
            Login(kUser);
            break;
        case ESignAction::EnterCode:
            EnterCode(server.authCode(kUser));
            break;
        case ESignAction::ResendCode:
            form->FrameRequestAuthNum()->btnRequestAuthReSend->click();
            break;
        case ESignAction::PasswordSignIn:
            form->FrameLogin()->btnLogin->click();
            break;
        case ESignAction::SignOut:
        case ESignAction::PasswordSignOut:
            prompt.Answers = { mrYes };
            MenuItem("miLogout")->trigger();
            break;
        }
    }

    // Nothing on the screen starts the action once more while it runs.
    void ExpectNoSecondStart()
    {
        switch (GetParam().Action) {
        case ESignAction::RequestCode:
        case ESignAction::PasswordSignIn:
            EXPECT_TRUE(form->FrameLogin()->IsLoginProcessing());
            break;
        case ESignAction::EnterCode:
        case ESignAction::ResendCode:
            EXPECT_FALSE(form->FrameRequestAuthNum()->btnRequestAuthNumOK->isEnabled());
            EXPECT_FALSE(form->FrameRequestAuthNum()->btnRequestAuthReSend->isEnabled());
            break;
        case ESignAction::SignOut:
        case ESignAction::PasswordSignOut:
            // The session ended without waiting: the sign-in screen is back.
            EXPECT_TRUE(WaitLogin());
            EXPECT_FALSE(MenuItem("miLogout")->isVisible());
            break;
        }
        Act();
    }

    // The same once the server answers again.
    void ExpectTheNextAttemptWorks()
    {
        server.call("/script/clear");
        switch (GetParam().Action) {
        case ESignAction::RequestCode:
            Login(kUser);
            EXPECT_TRUE(WaitCodeScreen()) << prompt.Last().toStdString();
            break;
        case ESignAction::EnterCode:
        case ESignAction::ResendCode: {
            // A new code: the server may have taken the one sent before.
            TfmRequestAuthNum* frame = form->FrameRequestAuthNum();
            clock.Advance(std::chrono::seconds(TfmRequestAuthNum::kResendAfterSec + 1));
            frame->Timer1Timer();
            frame->btnRequestAuthReSend->click();
            ASSERT_TRUE(WaitSignInEnded());
            EXPECT_EQ(frame->lbBeLeftTime->text(), "남은시간: <b>300 초</b>") << "the new code's countdown";
            EnterCode(server.authCode(kUser));
            EXPECT_TRUE(WaitMain()) << prompt.Last().toStdString();
            break;
        }
        case ESignAction::PasswordSignIn:
            form->FrameLogin()->btnLogin->click();
            EXPECT_TRUE(WaitMain()) << prompt.Last().toStdString();
            break;
        case ESignAction::SignOut:
        case ESignAction::PasswordSignOut: {
            if (GetParam().Action == ESignAction::SignOut) {
                Login(kUser);
                ASSERT_TRUE(WaitCodeScreen());
                EnterCode(server.authCode(kUser));
            } else {
                SignInWithPassword();
            }
            ASSERT_TRUE(WaitMain()) << prompt.Last().toStdString();
            server.clearLog();
            Act();
            ASSERT_TRUE(WaitLogin());
            ASSERT_TRUE(waitUntil([&] { return !Running(); }, kSessionTimeout));
            const Json sent = server.log(0, GetParam().Path);
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0]["status"], 200) << "the server answered the sign-out";
            break;
        }
        }
    }
};

TEST_P(MainFormSlowServerTest, TheWindowsGoOnAndTheActionEndsWithinItsBound)
{
    const TSlowServerCase& c = GetParam();
    Reach();
    if (HasFatalFailure())
        return;
    // Held far past every time-out, or dripped: a minute and more per answer.
    const Json fault = c.Trickle ? Json { { "trickleMs", 2000 } } : Json { { "delayMs", 600000 } };
    server.script(c.Path, fault, c.Tries);
    server.clearLog();
    prompt.Texts.clear();
    prompt.ShownAfterReturn.clear();

    prompt.ActionReturned = false;
    Act();
    prompt.ActionReturned = true;
    ASSERT_TRUE(Running()) << "the action came back before the server answered";
    ExpectNoSecondStart();

    // The window is moved and put away, and comes back, while the server holds its answer.
    const QPoint movedTo = form->pos() + QPoint(40, 30);
    form->move(movedTo);
    EXPECT_EQ(form->pos(), movedTo);
    form->Chrome()->findChild<QToolButton*>(QStringLiteral("btnFormClose"))->click();
    EXPECT_TRUE(!form->isVisible() || form->isMinimized());
    form->BringToForegroundWindow();
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(Running());

    // Each try at its bound, with room to spare for a busy machine.
    const auto endsWithin = std::chrono::milliseconds(c.Tries * kTimeLimitMs) + std::chrono::seconds(10);
    ASSERT_TRUE(waitUntil([&] { return !Running(); }, endsWithin)) << "still waits for the server";
    // The sign-out's question comes while the action runs; the failure, after it returned.
    QStringList shown;
    QList<bool> shownAfterReturn;
    if (c.Action == ESignAction::SignOut) {
        shown << kLogoutQuestion;
        shownAfterReturn << false;
    }
    if (!c.Message.isEmpty()) {
        shown << c.Message;
        shownAfterReturn << true;
    }
    EXPECT_EQ(prompt.Texts, shown);
    EXPECT_EQ(prompt.ShownAfterReturn, shownAfterReturn);
    EXPECT_EQ(server.log(0, c.Path).size(), size_t(c.Tries)) << "sent once more from the screen";

    ExpectTheNextAttemptWorks();
}

INSTANTIATE_TEST_SUITE_P(SignInAndOut, MainFormSlowServerTest,
    ::testing::ValuesIn(std::vector<TSlowServerCase> {
        { ESignAction::RequestCode, "/talkgw/preregi", 1, kGeneralInitError, false },
        { ESignAction::RequestCode, "/talkgw/preregi", 1, kGeneralInitError, true },
        { ESignAction::EnterCode, "/talkex/devauth", 1, kCodeStepError, false },
        { ESignAction::EnterCode, "/talkex/devauth", 1, kCodeStepError, true },
        { ESignAction::ResendCode, "/talkgw/preregi", 1, kGeneralInitError, false },
        { ESignAction::ResendCode, "/talkgw/preregi", 1, kGeneralInitError, true },
        { ESignAction::PasswordSignIn, "/talkex/legacysign", 2, kPasswordSignInError, false },
        { ESignAction::PasswordSignIn, "/talkex/legacysign", 2, kPasswordSignInError, true },
        { ESignAction::SignOut, "/talkex/logout", 1, QString(), false },
        { ESignAction::SignOut, "/talkex/logout", 1, QString(), true },
        { ESignAction::PasswordSignOut, "/talkex/legacysign", 2, QString(), false },
        { ESignAction::PasswordSignOut, "/talkex/legacysign", 2, QString(), true },
    }),
    [](const ::testing::TestParamInfo<TSlowServerCase>& aInfo) { return SlowServerCaseName(aInfo.param); });

// The program ends while an action waits on the server: the session goes
// with every request of it, and the next run hears nothing of them.
class MainFormEndWhileWaitingTest : public MainFormSlowServerTest { };

TEST_P(MainFormEndWhileWaitingTest, TheRequestGoesWithTheProgram)
{
    const TSlowServerCase& c = GetParam();
    Reach();
    if (HasFatalFailure())
        return;
    const Json hold = { { "delayMs", 600000 } };
    server.script(c.Path, hold);
    // A resend comes only once the first try is at its bound.
    if (c.Tries > 1)
        server.script(c.Path, testsupport::StandInServer::optionalScript(hold), c.Tries - 1);
    const size_t sent = server.log(0, c.Path).size();
    Act();
    ASSERT_TRUE(Running());
    ASSERT_TRUE(waitUntil([&] { return server.log(0, c.Path).size() > sent; }, kSessionTimeout))
        << "the request never reached the server";
    form.reset();

    prompt.Texts.clear();
    MakeForm();
    ASSERT_TRUE(waitUntil([&] { return form->FrameLogin() || form->FrameMain(); }, kSessionTimeout));
    EXPECT_TRUE(prompt.Texts.isEmpty()) << prompt.Last().toStdString();
}

INSTANTIATE_TEST_SUITE_P(SignInAndOut, MainFormEndWhileWaitingTest,
    ::testing::ValuesIn(std::vector<TSlowServerCase> {
        { ESignAction::RequestCode, "/talkgw/preregi", 1, kGeneralInitError, false },
        { ESignAction::EnterCode, "/talkex/devauth", 1, kCodeStepError, false },
        { ESignAction::PasswordSignIn, "/talkex/legacysign", 2, kPasswordSignInError, false },
        { ESignAction::SignOut, "/talkex/logout", 1, QString(), false },
        { ESignAction::PasswordSignOut, "/talkex/legacysign", 2, QString(), false },
    }),
    [](const ::testing::TestParamInfo<TSlowServerCase>& aInfo) { return SlowServerCaseName(aInfo.param); });

// A screen that goes while its sign-in waits on the server takes the request
// with it: nothing comes back to a screen the user has left.
TEST_F(MainFormTest, LeavingTheScreenDropsTheSignInWaitingOnIt)
{
    struct Case {
        const char* Name;
        std::function<void()> Reach;
        std::function<void()> Send;
        std::function<void()> Leave;
        const char* Path;
        int Tries;
        QStringList Asked; // the questions of leaving
    };
    const Case cases[] = {
        { "the code's countdown runs out", [&] { ReachCodeScreen(); },
            [&] { EnterCode(server.authCode(kUser)); },
            [&] {
                clock.Advance(std::chrono::seconds(TfmRequestAuthNum::kAuthTimeLimitSec + 1));
                form->FrameRequestAuthNum()->Timer1Timer();
                ASSERT_TRUE(WaitLogin());
            },
            "/talkex/devauth", 1, {} },
        { "재인증 during a password sign-in",
            [&] {
                StoreLegacySession();
                MakeForm();
            },
            [&] { SignInWithPassword(); },
            [&] {
                prompt.Answers = { mrYes };
                MenuItem("miReAuth")->trigger();
                EXPECT_FALSE(form->FrameLogin()->IsLoginProcessing());
                EXPECT_TRUE(form->FrameLogin()->edtEMail->text().isEmpty());
            },
            "/talkex/legacysign", 2, { QStringLiteral("인증을 새로 하시겠습니까?") } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Reach();
        server.script(c.Path, { { "delayMs", 600000 } }, c.Tries);
        c.Send();
        ASSERT_TRUE(form->TalkMgr()->LoginRunning());
        prompt.Texts.clear();
        c.Leave();
        EXPECT_FALSE(form->TalkMgr()->LoginRunning()) << "the request outlives its screen";

        // A new sign-in from the sign-in screen goes through, and nothing of
        // the one before is told.
        server.call("/script/clear");
        Login(kUser);
        ASSERT_TRUE(WaitCodeScreen()) << prompt.Last().toStdString();
        EnterCode(server.authCode(kUser));
        ASSERT_TRUE(WaitMain()) << prompt.Last().toStdString();
        EXPECT_EQ(prompt.Texts, c.Asked);
        form.reset();
    }
}

TEST(SingleInstanceTest, ALaterStartAsksTheRunningOneToRaiseItsWindow)
{
    testsupport::TempHome home;
    TSingleInstance running(home.file("app"));
    int raised = 0;
    running.setOnRaiseRequest([&] { ++raised; });
    ASSERT_TRUE(running.Acquire());

    TSingleInstance later(home.file("app"));
    EXPECT_FALSE(later.Acquire());
    EXPECT_TRUE(waitUntil([&] { return raised == 1; }));
}

TEST(SingleInstanceTest, TheLockOfARunThatDiedIsTakenOver)
{
    testsupport::TempHome home;
    TSingleInstance instance(home.file("app"));
    // What a crashed run leaves: its lock (with a process id no process has)
    // and its socket file.
    ASSERT_TRUE(testsupport::writeFile(instance.LockFilePath(),
        "999999999\n" + QCoreApplication::applicationName().toStdString() + "\n"
            + QSysInfo::machineHostName().toStdString() + "\n"));
    ASSERT_TRUE(testsupport::writeFile(instance.SocketPath(), "stale"));
    int raised = 0;
    instance.setOnRaiseRequest([&] { ++raised; });
    ASSERT_TRUE(instance.Acquire());

    TSingleInstance later(home.file("app"));
    EXPECT_FALSE(later.Acquire());
    EXPECT_TRUE(waitUntil([&] { return raised == 1; }));
}

// A folder where no lock file can be made is no sign of another run: the start
// goes on, and the main form's own check of its folders tells the user.
TEST(SingleInstanceTest, ALockFileThatCannotBeMadeLetsTheStartGoOn)
{
    testsupport::TempHome home;
    ASSERT_TRUE(testsupport::writeFile(home.file("app"), "a file where the folder should be"));
    TSingleInstance instance(home.file("app"));
    EXPECT_TRUE(instance.Acquire());
}

} // namespace
