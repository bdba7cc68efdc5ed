// The chat window over a real room of the store: the page shows the stored
// messages, the window marks the room shown and active, and on closing it
// saves its place and lets go of the room; its keys reach the view once it
// has started, from the input and from the page.
#include "ChatWindowTestSupport.h"
#include "tests/core/room/RoomTestSupport.h"
#include "tests/ui/UiTestSupport.h"

#include <QPointer>
#include <QTest>
#include <QWebEngineView>

namespace {

// Set while the program's globals are initialised, before a QApplication exists, since Qt
// WebEngine needs part of its setup done by then. The tests that show a page assert it first.
const bool kPrepared = chattest::PrepareWebEngine();

using chattest::ViewOf;
using namespace roomtest;

class ChatFormTest : public RoomTest {
protected:
    // A window on aRoom, shown; not yet started.
    TfrmChat* OpenForm(TChatRoom& aRoom)
    {
        // The services hold plain pointers to the fixture's prompt and desktop, so a window must
        // be gone before the fixture is.
        TChatFormServices services;
        services.View.Prompt = &prompt;
        services.View.Desktop = &desktop;
        services.View.TemplateFolder = chattest::TemplateFolder();
        services.PosSave = [] { return false; };
        auto* form = new TfrmChat(services, aRoom.RoomId(), aRoom.GetChatRoomType());
        form->setAppSettingPath(settings.path());
        // The room belongs to the fixture's owner. The empty deleter lets the window hold and
        // release a shared pointer without deleting the room.
        form->setChatRoom(std::shared_ptr<TChatRoom>(&aRoom, [](TChatRoom*) {}));
        form->Show();
        return form;
    }
    // Counts the message rows in the page itself, so it tells what has been rendered and not what
    // the room has loaded.
    static int RowCount(TfrmChat& aForm)
    {
        return chattest::Eval(*ViewOf(aForm).Browser()->Page(),
            QStringLiteral("document.querySelectorAll('#msgs .row').length"))
            .toInt();
    }

