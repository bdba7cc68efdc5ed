// The program's wiring. First the handlers that the main window (with its main
// screen and chat windows), the session and the room manager set on the parts
// below them, checked on the program's own assembly: an event left without
// its listener fails the check. Then what the user meets through them: the end
// after a start that cannot make the directory, groupware links in messages,
// the macro room's question, a refused emoticon, the companion's start, a
// policy change and the web-mail sign-in form.
//
// The binary sits beside the companion, which every session here starts.
#include "DemoMainForm.h"

#include "comm/notilink/MsgNotiMgr.h"
#include "core/emoticon/Emoticon.h"
#include "core/macro/MacroMgr.h"
#include "core/room/ChatRoom.h"
#include "core/room/ChatRoomMgr.h"
#include "foundation/base/AppOption.h"
#include "foundation/client/ClientLib.h"
#include "tests/ui/chat/ChatPageTestSupport.h"
#include "ui/chat/Chat.h"
#include "ui/chat/ChatViewTalk.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <sqlite3.h>

#include <functional>

namespace {

using Json = nlohmann::ordered_json;
using testsupport::waitUntil;

const bool kChatPagePrepared = chattest::PrepareWebEngine();

// ---------------------------------------------------------------------------
// The handlers of the program's assembly

// What the handlers are set on, as the running program holds them.
struct TAssembly {
    const TSessionEvents& Session;
    const TChatRoomMgr& Rooms;
    const TOrgChartMgr& Charts;
    const TMsgNotiMgr& Notices;
    const TChatRoom& Room; // a room whose chat window is open
    const IChatRoomForm& Window;
};

struct THandler {
    const char* Name;
    bool (*IsSet)(const TAssembly&);
};

// Every handler that the main window, its main screen and chat windows, the
// session and the room manager set. A handler the program gains gets its row.
const THandler kHandlers[] = {
    // The main window on the session.
    { "TTalkMgr.OnRequestAuthNumberEvent",
        [](const TAssembly& a) { return bool(a.Session.OnRequestAuthNumber); } },
    { "TTalkMgr.OnBuddyProfileEvent", [](const TAssembly& a) { return bool(a.Session.OnBuddyProfile); } },
    { "TTalkMgr.OnBuddyStateEvent", [](const TAssembly& a) { return bool(a.Session.OnBuddyState); } },
    { "TTalkMgr.OnBuddyChangesBegin",
        [](const TAssembly& a) { return bool(a.Session.OnBuddyChangesBegin); } },
    { "TTalkMgr.OnBuddyChangesEnd", [](const TAssembly& a) { return bool(a.Session.OnBuddyChangesEnd); } },
    { "TTalkMgr.OnConfirmSecretRoomInviteEvent",
        [](const TAssembly& a) { return bool(a.Session.OnConfirmSecretRoomInvite); } },
    { "TTalkMgr.OnConfirmSecretRoomInviteCancelEvent",
        [](const TAssembly& a) { return bool(a.Session.OnConfirmSecretRoomInviteCancel); } },
    { "TTalkMgr.OnTalkMgrActiveEvent", [](const TAssembly& a) { return bool(a.Session.OnTalkMgrActive); } },
    { "TTalkMgr.NoUserNameNotify", [](const TAssembly& a) { return bool(a.Session.NoUserNameNotify); } },
    { "TTalkMgr.OnDomainPolicyUpdateEvent",
        [](const TAssembly& a) { return bool(a.Session.OnDomainPolicyUpdate); } },
    { "TTalkMgr.OnProtocolDismatchEvent",
        [](const TAssembly& a) { return bool(a.Session.OnProtocolDismatch); } },
    { "TTalkMgr.OnUnauthorized", [](const TAssembly& a) { return bool(a.Session.OnUnauthorized); } },
    { "TTalkMgr.OnNotiMgrStatusEvent", [](const TAssembly& a) { return bool(a.Session.OnNotiMgrStatus); } },
    { "TTalkMgr.OnFatalError", [](const TAssembly& a) { return bool(a.Session.OnFatalError); } },
    { "TTalkMgr.OnStoreWriteStateEvent",
        [](const TAssembly& a) { return bool(a.Session.OnStoreWriteState); } },
    { "TTalkMgr.OnNotiAppActiveEvent", [](const TAssembly& a) { return bool(a.Session.OnNotiAppActive); } },
    { "TTalkMgr.OnNotiLinkUnavailableEvent",
        [](const TAssembly& a) { return bool(a.Session.OnNotiLinkUnavailable); } },
    // The main screen and the main window on the room manager.
    { "TChatRoomMgr.OnChatRoomAddEvent",
        [](const TAssembly& a) { return bool(a.Rooms.OnChatRoomAddEvent); } },
    { "TChatRoomMgr.OnChatRoomModEvent",
        [](const TAssembly& a) { return bool(a.Rooms.OnChatRoomModEvent); } },
    { "TChatRoomMgr.OnChatRoomDelEvent",
        [](const TAssembly& a) { return bool(a.Rooms.OnChatRoomDelEvent); } },
    { "TChatRoomMgr.OnMsgUnreadCntEvent",
        [](const TAssembly& a) { return bool(a.Rooms.OnMsgUnreadCntEvent); } },
    { "TChatRoomMgr.OnChatRoomTitleUpdateEvent",
        [](const TAssembly& a) { return bool(a.Rooms.OnChatRoomTitleUpdateEvent); } },
    { "TChatRoomMgr.OnAskUserEvent", [](const TAssembly& a) { return bool(a.Rooms.OnAskUserEvent); } },
    // The main screen on the organisation chart manager.
    { "TOrgChartMgr.OnOrgChartUpdateEvent",
        [](const TAssembly& a) { return bool(a.Charts.OnOrgChartUpdateEvent()); } },
    { "TOrgChartMgr.OnPluginApiUpdateEvent",
        [](const TAssembly& a) { return bool(a.Charts.OnPluginApiUpdateEvent()); } },
    { "TOrgChartMgr.OnGWMsgCountEvent",
        [](const TAssembly& a) { return bool(a.Charts.OnGWMsgCountEvent()); } },
    { "TOrgChartMgr.OnGWPlugInItemUpdate",
        [](const TAssembly& a) { return bool(a.Charts.OnGWPlugInItemUpdate()); } },
    { "TOrgChartMgr.OnPluginUpdateEvent",
        [](const TAssembly& a) { return bool(a.Charts.OnPluginUpdateEvent()); } },
    { "TOrgChartMgr.OnShowMessage", [](const TAssembly& a) { return bool(a.Charts.OnShowMessage()); } },
    // The session on the notification manager.
    { "TMsgNotiMgr.OnMsgNotiOKClickEvent",
        [](const TAssembly& a) { return bool(a.Notices.OnMsgNotiOKClickEvent()); } },
    { "TMsgNotiMgr.OnNotiAppActiveEvent",
        [](const TAssembly& a) { return bool(a.Notices.OnNotiAppActiveEvent()); } },
    // A chat window's view on its room.
    { "TChatRoom.OnNewMsgEvent", [](const TAssembly& a) { return bool(a.Room.OnNewMsgEvent); } },
    { "TChatRoom.OnMsgReadEvent", [](const TAssembly& a) { return bool(a.Room.OnMsgReadEvent); } },
    { "TChatRoom.OnMsgPubCompleteEvent",
        [](const TAssembly& a) { return bool(a.Room.OnMsgPubCompleteEvent); } },
    { "TChatRoom.OnFileUploadStatusEvent",
        [](const TAssembly& a) { return bool(a.Room.OnFileUploadStatusEvent); } },
    { "TChatRoom.OnFileDownloadStatusEvent",
        [](const TAssembly& a) { return bool(a.Room.OnFileDownloadStatusEvent); } },
    { "TChatRoom.OnTalkUserInOutEvent",
        [](const TAssembly& a) { return bool(a.Room.OnTalkUserInOutEvent); } },
    { "TChatRoom.OnMoreUnreadMsgEvent",
        [](const TAssembly& a) { return bool(a.Room.OnMoreUnreadMsgEvent); } },
    { "TChatRoom.OnChatRoomUpdateBuddyProfile",
        [](const TAssembly& a) { return bool(a.Room.OnChatRoomUpdateBuddyProfile); } },
    { "TChatRoom.OnChatRoomSecretKeyAssign",
        [](const TAssembly& a) { return bool(a.Room.OnChatRoomSecretKeyAssign); } },
    { "TChatRoom.OnChatRoomTitleUpdateEvent",
        [](const TAssembly& a) { return bool(a.Room.OnChatRoomTitleUpdateEvent); } },
    { "TChatRoom.OnChatRoomAddManualMsgEvent",
        [](const TAssembly& a) { return bool(a.Room.OnChatRoomAddManualMsgEvent); } },
    { "TChatRoom.OnShowMessageEvent", [](const TAssembly& a) { return bool(a.Room.OnShowMessageEvent); } },
    { "TChatRoom.OnInvitationStateEvent",
        [](const TAssembly& a) { return bool(a.Room.OnInvitationStateEvent); } },
    // The room manager on a chat window and on its emoticon catalogue.
    { "TfrmChat.OnChatRoomDestroy", [](const TAssembly& a) { return bool(a.Window.OnChatRoomDestroy); } },
    { "TEmoticonCatalogue.OnSynced",
        [](const TAssembly& a) { return bool(a.Rooms.EmoticonList().OnSynced); } },
};

// The main window as main() makes it: the desktop's services, the session
// made where option.ini points.
class ProgramAssemblyTest : public uitest::DemoMainForm {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kChatPagePrepared);
        ASSERT_NO_FATAL_FAILURE(StoreDemoSession());
        FreeAppOption(); // the options of this test's home
        TAppOption& options = AppOption();
        options.setOption(aotLoginGatewayHost, QString::fromLatin1(testsupport::StandInServer::host()));
        options.setOption(aotTalkRestPort, server.httpPort());
        options.setOption(aotTalkNotiPort, server.wsPort());
        options.setOption(aotUpdateServerUrl, QString::fromStdString(server.baseUrl()));
        form = std::make_unique<TfrmMainForm>(DesktopMainFormServices());
        form->show();
        ASSERT_TRUE(waitUntil([&] { return form->FrameMain() != nullptr; }, kSessionStartTimeout));
        ASSERT_TRUE(waitUntil([&] { return form->TalkMgr()->IsMsgSynced(); }, kSessionStartTimeout));
    }
    void TearDown() override
    {
        form.reset();
        FreeAppOption();
    }
};

