#pragma once
// The main window signed in as the demo organisation's user (scripts/demo
// seeds the stand-in): twenty colleagues with Korean names and presence, and
// the rooms with their history. The session is stored by a first sign-in, so
// the window starts straight into its main screen.
#include "core/orgchart/OrgChartMgr.h"
#include "core/room/ChatRoomMgr.h"
#include "core/session/TalkMgr.h"
#include "core/store/DbMgr.h"
#include "tests/core/session/SessionTestSupport.h"
#include "tests/support/StandInServer.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/UiTestSupport.h"
#include "tests/ui/main/MainFormSeams.h"
#include "ui/chat/Chat.h"
#include "ui/chat/ChatView.h"
#include "ui/main/LauncherBadge.h"
#include "ui/main/Main.h"
#include "ui/main/MainForm.h"

#include <QAction>

#include <gtest/gtest.h>

#include <memory>

namespace uitest {

// The launcher as the tab host leaves it: the last count and attention requests.
class TFakeLauncher : public ILauncherBadge {
public:
    void setBadge(int aCount, bool aUrgent) override
    {
        Count = aCount;
        Urgent = aUrgent;
    }
    void requestAttention(QWidget*) override { ++Attention; }

    int Count = -1;
    bool Urgent = false;
    int Attention = 0;
};

class DemoMainForm : public ::testing::Test {
protected:
    // Five digits, as the code screen takes them.
    static constexpr char kCode[] = "24681";
    static constexpr char kMyTalkId[] = "T1001";
    static constexpr char kDomain[] = "hanul.example";

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(StoreDemoSession());
        MakeForm();
        ASSERT_TRUE(
            testsupport::waitUntil([&] { return form->FrameMain() != nullptr; }, kSessionStartTimeout));
        ASSERT_TRUE(
            testsupport::waitUntil([&] { return form->TalkMgr()->IsMsgSynced(); }, kSessionStartTimeout));
    }
    void TearDown() override { form.reset(); }

    // The demo seeded and its user signed in once, so that the next start goes
    // straight to the main screen.
    void StoreDemoSession()
    {
        const auto login = server.seedDemo(kCode);
        {
            TTalkMgr first(sessiontest::EndpointsOf(server));
            const QString me = QString::fromStdString(login["userid"].get<std::string>());
            ASSERT_EQ(first.doLoginProcessInit(me), 0);
            ASSERT_EQ(first.doLoginProcess(QString::fromLatin1(kCode),
                          QString::fromStdString(login["password"].get<std::string>()),
                          sessiontest::kDeviceUUID, 0, 0),
                0);
            ASSERT_TRUE(testsupport::waitUntil([&] { return first.IsMsgSynced(); }, kSessionStartTimeout));
            // The chart the demo's administrator announced is stored for the next start.
            ASSERT_TRUE(testsupport::waitUntil(
                [&] { return first.OrgChartMgr()->getOrgChartVer() == 1; }, kSessionStartTimeout));
            storeFile = first.DBMgr()->DatabaseFileName();
        }
    }

    // The main window on the test's seams, shown: it starts the stored session.
    void MakeForm()
    {
        TMainFormServices services = MainFormServicesOn(prompt, desktop, clock, server);
        services.Launcher = &launcher;
        form = std::make_unique<TfrmMainForm>(services);
        form->show();
    }

    // The talk id and user id of a colleague, as the stand-in knows them.
    static std::string TalkUserId(const char* aTalkId, const char* aMailName)
    {
        return std::string(aTalkId) + "#" + aMailName + "@" + kDomain;
    }

    // Tells the session that profiles (1) or presences (2) changed.
    void NotifySync(int aSyncType)
    {
        server.push(kMyTalkId, { { "notitype", "pa" }, { "synctype", aSyncType } });
    }

    // The server's next answer to a sync of profiles (1) or presence (2), asked for now;
    // a sync of the other kind that the session asks for meanwhile is answered as usual.
    void Sync(int aSyncType, const nlohmann::ordered_json& aList)
    {
        server.script("/talkex/requestprofsync",
            testsupport::StandInServer::onlyFor({ { "synctype", aSyncType } },
                { { "reply",
                    { { "result", 0 }, { "moremsg", false }, { "date", "2030-01-01 00:00:00.000 00000" },
                        { "synctype", aSyncType }, { "msglist", aList } } } }));
        NotifySync(aSyncType);
    }

    // The room's chat window, opened as a double-click in the room list opens
    // it, its view started; null when it did not start.
    TfrmChat* OpenChatWindow(const QString& aRoomId)
    {
        TChatRoomMgr& rooms = *form->TalkMgr()->ChatRoomMgr();
        rooms.showChatRoomForm(aRoomId, TSimpleUserList(), false);
        TfrmChat* chat = nullptr;
        testsupport::waitUntil(
            [&] {
                chat = dynamic_cast<TfrmChat*>(rooms.getChatRoomForm(aRoomId));
                return chat && chat->isVisible() && chat->Inited();
            },
            kPageStartTimeout);
        return chat && chat->Inited() ? chat : nullptr;
    }
    // The action of that text in a chat window's view (its menus' items).
    static QAction* ChatViewAction(TfrmChat& aChat, const QString& aText)
    {
        for (QAction* action : aChat.FrameChatView()->findChildren<QAction*>())
            if (action->text() == aText)
                return action;
        return nullptr;
    }

    static constexpr auto kTimeout = std::chrono::seconds(20);
    // A chat window's page starts the web engine's processes, which on a
    // loaded machine takes far longer than anything else the tests wait on.
    static constexpr auto kPageStartTimeout = std::chrono::seconds(60);
    // A sign-in and its first sync: a request the loaded machine answers
    // late is sent again, and a sync that failed waits for its next try.
    static constexpr auto kSessionStartTimeout = std::chrono::seconds(60);

    testsupport::TempHome home;
    testsupport::StandInServer server;
    TScriptedPrompt prompt;
    TFakeDesktop desktop;
    TFakeLauncher launcher;
    TFakeClock clock;
    std::unique_ptr<TfrmMainForm> form;
    QString storeFile; // the user's local store
};

} // namespace uitest