    uitest::TScriptedPrompt prompt;
    uitest::TFakeDesktop desktop;
    testsupport::TempHome settings;
};

TEST_F(ChatFormTest, ShowsTheStoredMessagesAndLetsGoOfTheRoomWhenClosed)
{
    ASSERT_TRUE(kPrepared);
    TChatRoom& room = owner.AddRoom(kLee, { kLee });
    // The messages start ten minutes ago and are a minute apart, so their times give one clear
    // order, all in the past.
    const QDateTime base = QDateTime::currentDateTime().addSecs(-600);
    const QStringList bodies { QStringLiteral("안녕하세요"), QStringLiteral("회의는 3시입니다"),
        QStringLiteral("네 😀") };
    // Stored before the window opens, so the page can get them only by loading them from the
    // store.
    for (int i = 0; i < bodies.size(); ++i)
        ASSERT_TRUE(db->insertTalkMsg(kLee,
            PeerMsg(QStringLiteral("IDT200%1").arg(i), kLee, kMe, base.addSecs(i * 60), "TEXT", bodies[i]),
            msSendOK));

    // These locals hide the fixture's members of the same names. The window points to them and is
    // deleted below, before they go out of scope.
    uitest::TScriptedPrompt prompt;
    uitest::TFakeDesktop desktop;
    TChatFormServices services;
    services.View.Prompt = &prompt;
    services.View.Desktop = &desktop;
    services.View.TemplateFolder = chattest::TemplateFolder();
    // Answers true here, unlike in OpenForm(); the saved position is looked for in chatroom.ini at
    // the end.
    services.PosSave = [] { return true; };
    testsupport::TempHome settings;
    auto* form = new TfrmChat(services, kLee, room.GetChatRoomType());
    QString destroyed;
    form->OnChatRoomDestroy = [&](const QString& aRoomId) { destroyed = aRoomId; };
    form->setAppSettingPath(settings.path());
    form->setChatRoom(std::shared_ptr<TChatRoom>(&room, [](TChatRoom*) {}));
    form->Show();
    ASSERT_TRUE(testsupport::waitUntil([&] { return form->Inited(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(prompt.Texts.isEmpty());
    EXPECT_TRUE(room.Show());
    EXPECT_TRUE(room.FormActivate());

    QWebEnginePage& page = *static_cast<TFrameChatViewTalk*>(form->FrameChatView())->Browser()->Page();
    const QString texts = QStringLiteral(
        "Array.from(document.querySelectorAll('#msgs .row .bubble')).map(b => b.textContent).join('|')");
    // The page fills in on its own time after the window has started, so the texts are polled.
    // Joined with '|' they check number, order and content at once.
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return chattest::Eval(page, texts).toString() == bodies.join(u'|'); },
            std::chrono::seconds(10)))
        << chattest::Eval(page, texts).toString().toStdString();

    // Deleting the window must do the whole clean-up. The room outlives it, so its state can be
    // checked afterwards.
    delete form;
    EXPECT_EQ(destroyed, kLee);
    EXPECT_FALSE(room.Show());
    // One handler left set is enough to fail. It would call into the deleted window at the room's
    // next event.
    EXPECT_FALSE(room.OnNewMsgEvent || room.OnMsgReadEvent || room.OnMsgPubCompleteEvent
        || room.OnFileUploadStatusEvent || room.OnFileDownloadStatusEvent || room.OnMoreUnreadMsgEvent
        || room.OnChatRoomSecretKeyAssign || room.OnChatRoomAddManualMsgEvent || room.OnTalkUserInOutEvent
        || room.OnChatRoomUpdateBuddyProfile || room.OnChatRoomTitleUpdateEvent || room.OnShowMessageEvent);
    const std::string ini = testsupport::readFile(settings.file(QStringLiteral("chatroom.ini")));
    EXPECT_NE(ini.find("[Zoom]\nLevel=0\n"), std::string::npos) << ini;
    // The room's place is kept in a section named after its room id.
    EXPECT_NE(ini.find("[" + kLee.toStdString() + "]\nPosX="), std::string::npos) << ini;
}

TEST_F(ChatFormTest, AViewBindsOneRoomAndUnbindsItOnce)
{
    TChatRoom& room = owner.AddRoom(kLee, { kLee });
    const auto shared = std::shared_ptr<TChatRoom>(&room, [](TChatRoom*) {});
    // The view model works without a page, so this test needs no web engine.
    TFrameChatViewVM view;
    int titles = 0;
    view.OnTitleUpdateEvent = [&] { ++titles; };
    view.setCaptionTitle(QStringLiteral("t"));
    view.setCaptionTitle(QStringLiteral("t"));
    // Setting the same caption again still notifies, so two calls count two.
    EXPECT_EQ(titles, 2);

    view.setChatRoom(nullptr); // unbound: touches no room
    view.setChatRoom(shared);
    EXPECT_TRUE(room.OnNewMsgEvent && room.OnChatRoomTitleUpdateEvent);
    // Set by hand as a marker: a rebind that let go of the room first would clear it.
    room.setShow(true);
    view.setChatRoom(shared); // the same room: nothing changes
    EXPECT_TRUE(room.Show());
    EXPECT_TRUE(room.OnNewMsgEvent);

    view.setChatRoom(nullptr);
    EXPECT_FALSE(room.Show());
    EXPECT_FALSE(room.OnNewMsgEvent || room.OnMsgReadEvent || room.OnMsgPubCompleteEvent
        || room.OnFileUploadStatusEvent || room.OnFileDownloadStatusEvent || room.OnMoreUnreadMsgEvent
        || room.OnChatRoomSecretKeyAssign || room.OnChatRoomAddManualMsgEvent || room.OnTalkUserInOutEvent
        || room.OnChatRoomUpdateBuddyProfile || room.OnChatRoomTitleUpdateEvent || room.OnShowMessageEvent);
    // The flag is raised again after the unbind. If the second unbind still reached the room, it
    // would be lowered.
    room.setShow(true);
    view.setChatRoom(nullptr);
    EXPECT_TRUE(room.Show());
}

TEST_F(ChatFormTest, ASecretRoomSendsNothingUntilItsKeyIsThere)
{
    ASSERT_TRUE(kPrepared);
    // The room starts without a key; setSecretKey() below brings it.
    TChatRoom& room = owner.AddRoom(QStringLiteral("SM$T10020261214120000"), { kLee });
    uitest::TScriptedPrompt prompt;
    uitest::TFakeDesktop desktop;
    TChatViewServices services;
    services.Prompt = &prompt;
    services.Desktop = &desktop;
    services.TemplateFolder = chattest::TemplateFolder();
    TFrameChatViewTalk view(services);
    view.setChatRoom(std::shared_ptr<TChatRoom>(&room, [](TChatRoom*) {}));
    EXPECT_FALSE(view.MsgInput()->InputEnable());
    // The end of the server's log before any send, so that only requests made from here on are
    // counted.
    const long since = LogEnd();

    view.doMsgSend(QStringLiteral("비밀 이야기"), false, QString());
    view.doEmoticonSend(QStringLiteral("{\"desc\":\"smile\"}"));
    // Nothing is expected, so this waits the full half second before the empty result counts.
    EXPECT_TRUE(server.waitRequests("/talkex/publishmsg", 1, std::chrono::milliseconds(500), since).empty());

    room.setSecretKey(QStringLiteral("0123456789abcdef"));
    // The key is given to the room, not to the view; the view, bound to the room, enables its
    // input by itself.
    EXPECT_TRUE(view.MsgInput()->InputEnable());
    view.doMsgSend(QStringLiteral("비밀 이야기"), false, QString());
    // Counted from the same mark as before, so a request from the two refused sends would count
    // here too.
    EXPECT_EQ(server.waitRequests("/talkex/publishmsg", 1, std::chrono::seconds(10), since).size(), 1u);
    // Unbound while both still exist; the view goes at the end of the test, the room stays with
    // its owner.
    view.setChatRoom(nullptr);
}

TEST_F(ChatFormTest, KeysReachTheViewOnlyOnceTheWindowHasStarted)
{
    ASSERT_TRUE(kPrepared);
    TChatRoom& room = owner.AddRoom(kLee, { kLee });
    // The window destroys itself when closed by a key; the QPointer turns null then instead of
    // dangling.
    QPointer<TfrmChat> form = OpenForm(room);
    ASSERT_FALSE(form->Inited());
    // Esc in the empty input would close the window; before the start it does nothing.
    QTest::keyClick(ViewOf(*form).MsgInput()->Memo(), Qt::Key_Escape);
    // Had the early Esc closed the window, the pointer would be null. The check for it makes that
    // a failed wait and not a crash.
    ASSERT_TRUE(testsupport::waitUntil([&] { return form && form->Inited(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(form->isVisible());

    QTest::keyClick(ViewOf(*form).MsgInput()->Memo(), Qt::Key_Escape);
    EXPECT_TRUE(testsupport::waitUntil([&] { return form.isNull(); }));
    // Does nothing once the window has destroyed itself, as deleting null is allowed.
    delete form;
}

TEST_F(ChatFormTest, ShiftBackspaceInTheInputAndCtrlHomeInThePageLoadAllMessages)
{
    ASSERT_TRUE(kPrepared);
    const QString roomId = QStringLiteral("RM$T100all");
    TChatRoom& room = owner.AddRoom(roomId, { kLee, kPark });
    // More than the window loads at once: the load stops at its limit and says so.
    constexpr int kStored = TChatRoom::kAllMsgLimit + 30;
    const QDateTime base = QDateTime::currentDateTime().addDays(-30);
    // One transaction for all the rows, as a commit for each of the thousands would be slow.
    db->InOneTransaction([&] {
        // Ids are padded to five digits (IDA00007), so their text order is their number order. At
        // one message a minute, the 30 days have room for 43,200 before the times would pass the
        // present.
        for (int i = 0; i < kStored; ++i)
            db->insertTalkMsg(roomId,
                PeerMsg(QStringLiteral("IDA%1").arg(i, 5, 10, QLatin1Char('0')), kLee, kMe,
                    base.addSecs(i * 60), "TEXT", QStringLiteral("기록 %1").arg(i)),
                msSendOK);
        return true;
    });
    TfrmChat* form = OpenForm(room);
    ASSERT_TRUE(testsupport::waitUntil([&] { return form->Inited(); }, std::chrono::seconds(30)));
    // A window opens with 20 rows. The first key adds kAllMsgLimit more, which leaves 30 - 20 = 10
    // for the second.
    ASSERT_TRUE(testsupport::waitUntil([&] { return RowCount(*form) == 20; }));
    TFrameChatViewTalk& view = ViewOf(*form);

    // Shift+Backspace while typing: the typed text stays; the older messages come up to the limit.
    TMsgMemo& memo = *view.MsgInput()->Memo();
    memo.setPlainText(QStringLiteral("작성 중"));
    // With the cursor after the text a plain text edit would take Shift+Backspace as Backspace and
    // delete the last letter, so unchanged text shows that the window took the key.
    memo.moveCursor(QTextCursor::End);
    QTest::keyClick(&memo, Qt::Key_Backspace, Qt::ShiftModifier);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return RowCount(*form) >= 20 + TChatRoom::kAllMsgLimit; }, std::chrono::seconds(120)))
        << RowCount(*form);
    EXPECT_EQ(memo.toPlainText(), QStringLiteral("작성 중"));
    EXPECT_EQ(view.PopupNotiText(),
        QStringLiteral(
            "최대 로드갯수가 10,000개롤 초과했습니다. 모든 데이터를 보려면, 대화방목록 팝업메뉴에서 "
            "\"대화방 메시지 HTML로 내보내기\" 기능을 사용하시기 바랍니다."));

    // Ctrl+Home in the page brings the rest.
    QWidget* pageInput = chattest::InputWidget(*view.Browser()->Page(), *view.Browser()->GetWB());
    // Keys for the page go to the web engine's own input widget, which has to be found first.
    ASSERT_NE(pageInput, nullptr);
    // The text in the memo is no obstacle here, as the key goes to the page.
    QTest::keyClick(pageInput, Qt::Key_Home, Qt::ControlModifier);
    // Exactly kStored: the last rows came and none was added twice.
    EXPECT_TRUE(testsupport::waitUntil([&] { return RowCount(*form) == kStored; }, std::chrono::seconds(60)))
        << RowCount(*form);
    delete form;
}

} // namespace