TEST_F(ProgramAssemblyTest, EveryHandlerOfTheWindowsTheSessionAndTheRoomManagerIsSet)
{
    TTalkMgr& session = *form->TalkMgr();
    ASSERT_NE(session.ChatRoomMgr(), nullptr);
    ASSERT_NE(session.OrgChartMgr(), nullptr);
    ASSERT_NE(session.MsgNotiMgr(), nullptr);
    const auto rooms = session.ChatRoomMgr()->getChatRoomList();
    ASSERT_FALSE(rooms.empty());
    bool created = false;
    IChatRoomForm* window = session.ChatRoomMgr()->showChatRoomForm(rooms.front()->RoomId(), created, false);
    ASSERT_NE(window, nullptr);
    ASSERT_NE(window->getChatRoom(), nullptr);

    const TAssembly assembly { session.Events(), *session.ChatRoomMgr(), *session.OrgChartMgr(),
        *session.MsgNotiMgr(), *window->getChatRoom(), *window };
    QStringList unset;
    for (const THandler& handler : kHandlers)
        if (!handler.IsSet(assembly))
            unset << QLatin1String(handler.Name);
    EXPECT_TRUE(unset.isEmpty()) << "set by nobody: " << unset.join(QStringLiteral(", ")).toStdString();
}

// ---------------------------------------------------------------------------
// What the user meets through them

class WiringTest : public uitest::DemoMainForm {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kChatPagePrepared);
        DemoMainForm::SetUp();
    }

    static std::string Me() { return TalkUserId(kMyTalkId, "kim.minsu"); }

    // A message of 이영희 in her one-to-one room with the user, once the session
    // has taken it. Message ids are "ID", the sender's talk id and 18 digits.
    void FromLee(const std::string& aId, Json aFields)
    {
        Json msg = { { "mcmd", "imsg" }, { "scmd", "wr" }, { "id", aId }, { "from", kLee },
            { "fromn", "이영희" }, { "to", Me() }, { "ton", "김민수" }, { "stid", "LEE" }, { "ver", 2 },
            { "rcnt", 1 }, { "rmid", kLee } };
        msg.update(aFields);
        ASSERT_NO_FATAL_FAILURE(Deliver(msg));
        ASSERT_TRUE(waitUntil(
            [&] { return form->TalkMgr()->DBMgr()->getMsgByMsgId(QString::fromStdString(aId)).has_value(); },
            kTimeout));
    }

    void Deliver(const Json& aMsg)
    {
        const long long seq
            = server.call("/msg/inject", { { "msg", aMsg } })["seq"][kMyTalkId].get<long long>();
        ASSERT_TRUE(waitUntil([&] { return form->TalkMgr()->LastSyncPrivSeq() >= seq; }, kTimeout));
    }

    // Puts a stand-in "xdg-open" first in PATH that records what it is asked to open.
    void FakeOpener()
    {
        const QString bin = home.file(QStringLiteral("bin"));
        ASSERT_TRUE(QDir().mkpath(bin));
        ASSERT_TRUE(testsupport::writeFile(
            bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$OPENER_LOG\"\n"));
        QFile::setPermissions(bin + "/xdg-open", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        savedPath = qgetenv("PATH");
        qputenv("PATH", (bin + ":").toUtf8() + savedPath);
        qputenv("OPENER_LOG", home.file(QStringLiteral("opener.log")).toUtf8());
    }
    QStringList Opened() const
    {
        return QString::fromStdString(testsupport::readFile(home.file(QStringLiteral("opener.log"))))
            .split(u'\n', Qt::SkipEmptyParts);
    }
    void TearDown() override
    {
        DemoMainForm::TearDown();
        if (!savedPath.isNull())
            qputenv("PATH", savedPath);
    }

    const std::string kLee = TalkUserId("T1002", "lee.younghee");
    const QString kGroupRoom = QStringLiteral("RM$T100520261201093000000");
    QByteArray savedPath;
};

// A groupware link in a message opens the page the messaging server names for
// it; when the server names none, the user is told so.
TEST_F(WiringTest, AGroupwareLinkInAMessageOpensThePageTheServerNamesOrSaysItCannot)
{
    ASSERT_NO_FATAL_FAILURE(FakeOpener());
    const char* const kLinkId = "IDT1002209912310000000001";
    ASSERT_NO_FATAL_FAILURE(FromLee(kLinkId,
        { { "type", "GWLINK" }, { "body", "결재 요청이 도착했습니다." }, { "title", "결재" },
            { "url", "https://gw.hanul.example/approval/1" } }));
    TfrmChat* chat = OpenChatWindow(QString::fromStdString(kLee));
    ASSERT_NE(chat, nullptr);
    QWebEnginePage& page = *static_cast<TFrameChatViewTalk*>(chat->FrameChatView())->Browser()->Page();
    const QString link
        = QStringLiteral("document.querySelector('[data-msgid=%1] a.title')").arg(QLatin1String(kLinkId));
    ASSERT_TRUE(waitUntil(
        [&] { return chattest::Eval(page, link + QStringLiteral(" !== null")).toBool(); }, kTimeout));

    chattest::Eval(page, link + QStringLiteral(".click()"));
    ASSERT_TRUE(waitUntil([&] { return !Opened().isEmpty(); }, kTimeout));
    EXPECT_EQ(Opened(), QStringList { QStringLiteral("https://gw.hanul.example/approval/1") });
    EXPECT_TRUE(prompt.Texts.isEmpty()) << prompt.Last().toStdString();

    server.script("/talkex/getgwitemurl", { { "result", 3 } });
    chattest::Eval(page, link + QStringLiteral(".click()"));
    ASSERT_TRUE(waitUntil([&] { return !prompt.Texts.isEmpty(); }, kTimeout));
    EXPECT_EQ(prompt.Texts, QStringList { QStringLiteral("페이지 호출에 실패하였습니다.") });
    EXPECT_EQ(Opened().size(), 1);
}

// A macro whose room lacks members of the macro asks whether to invite them;
// only Yes invites. The room opens either way.
TEST_F(WiringTest, AMacroKeyAsksToInviteWhoIsMissingFromItsRoomAndInvitesOnYes)
{
    TChatRoomMgr& rooms = *form->TalkMgr()->ChatRoomMgr();
    TChatRoom* room = rooms.getChatRoom(kGroupRoom);
    ASSERT_NE(room, nullptr);
    const struct {
        TModalResult Answer;
        const char* TalkId;
        const char* MailName;
        const char* Name;
        bool Invited;
    } cases[] = {
        { mrNo, "T1007", "cho.sujin", "조수진", false },
        { mrYes, "T1006", "kang.haneul", "강하늘", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString missing = QString::fromStdString(TalkUserId(c.TalkId, c.MailName));
        const TMacroInfo* macro = form->TalkMgr()->MacroMgr()->addMacro(
            kGroupRoom, room->TalkUserIdList() + u';' + missing, QString(), QString());
        ASSERT_NE(macro, nullptr);
        const QChar digit = macro->FShortKey.back();
        ASSERT_TRUE(digit.isDigit()) << macro->FShortKey.toStdString();
        prompt.Texts.clear();
        prompt.Answers = { c.Answer };
        const size_t invitations = server.log(0, "/talkex/publishmsg").size();

        QTest::keyClick(form.get(), Qt::Key(Qt::Key_0 + digit.digitValue()), Qt::ControlModifier);
        EXPECT_EQ(prompt.Texts,
            QStringList { QStringLiteral("본 매크로 대화방에 [%1] 님이 존재하지 않습니다. 초대하시겠습니까?")
                              .arg(QString::fromUtf8(c.Name)) });
        EXPECT_EQ(room->TalkUserIdList().split(u';').contains(missing), c.Invited);
        EXPECT_NE(rooms.getChatRoomForm(kGroupRoom), nullptr);
        if (c.Invited) {
            ASSERT_TRUE(waitUntil(
                [&] { return server.log(0, "/talkex/publishmsg").size() > invitations; }, kTimeout));
            EXPECT_EQ(server.log(0, "/talkex/publishmsg").back()["body"].value("scmd", ""), "iv");
        }
    }
}

// A colleague's emoticon message that names no description cannot be sent on:
// forwarding it tells the user so in the chat window instead of failing silently.
TEST_F(WiringTest, AForwardedEmoticonWithoutItsDescriptionIsRefusedWithAMessage)
{
    const char* const kEmoticonId = "IDT1002209912310000000002";
    ASSERT_NO_FATAL_FAILURE(FromLee(kEmoticonId,
        { { "type", "EMOTICON" }, { "body", "이모티콘" },
            { "emoticon", { { "dir", "d" }, { "name", "smile" } } } }));
    form->TalkMgr()->ChatRoomMgr()->ForwardMessageToRooms(QLatin1String(kEmoticonId), { kGroupRoom });
    ASSERT_TRUE(waitUntil([&] { return !prompt.Texts.isEmpty(); }, std::chrono::seconds(40)));
    EXPECT_EQ(prompt.Texts,
        QStringList { QStringLiteral("이모티콘을 전송할 수 없습니다. 필드 파싱 오류. emoticonid : ")
            + QStringLiteral(R"({"dir":"d","name":"smile"})") });
}

// A policy change of the domain shows or takes away the video-meeting tab at once.
TEST_F(WiringTest, ADomainPolicyChangeShowsOrHidesTheVideoMeetingTab)
{
    const QToolButton* button = form->FrameMain()->TabButton(tmVAChatList);
    ASSERT_TRUE(button->isHidden());
    const auto policy = [&](Json aTitle) {
        server.push(kMyTalkId,
            { { "notitype", "cm" }, { "msgtype", "pol" }, { "to", std::string("admin@") + kDomain },
                { "title", aTitle } });
    };
    policy({ { "pluginapps",
        Json::array({ { { "appcode", 1 }, { "caption", "화상회의" }, { "platform", 2 } } }) } });
    EXPECT_TRUE(waitUntil([&] { return !button->isHidden(); }, kTimeout));
    policy(Json::object());
    EXPECT_TRUE(waitUntil([&] { return button->isHidden(); }, kTimeout));
}

// ---------------------------------------------------------------------------
// Starts of their own

class OwnStartTest : public WiringTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kChatPagePrepared);
        ASSERT_NO_FATAL_FAILURE(StoreDemoSession());
    }

    bool OnStoreFile(const char* aSql) const
    {
        sqlite3* db = nullptr;
        const bool done
            = sqlite3_open_v2(QFile::encodeName(storeFile).constData(), &db, SQLITE_OPEN_READWRITE, nullptr)
                == SQLITE_OK
            && sqlite3_exec(db, aSql, nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        return done;
    }
};

// The directory cannot be made: after its message the program ends, whatever
// the session asked of the window meanwhile.
TEST_F(OwnStartTest, ADirectoryThatCannotBeMadeEndsTheProgramAfterItsMessage)
{
    // The store opens, but its contact table lacks a column the directory reads.
    ASSERT_TRUE(OnStoreFile("ALTER TABLE talkbuddys DROP COLUMN tb_additionalinfo"));
    QTimer::singleShot(0, [this] { MakeForm(); });
    // Should the program not end, the run stops here instead of waiting for good.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    guard.start(kTimeout);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_EQ(prompt.Texts, QStringList { QString::fromUtf8(TTalkMgr::kSessionInitFailedText) });
    EXPECT_TRUE(form->IsAppCloseMode());
    EXPECT_EQ(form->UIMode(), umClose);
    EXPECT_EQ(form->FrameMain(), nullptr);
}

// A start from the stored session shows the main screen while the server holds
// the domain policy; the video-meeting tab comes with the policy once it is
// answered (here on the request sent again after the first reply timed out).
TEST_F(OwnStartTest, TheMainScreenShowsWhileTheDomainPolicyIsHeldAndFollowsIt)
{
    server.clearLog(); // the stored session's own sign-in
    server.script("/talkex/getdomainpolicy", { { "delayMs", 600000 } });
    server.script("/talkex/getdomainpolicy",
        { { "reply",
            { { "result", 0 },
                { "policy",
                    { { "pluginapps",
                        Json::array({ { { "appcode", 1 }, { "caption", "화상회의" },
                            { "platform", 2 } } }) } } } } } });
    MakeForm();
    ASSERT_TRUE(waitUntil([&] { return form->FrameMain() != nullptr; }, kTimeout));
    EXPECT_EQ(server.log(0, "/talkex/getdomainpolicy").size(), 1u) << "the first request is still held";
    const QToolButton* button = form->FrameMain()->TabButton(tmVAChatList);
    EXPECT_TRUE(button->isHidden());
    EXPECT_TRUE(waitUntil([&] { return !button->isHidden(); }, kTimeout));
}

// The companion reports that it runs: the main window comes back, also when
// the user had put it away while the session started.
TEST_F(OwnStartTest, TheCompanionsStartBringsBackTheMainWindow)
{
    MakeForm();
    form->close(); // without a tray: minimised
    ASSERT_TRUE(form->isMinimized());
    EXPECT_TRUE(waitUntil([&] { return !form->isMinimized() && form->isVisible(); }, kTimeout));
    EXPECT_TRUE(form->TalkMgr()->Active());
}

// With the web-mail host in option.ini, the groupware's sign-in form posted to
// it names the credentials as that service expects.
TEST_F(OwnStartTest, TheWebMailFormOfAGroupwareNoticeNamesItsFieldsForTheWebMailHost)
{
    ASSERT_NO_FATAL_FAILURE(FakeOpener());
    FreeAppOption(); // the options of this test's home
    AppOption().setOption(aotWebMailHost, "mail.hanul.example");
    MakeForm();
    ASSERT_TRUE(waitUntil([&] { return form->FrameMain() != nullptr; }, kTimeout));
    TOrgChartMgr& charts = *form->TalkMgr()->OrgChartMgr();
    ASSERT_TRUE(waitUntil([&] { return charts.getOrgChartVer() == 1; }, kTimeout));

    // The administrator announces the chart again with a web-mail plug-in that signs in by a form.
    Json chart = charts.OrgChartJson();
    chart["ocver"] = 2;
    chart["plugin"].push_back({ { "index", 9 }, { "icon", "m" }, { "caption", "웹메일" },
        { "url", "https://mail.hanul.example/login" }, { "reqdir", 1 }, { "method", "post" },
        { "paramstr", "user_id=%s|user_pw=%s|lang=ko" } });
    const Json seeded = server.call("/file/seed",
        { { "msgid", "OC2" }, { "writertalkid", "0000" }, { "name", "org.json" },
            { "dataB64", QByteArray::fromStdString(chart.dump()).toBase64().toStdString() } });
    ASSERT_NO_FATAL_FAILURE(Deliver({ { "mcmd", "imsg" }, { "scmd", "oc" }, { "id", "OC2" },
        { "from", "0000" }, { "to", Me() }, { "stid", "ADMIN" }, { "ver", 2 }, { "rmid", "0000" },
        { "ocver", 2 }, { "fileurl", seeded["fileurl"] } }));
    ASSERT_TRUE(waitUntil([&] { return charts.getOrgChartVer() == 2; }, kTimeout));

    // The user clicks the plug-in's notice; the companion reports the click.
    auto click = std::make_unique<TMsgNotiInfo>();
    click->NotiType = ntNotice;
    click->UniqueId = MakeGWPluginRoomID(QStringLiteral("웹메일"), 9);
    form->TalkMgr()->MsgNotiMgr()->OnMsgNotiOKClickEvent()(std::move(click));
    ASSERT_TRUE(waitUntil([&] { return !Opened().isEmpty(); }, kTimeout));
    const std::string page = testsupport::readFile(Opened().front());
    EXPECT_NE(page.find("action=\"https://mail.hanul.example/login\""), std::string::npos) << page;
    EXPECT_NE(page.find("name=\"wms_email\""), std::string::npos) << page;
    EXPECT_NE(page.find("name=\"wms_passwd\""), std::string::npos) << page;
    EXPECT_NE(page.find("name=\"lang\" value=\"ko\""), std::string::npos) << page;
    EXPECT_EQ(page.find("user_id"), std::string::npos) << page;
    FreeAppOption();
}

} // namespace
