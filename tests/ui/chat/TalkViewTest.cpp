// The talk view over a real room of the store and the stand-in server:
// what each send path does in a secret room without its key, the file
// limit, typed commands, the order and coalescing of deferred work, what
// the user reaches in the page with the mouse and the keys, and what the
// page's note on a long body sends the user to.
#include "ChatPageTestSupport.h"
#include "core/export/ExportLib.h"
#include "core/store/DbMgr.h"
#include "tests/core/room/RoomTestSupport.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/chat/ChatPage.h"
#include "ui/chat/ChatPageScript.h"
#include "ui/chat/ChatViewTalk.h"
#include "ui/chat/EmoticonPicker.h"
#include "ui/chat/MsgInput.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>
#include <atomic>
#include <iterator>

namespace {

const bool kTalkViewPrepared = chattest::PrepareWebEngine();

using namespace roomtest;

class TalkViewTest : public RoomTest {
protected:
    std::unique_ptr<TFrameChatViewTalk> MakeView(TChatRoom& aRoom)
    {
        TChatViewServices services;
        services.Prompt = &prompt;
        services.Desktop = &desktop;
        services.TemplateFolder = chattest::TemplateFolder();
        services.Dialogs = dialogs;
        auto view = std::make_unique<TFrameChatViewTalk>(services);
        view->OnChatViewNewMsg = [this] { ++shown; };
        view->setChatRoom(std::shared_ptr<TChatRoom>(&aRoom, [](TChatRoom*) {}));
        return view;
    }
    // Until the view's own timers have run out, on a busy machine too: what
    // they were started for has then been done.
    static bool WaitOwnTimersRun(const TFrameChatViewTalk& aView)
    {
        const QList<QTimer*> timers = aView.findChildren<QTimer*>(Qt::FindDirectChildrenOnly);
        return !timers.isEmpty()
            && testsupport::waitUntil(
                [&] {
                    return std::none_of(
                        timers.begin(), timers.end(), [](const QTimer* t) { return t->isActive(); });
                },
                std::chrono::seconds(30));
    }
    // Performs what the view queued, in order, without waiting for the pump.
    static void RunQueued(TFrameChatViewTalk& aView)
    {
        if (TPMsgListener* queue = aView.WebCallBackMsgReceiver())
            while (queue->ProcessQ()) { }
    }
    // The stored messages of the room in the order they were made: type, then body or file name.
    QStringList StoredMsgs(const QString& aRoomId)
    {
        QStringList list;
        TLockGuard lock(db->SqlLock());
        TDbQuery query(db->SQLConn(), "select tm_jsonmsg from talkmsg where tr_roomid = :id order by rowid");
        query.BindText(":id", aRoomId);
        while (query.Next()) {
            const Json msg = Json::parse(query.Text(0).toStdString());
            const std::string type = msg.value("type", "TEXT");
            list << QString::fromStdString(type + ":" + (type == "TEXT" ? "" : msg.value("attach", "")));
        }
        return list;
    }
    // Stores aCount texts of the other member in one transaction and appends
    // their ids to aSent. Message n, counted on from aSent's size, has the id
    // aId(n), the date aDate(n) and the text "<aText> n".
    void StorePeerTexts(const QString& aRoomId, QStringList& aSent, int aCount,
        const std::function<QString(int)>& aId, const std::function<QDateTime(int)>& aDate,
        const QString& aText)
    {
        db->InOneTransaction([&] {
            for (int i = 0; i < aCount; ++i) {
                const int n = int(aSent.size());
                aSent << aId(n);
                db->insertTalkMsg(aRoomId,
                    PeerMsg(
                        aSent.last(), kLee, kMe, aDate(n), "TEXT", QStringLiteral("%1 %2").arg(aText).arg(n)),
                    msSendOK);
            }
            return true;
        });
    }
    QString MakeFile(const QString& aName, qint64 aSize)
    {
        const QString path = work.filePath(aName);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("x");
        file.resize(aSize);
        return path;
    }

    // The view shown with its page started and aRows rows in it.
    static void ShowWithRows(TFrameChatViewTalk& aView, int aRows)
    {
        aView.resize(420, 640);
        aView.show();
        ASSERT_TRUE(
            testsupport::waitUntil([&] { return RowCount(aView) == aRows; }, std::chrono::seconds(30)));
    }
    static int RowCount(TFrameChatViewTalk& aView)
    {
        return chattest::Eval(
            *aView.Browser()->Page(), QStringLiteral("document.querySelectorAll('#msgs .row').length"))
            .toInt();
    }
    static void ClickInPage(
        TFrameChatViewTalk& aView, const QString& aSelector, Qt::MouseButton aButton = Qt::LeftButton)
    {
        chattest::ClickInPage(*aView.Browser(), aSelector, aButton);
    }
    static void PageKey(TFrameChatViewTalk& aView, Qt::Key aKey, Qt::KeyboardModifiers aModifiers)
    {
        QWidget* input = chattest::InputWidget(*aView.Browser()->Page(), *aView.Browser()->GetWB());
        ASSERT_NE(input, nullptr);
        QTest::keyClick(input, aKey, aModifiers);
    }

    uitest::TScriptedPrompt prompt;
    uitest::TFakeDesktop desktop;
    TTalkViewDialogs dialogs;
    int shown = 0;
};

TEST_F(TalkViewTest, ASecretRoomWithoutItsKeySendsNothingByAnyPath)
{
    ASSERT_TRUE(kTalkViewPrepared);
    const QString roomId = QStringLiteral("SM$T10020261214120000");
    TChatRoom& room = owner.AddRoom(roomId, { kLee });
    const QString file = MakeFile(QStringLiteral("보고서.txt"), 100);
    TEmoticon smile;
    smile.Name = QStringLiteral("smile.png");
    smile.JsonString = QStringLiteral(R"({"dir":"basic","name":"smile.png","desc":"smile"})");
    struct TPath {
        const char* Name;
        std::function<void(TFrameChatViewTalk&)> Send;
    };
    const TPath paths[] = {
        { "typed text",
            [](TFrameChatViewTalk& v) { v.OnInpugBoxMsgWrited(QStringLiteral("비밀"), false, false); } },
        { "file dropped on the page",
            [&](TFrameChatViewTalk& v) {
                v.Browser()->OnFileInputComplete(file, true, QString());
                v.Browser()->OnFileInputCompleteEnd();
            } },
        { "file dropped on the input",
            [&](TFrameChatViewTalk& v) { v.MsgInput()->OnFileInputComplete(file, true, file); } },
        { "forwarded text",
            [](TFrameChatViewTalk& v) { v.doMsgSend(QStringLiteral("전달"), false, QString()); } },
        { "emoticon", [&](TFrameChatViewTalk& v) { v.doEmoticonSend(smile.JsonString); } },
        { "emoticon double-clicked in the picker",
            [&](TFrameChatViewTalk& v) { v.EmoticonPicker()->OnEmoticonDblClick(smile); } },
        { "emoticon previewed, then Enter",
            [&](TFrameChatViewTalk& v) {
                v.EmoticonPicker()->OnEmoticonClick(smile);
                v.MsgInput()->SendInputTextMsg();
            } },
    };
    const auto view = MakeView(room);
    const long since = LogEnd();
    for (const TPath& path : paths) {
        path.Send(*view);
        RunQueued(*view);
        EXPECT_TRUE(StoredMsgs(roomId).isEmpty()) << path.Name;
        EXPECT_EQ(shown, 0) << path.Name;
    }
    EXPECT_TRUE(server.waitRequests("/talkex/publishmsg", 1, std::chrono::milliseconds(300), since).empty());
    view->setChatRoom(nullptr);
}

TEST_F(TalkViewTest, DroppedFilesGoOutInOrderBeforeTheWaitingTextAndTheLimitHolds)
{
    ASSERT_TRUE(kTalkViewPrepared);
    const QString roomId = QStringLiteral("RM$T100drop");
    TChatRoom& room = owner.AddRoom(roomId, { kLee, kPark });
    const auto view = MakeView(room);
    const qint64 limit = room.GetFileUploadLimitBytes();
    const QStringList files { MakeFile(QStringLiteral("a.txt"), 10), MakeFile(QStringLiteral("b.txt"), 10),
        MakeFile(QStringLiteral("at-limit.bin"), limit) };
    view->MsgInput()->Memo()->setPlainText(QStringLiteral("세 파일입니다"));
    for (const QString& path : files)
        view->Browser()->OnFileInputComplete(path, true, QString());
    view->Browser()->OnFileInputCompleteEnd();
    EXPECT_TRUE(StoredMsgs(roomId).isEmpty()); // nothing inside the drop event
    RunQueued(*view);
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return StoredMsgs(roomId).size() == 4; }, std::chrono::seconds(5)));
    const QStringList stored = StoredMsgs(roomId);
    EXPECT_EQ(stored.mid(0, 3),
        QStringList({ QStringLiteral("BIN:a.txt"), QStringLiteral("BIN:b.txt"),
            QStringLiteral("BIN:at-limit.bin") }));
    EXPECT_EQ(stored.last(), QStringLiteral("TEXT:"));

    // One byte above the limit, and an empty file, are refused with a notice.
    view->doMsgSend(MakeFile(QStringLiteral("big.bin"), limit + 1), true, QString());
    EXPECT_EQ(view->PopupNotiText(),
        QStringLiteral("파일은 최대 %1MB까지 전송 할 수 있습니다.").arg(limit / 1048576));
    view->doMsgSend(MakeFile(QStringLiteral("empty.txt"), 0), true, QString());
    EXPECT_TRUE(view->PopupNotiText().startsWith(QStringLiteral("해당 파일이 다른프로그램에서 사용중이면")));
    EXPECT_EQ(StoredMsgs(roomId).size(), 4);
    view->setChatRoom(nullptr);
}

TEST_F(TalkViewTest, TypedCommandsAreConsumedAndOtherTextIsSent)
{
    ASSERT_TRUE(kTalkViewPrepared);
    const QString roomId = QStringLiteral("RM$T100cmd");
    TChatRoom& room = owner.AddRoom(roomId, { kLee });
    const auto view = MakeView(room);
    const TLoggingLevel before = GetLoggingLevel();
    int closes = 0;
    view->OnChatViewClose = [&] { ++closes; };
    struct TCase {
        const char16_t* Text;
        int Stored; // messages stored after the text
    };
    const TCase cases[] = {
        { u">", 1 }, { u">x", 2 }, { u"> i", 3 }, { u">loglevel", 4 }, { u">loglevel 9", 4 },
        { u">close", 4 }, { u">i T300", 5 }, // the invitation
    };
    for (const TCase& c : cases) {
        view->OnInpugBoxMsgWrited(QString::fromUtf16(c.Text), false, false);
        RunQueued(*view);
        EXPECT_EQ(StoredMsgs(roomId).size(), c.Stored) << QString::fromUtf16(c.Text).toStdString();
    }
    EXPECT_EQ(GetLoggingLevel(), before);
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(room.TalkUserIdList().contains(QStringLiteral("T300")));
    view->setChatRoom(nullptr);
}

TEST_F(TalkViewTest, ScrollReportsAreCoalescedSoUserCommandsAreNeverDropped)
{
    ASSERT_TRUE(kTalkViewPrepared);
    TChatRoom& room = owner.AddRoom(QStringLiteral("RM$T100scroll"), { kLee });
    const auto view = MakeView(room);
    view->MenuPos = [] { return QPoint(10, 10); };
    for (int i = 0; i < 300; ++i)
        view->Browser()->OnWebCmdCall(QStringLiteral("webcall:scroll,%1,5000,N").arg(400 - i), true);
    view->Browser()->OnWebCmdCall(QStringLiteral("webcall:msgretry,x,IDT1"), true);
    EXPECT_EQ(view->WebCallBackMsgReceiver()->WaitingCount(), 2);
    RunQueued(*view);
    EXPECT_FALSE(view->IsScrollEnd()); // the last report: not at the end
    EXPECT_TRUE(view->Browser()->IsScrollHolding());
    EXPECT_TRUE(view->RetryMenu()->isVisible());
    view->RetryMenu()->hide();

    view->Browser()->OnWebCmdCall(QStringLiteral("webcall:scroll,5,1200,Y"), true);
    RunQueued(*view);
    EXPECT_TRUE(view->IsScrollEnd());
    EXPECT_FALSE(view->Browser()->IsScrollHolding());
    view->setChatRoom(nullptr);
}

TEST_F(TalkViewTest, MessageMenuAndFailedDownloadAnswerFromTheirDeferredCommands)
{
    ASSERT_TRUE(kTalkViewPrepared);
    const QString roomId = QStringLiteral("RM$T100menu");
    TChatRoom& room = owner.AddRoom(roomId, { kLee });
    Json file = PeerMsg(
        QStringLiteral("IDF1"), kLee, kMe, QDateTime::currentDateTime(), "BIN", QStringLiteral("보고서.pdf"));
    file["attach"] = "보고서.pdf";
    file["attachsz"] = 2048;
    ASSERT_TRUE(db->insertTalkMsg(roomId, file, msSendOK));
    const auto view = MakeView(room);
    view->MenuPos = [] { return QPoint(10, 10); };

    view->Browser()->OnWebCmdCall(QStringLiteral("webcall:msgcontextmenu,T200,IDF1"), true);
    RunQueued(*view);
    EXPECT_EQ(view->ManageMsgId(), QStringLiteral("IDF1"));
    ASSERT_TRUE(view->MsgMenu()->isVisible());
    view->MsgMenu()->actions().first()->trigger(); // "전달" of a file that is not here
    EXPECT_EQ(view->PopupNotiText(), QStringLiteral("먼저 파일을 다운로드 해주세요."));
    EXPECT_TRUE(view->ManageMsgId().isEmpty());
    view->MsgMenu()->hide();

    view->Browser()->OnWebCmdCall(QStringLiteral("webcall:filedn,T200,NO-SUCH-MSG"), true);
    RunQueued(*view);
    EXPECT_EQ(view->ErrorPopupText(), QStringLiteral("파일을 다운로드할 수 없습니다"));
    view->setChatRoom(nullptr);
}

TEST_F(TalkViewTest, PagingBackThroughALongHistoryKeepsTheFormerFirstMessageInView)
{
    ASSERT_TRUE(kTalkViewPrepared);
    const QString roomId = QStringLiteral("RM$T100long");
    TChatRoom& room = owner.AddRoom(roomId, { kLee });
    const QDateTime base = QDateTime::currentDateTime().addDays(-3);
    QStringList history;
    StorePeerTexts(
        roomId, history, 5000, [](int n) { return QStringLiteral("IDH%1").arg(n, 5, 10, QLatin1Char('0')); },
        [&](int n) { return base.addSecs(n * 30); }, QStringLiteral("기록"));
    const auto view = MakeView(room);
    view->resize(420, 640);
    view->show();
    QWebEnginePage& page = *view->Browser()->Page();
    const auto rows = [&] {
        return chattest::Eval(page, QStringLiteral("document.querySelectorAll('#msgs .row').length")).toInt();
    };
    ASSERT_TRUE(testsupport::waitUntil([&] { return rows() == 20; }, std::chrono::seconds(30)));
    // The view has scrolled the page to its end.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return chattest::Eval(page, QStringLiteral("window.scrollY")).toDouble() > 0; },
        std::chrono::seconds(10)));
    // The view's own bottom scroll comes on a timer after the first messages: let it pass.
    ASSERT_TRUE(WaitOwnTimersRun(*view));
    for (int pageNo = 1; pageNo <= 10; ++pageNo) {
        const QString firstId
            = chattest::Eval(page, QStringLiteral("document.querySelector('#msgs .row').dataset.msgid"))
                  .toString();
        // The user scrolls to the top; the page reports it and the view loads the previous page.
        chattest::Eval(page, QStringLiteral("window.scrollTo(0, 0)"));
        ASSERT_TRUE(
            testsupport::waitUntil([&] { return rows() == 20 * (pageNo + 1); }, std::chrono::seconds(10)))
            << pageNo;
        const double top = chattest::Eval(page,
            QStringLiteral(
                "document.querySelector('#msgs .row[data-msgid=\"%1\"]').getBoundingClientRect().top")
                .arg(firstId))
                               .toDouble();
        EXPECT_GE(top, 0.0) << pageNo;
        EXPECT_LT(top, 640.0) << pageNo;
    }
    EXPECT_FALSE(view->IsScrollEnd());
    view->setChatRoom(nullptr);
}

TEST_F(TalkViewTest, ALongTalkKeepsABoundedPageAndEveryMessageComesBackInOrder)
{
    ASSERT_TRUE(kTalkViewPrepared);
    const QString roomId = QStringLiteral("RM$T100window");
    TChatRoom& room = owner.AddRoom(roomId, { kLee });
    const QDateTime base = QDateTime::currentDateTime().addDays(-1);
    QStringList sent;
    // aCount messages from the other member, a second apart, then the room's news for the view.
    const auto deliver = [&](int aCount) {
        StorePeerTexts(
            roomId, sent, aCount,
            [](int n) { return QStringLiteral("IDW%1").arg(n, 5, 10, QLatin1Char('0')); },
            [&](int n) { return base.addSecs(n); }, QStringLiteral("대화"));
        room.recvNewMsg();
    };
    deliver(10);
    const auto view = MakeView(room);
    ShowWithRows(*view, 10);
    QWebEnginePage& page = *view->Browser()->Page();
    const auto ids = [&] {
        return chattest::Eval(
            page, QStringLiteral("Array.from(document.querySelectorAll('#msgs .row'), r => r.dataset.msgid)"))
            .toStringList();
    };
    const auto lastInView = [&](const QString& aId) {
        return chattest::Eval(page,
            QStringLiteral(
                "(() => { const r = document.querySelector('#msgs .row:last-child');"
                " return r.dataset.msgid === %1 && innerHeight + scrollY >= document.body.scrollHeight - 4"
                " && r.getBoundingClientRect().bottom <= innerHeight; })()")
                .arg(chatpage::JsString(aId)))
            .toBool();
    };

    // The talk goes on while the user follows it: the page keeps a bounded window.
    for (int batch = 0; batch < 12; ++batch) {
        deliver(40);
        ASSERT_TRUE(testsupport::waitUntil([&] { return lastInView(sent.last()); }, std::chrono::seconds(20)))
            << batch;
        const QStringList shown = ids();
        ASSERT_LE(shown.size(), TFrameChatViewTalk::kPageRowLimit) << batch;
        EXPECT_EQ(shown, sent.mid(sent.size() - shown.size())) << batch;
    }
    EXPECT_TRUE(view->IsScrollEnd());
    EXPECT_EQ(view->ShownRows().size(), ids().size());

    // Scrolled up to the top, page after page comes back from the store. The
    // user scrolls up again while the view's own bottom scroll may still come.
    // The first row is read once a page: a page an earlier scroll asked for
    // may come in during any read, the last one too.
    for (int pageNo = 0;; ++pageNo) {
        const QString first = ids().first();
        if (first == sent.first())
            break;
        ASSERT_LT(pageNo, 40);
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                if (ids().first() != first)
                    return true;
                chattest::Eval(page, QStringLiteral("window.scrollTo(0, 0)"));
                return false;
            },
            std::chrono::seconds(10)))
            << "no older page above " << first.toStdString() << " at page " << pageNo;
    }
    EXPECT_EQ(ids(), sent); // none lost, none twice, in order
    EXPECT_FALSE(view->IsScrollEnd());

    // Back at the end, a new message follows the end and the page is cut again.
    chattest::Eval(page, QStringLiteral("window.scrollTo(0, document.body.scrollHeight)"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return view->IsScrollEnd(); }, std::chrono::seconds(10)));
    deliver(1);
    EXPECT_TRUE(testsupport::waitUntil([&] { return lastInView(sent.last()); }, std::chrono::seconds(20)));
    const QStringList shown = ids();
    EXPECT_LE(shown.size(), TFrameChatViewTalk::kPageRowLimit);
    EXPECT_EQ(shown, sent.mid(sent.size() - shown.size()));
    view->setChatRoom(nullptr);
}

// A burst of one second, longer than a page, and the rest of it in a later
// sync: paging up and following the end show every message once, in the
// order stored.
TEST_F(TalkViewTest, AllMessagesOfASameSecondBurstAppearAfterPagingUp)
{
    ASSERT_TRUE(kTalkViewPrepared);
    const QString roomId = QStringLiteral("RM$T100burst");
    TChatRoom& room = owner.AddRoom(roomId, { kLee });
    const QDateTime base = QDateTime::currentDateTime().addDays(-1);
    const QDateTime burst = base.addSecs(60);
    QStringList sent;
    const auto store = [&](int aCount, const QDateTime& aDate) {
        // Ids against the order stored: the page must not follow them.
        StorePeerTexts(
            roomId, sent, aCount,
            [](int n) { return QStringLiteral("IDB%1").arg(999 - n, 3, 10, QLatin1Char('0')); },
            [&](int) { return aDate; }, QStringLiteral("연속"));
    };
    for (int i = 0; i < 5; ++i)
        store(1, base.addSecs(i));
    store(45, burst);
    const auto view = MakeView(room);
    ShowWithRows(*view, 20);
    QWebEnginePage& page = *view->Browser()->Page();
    const auto ids = [&] {
        return chattest::Eval(
            page, QStringLiteral("Array.from(document.querySelectorAll('#msgs .row'), r => r.dataset.msgid)"))
            .toStringList();
    };
    // The first row is read once a page, as above.
    for (int pageNo = 0;; ++pageNo) {
        const QString first = ids().first();
        if (first == sent.first())
            break;
        ASSERT_LT(pageNo, 10) << ids().join(u' ').toStdString();
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                if (ids().first() != first)
                    return true;
                chattest::Eval(page, QStringLiteral("window.scrollTo(0, 0)"));
                return false;
            },
            std::chrono::seconds(10)))
            << "no older page above " << first.toStdString() << " at page " << pageNo;
    }
    EXPECT_EQ(ids(), sent);

    // The next sync brings more of the same second.
    store(5, burst);
    room.recvNewMsg();
    EXPECT_TRUE(
        testsupport::waitUntil([&] { return ids().size() == sent.size(); }, std::chrono::seconds(10)));
    EXPECT_EQ(ids(), sent);
    view->setChatRoom(nullptr);
}

TEST_F(TalkViewTest, FileRowsAndTheMessageMenuAreReachedFromThePageWithTheMouse)
{
    ASSERT_TRUE(kTalkViewPrepared);
    const QString roomId = QStringLiteral("RM$T100rows");
    TChatRoom& room = owner.AddRoom(roomId, { kLee, kPark });
    const QByteArray data("회의록 내용입니다");
    const Json seeded = server.call("/file/seed",
        { { "msgid", "IDF10" }, { "writertalkid", "T200" }, { "name", "회의록.txt" },
            { "dataB64", data.toBase64().toStdString() } });
    const QDateTime now = QDateTime::currentDateTime();
    Json kept
        = PeerMsg(QStringLiteral("IDF10"), kLee, kMe, now.addSecs(-60), "BIN", QStringLiteral("회의록.txt"));
    kept["attach"] = "회의록.txt";
    kept["attachsz"] = data.size();
    kept["fileurl"] = seeded["fileurl"];
    // A file the server no longer keeps.
    Json expired = kept;
    expired["id"] = "IDF11";
    expired["date"] = TPelkoDateUtil::FullDatetimeToStr(now).toStdString();
    expired["fileurl"] = seeded["fileurl"].get<std::string>() + "-gone";
    // A sender naming a host other than the file server.
    Json foreign = expired;
    foreign["id"] = "IDF12";
    QUrl elsewhere(QString::fromStdString(seeded["fileurl"].get<std::string>()));
    elsewhere.setHost(QStringLiteral("localhost"));
    foreign["fileurl"] = elsewhere.toString().toStdString();
    ASSERT_TRUE(db->insertTalkMsg(roomId, kept, msSendOK));
    ASSERT_TRUE(db->insertTalkMsg(roomId, expired, msSendOK));
    ASSERT_TRUE(db->insertTalkMsg(roomId, foreign, msSendOK));
    int roomInfo = 0;
    dialogs.RoomInfo = [&](QWidget*, TChatRoom&, const QPoint&) { ++roomInfo; };
    const auto view = MakeView(room);
    view->MenuPos = [] { return QPoint(10, 10); };
    ShowWithRows(*view, 3);

    // "다운로드": the file comes down and opens with its application.
    ClickInPage(*view, QStringLiteral(".row[data-msgid=\"IDF10\"] .filedn"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !desktop.Opened.empty(); }, std::chrono::seconds(20)));
    QFile opened(desktop.Opened.back().toLocalFile());
    ASSERT_TRUE(opened.open(QIODevice::ReadOnly)) << desktop.Opened.back().toString().toStdString();
    EXPECT_EQ(opened.readAll(), data);

    // "폴더열기" of a file that is gone: its download is tried and reported; a click closes the report.
    ClickInPage(*view, QStringLiteral(".row[data-msgid=\"IDF11\"] .fileopenstore"));
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            return view->ErrorPopupText() == QStringLiteral("유효기간이 초과하여 다운로드 할 수 없습니다.");
        },
        std::chrono::seconds(20)))
        << view->ErrorPopupText().toStdString();
    QTest::mouseClick(view->ErrorPopup(), Qt::LeftButton);
    EXPECT_TRUE(view->ErrorPopupText().isEmpty());

    // "다운로드" of a file on another host: the report says why nothing came.
    const long since = server.log().size() + 1;
    ClickInPage(*view, QStringLiteral(".row[data-msgid=\"IDF12\"] .filedn"));
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return view->ErrorPopupText() == QString::fromUtf8(kForeignFileHostError); },
        std::chrono::seconds(20)))
        << view->ErrorPopupText().toStdString();
    EXPECT_TRUE(server.log(since, elsewhere.path().toStdString()).empty());
    QTest::mouseClick(view->ErrorPopup(), Qt::LeftButton);

    // The row's menu button and a right click on a bubble open the message menu for that message.
    const struct {
        const char16_t* Selector;
        Qt::MouseButton Button;
        const char16_t* MsgId;
    } menus[] = { { u".row[data-msgid=\"IDF10\"] .more", Qt::LeftButton, u"IDF10" },
        { u".row[data-msgid=\"IDF11\"] .bubble .filesize", Qt::RightButton, u"IDF11" } };
    for (const auto& m : menus) {
        ClickInPage(*view, QString::fromUtf16(m.Selector), m.Button);
        EXPECT_TRUE(testsupport::waitUntil([&] {
            return view->MsgMenu()->isVisible() && view->ManageMsgId() == QString::fromUtf16(m.MsgId);
        })) << QString::fromUtf16(m.MsgId).toStdString();
        view->MsgMenu()->hide();
    }

    // The room picture opens the room's information.
    QTest::mouseClick(view->findChild<QLabel*>(QStringLiteral("retUserImage")), Qt::LeftButton);
    EXPECT_EQ(roomInfo, 1);
    view->setChatRoom(nullptr);
}

TEST_F(TalkViewTest, CopyingFromThePageKeepsTheSelectedTextWithItsLines)
{
    ASSERT_TRUE(kTalkViewPrepared);
    const QString roomId = QStringLiteral("RM$T100copy");
    TChatRoom& room = owner.AddRoom(roomId, { kLee, kPark });
    const QString lines = QStringLiteral("첫 줄\n둘째 줄");
    const QString signs = QStringLiteral("a<b && c>d");
    const QDateTime now = QDateTime::currentDateTime();
    ASSERT_TRUE(db->insertTalkMsg(
        roomId, PeerMsg(QStringLiteral("IDC1"), kLee, kMe, now.addSecs(-60), "TEXT", lines), msSendOK));
    ASSERT_TRUE(
        db->insertTalkMsg(roomId, PeerMsg(QStringLiteral("IDC2"), kLee, kMe, now, "TEXT", signs), msSendOK));
    const auto view = MakeView(room);
    ShowWithRows(*view, 2);
    QClipboard& clipboard = *QGuiApplication::clipboard();
    const auto copied = [&] {
        const QString text = clipboard.text();
        return text.contains(lines) && text.contains(signs);
    };

    // Ctrl+A, Ctrl+C in the page.
    clipboard.clear();
    PageKey(*view, Qt::Key_A, Qt::ControlModifier);
    PageKey(*view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(testsupport::waitUntil(copied)) << clipboard.text().toStdString();
    view->setChatRoom(nullptr);
}

// A body longer than the page carries shows its start and a note naming only
// what gives it whole for the message's type: the message menu's "복사",
// offered on a text message alone, copies it; the room list's export, named as
// its menu names it, writes every body.
TEST_F(TalkViewTest, TheNoteOnALongBodyNamesOnlyWhatGivesItWhole)
{
    ASSERT_TRUE(kTalkViewPrepared);
    const QString roomId = QStringLiteral("RM$T100longnote");
    TChatRoom& room = owner.AddRoom(roomId, { kLee, kPark });
    QString body;
    for (int line = 1; body.size() <= chatpage::kPageTextChars; ++line)
        body += QStringLiteral("%1번째 항목: 결재 문서를 확인해 주세요\n").arg(line);
    body.chop(1); // the clipboard takes a text without its trailing blanks
    const struct {
        const char* Type;
        bool Copied;
    } cases[] = { { "TEXT", true }, { "VCARD", false }, { "RVCARD", false }, { "GWLINK", false } };
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < int(std::size(cases)); ++i)
        ASSERT_TRUE(db->insertTalkMsg(roomId,
            PeerMsg(QStringLiteral("IDL%1").arg(i), kLee, kMe, now.addSecs(i - 60), cases[i].Type, body),
            msSendOK));
    const auto view = MakeView(room);
    view->MenuPos = [] { return QPoint(10, 10); };
    ASSERT_NO_FATAL_FAILURE(ShowWithRows(*view, int(std::size(cases))));

    // The room's export holds every one of them whole.
    TExportMsgData exported(work.path(), kMe, roomId, QStringLiteral("긴 메시지"), false);
    const std::atomic<bool> stop = false;
    db->ExportRoomMsg2(exported, roomId, room.SecretKey(), stop, [](int) {});
    ASSERT_TRUE(exported.Save());
    QFile page(exported.FilePath());
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(page.readAll()).count(body), qsizetype(std::size(cases)));

    QClipboard& clipboard = *QGuiApplication::clipboard();
    for (int i = 0; i < int(std::size(cases)); ++i) {
        SCOPED_TRACE(cases[i].Type);
        const QString row = QStringLiteral("#msgs .row[data-msgid=\"IDL%1\"]").arg(i);
        // A row out of view is not laid out (and has no text to read) until it is scrolled to.
        QString shown;
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                shown = chattest::Eval(*view->Browser()->Page(),
                    QStringLiteral("(() => { const e = document.querySelector('%1 .bubble');"
                                   " e.scrollIntoView({ block: 'start' }); return e.innerText; })()")
                        .arg(row))
                            .toString();
                return !shown.isEmpty();
            },
            std::chrono::seconds(30)));
        EXPECT_TRUE(shown.contains(body.left(chatpage::kPageTextChars / 2))) << shown.left(300).toStdString();
        EXPECT_LT(shown.size(), chatpage::kPageTextChars + 200);
        EXPECT_TRUE(shown.contains(QStringLiteral("메시지가 길어 앞부분만 표시합니다.")));

        // "복사" in the message menu, opened with the row's menu button.
        clipboard.clear();
        // A click can land while the page still settles the scroll to the row; the menu showing is
        // what tells that it was taken.
        for (int attempt = 0; attempt < 3 && !view->MsgMenu()->isVisible(); ++attempt) {
            ClickInPage(*view, row + QStringLiteral(" .more"));
            testsupport::waitUntil([&] { return view->MsgMenu()->isVisible(); }, std::chrono::seconds(10));
        }
        ASSERT_TRUE(view->MsgMenu()->isVisible());
        bool offered = false;
        for (QAction* action : view->MsgMenu()->actions())
            if (action->text() == QStringLiteral("복사") && action->isVisible()) {
                offered = true;
                action->trigger();
            }
        view->MsgMenu()->hide();
        const bool copied = clipboard.text() == body;
        EXPECT_EQ(copied, cases[i].Copied);
        EXPECT_EQ(offered, copied) << "offered where it copies nothing, or not where it copies";

        const qsizetype note = shown.lastIndexOf(QStringLiteral("(메시지가 길어"));
        const QString named = shown.mid(note);
        EXPECT_EQ(named.contains(QStringLiteral("\"복사\"")), copied) << named.toStdString();
        EXPECT_TRUE(named.contains(QStringLiteral("\"선택대화방 대화메시지 내보내기\"")))
            << named.toStdString();
    }
    view->setChatRoom(nullptr);
}

// Web and mail addresses in a message are links that a click hands to the
// desktop; any other scheme, and the text around them, stays text. A long
// address shows shortened (the link summary is on by default) and opens whole.
TEST_F(TalkViewTest, AddressesInAMessageOpenInTheBrowserWhenClickedAndOtherTextStaysText)
{
    ASSERT_TRUE(kTalkViewPrepared);
    const QString roomId = QStringLiteral("RM$T100link");
    TChatRoom& room = owner.AddRoom(roomId, { kLee, kPark });
    const QString longUrl
        = QStringLiteral("https://intra.hanul.example/board/notice/2026/12/view?id=1234567&page=3");
    const QString body
        = QStringLiteral("자료는 https://example.org/a?b=1&c=%EA%B0%80, 문의는 mailto:kim@hanul.example 로.\n"
                         "javascript:alert(1) file:///etc/passwd ftp://host/x 그대로\n")
        + longUrl;
    ASSERT_TRUE(db->insertTalkMsg(roomId,
        PeerMsg(QStringLiteral("IDL1"), kLee, kMe, QDateTime::currentDateTime(), "TEXT", body), msSendOK));
    const auto view = MakeView(room);
    ShowWithRows(*view, 1);
    QWebEnginePage& page = *view->Browser()->Page();

    EXPECT_EQ(
        chattest::Eval(page,
            QStringLiteral("Array.from(document.querySelectorAll('.row a.url')).map(a => a.href).join(' ')"))
            .toString(),
        QStringLiteral("https://example.org/a?b=1&c=%EA%B0%80 mailto:kim@hanul.example ") + longUrl);
    // The text reads as it was written, the long address shortened.
    const QString shown
        = chattest::Eval(page, QStringLiteral("document.querySelector('.row .bubble').textContent"))
              .toString();
    EXPECT_TRUE(shown.startsWith(
        QStringLiteral("자료는 https://example.org/a?b=1&c=%EA%B0%80, 문의는 mailto:kim@hanul.example 로.\n"
                       "javascript:alert(1) file:///etc/passwd ftp://host/x 그대로\n")))
        << shown.toStdString();
    EXPECT_FALSE(shown.contains(longUrl));
    EXPECT_TRUE(shown.endsWith(QStringLiteral("\u2026"))) << shown.toStdString();

    const struct {
        const char* Nth;
        QString Opened;
    } links[] = { { "1", QStringLiteral("https://example.org/a?b=1&c=%EA%B0%80") },
        { "2", QStringLiteral("mailto:kim@hanul.example") }, { "3", longUrl } };
    for (const auto& link : links) {
        SCOPED_TRACE(link.Nth);
        desktop.Opened.clear();
        ClickInPage(*view, QStringLiteral(".row a.url:nth-of-type(%1)").arg(QLatin1String(link.Nth)));
        ASSERT_TRUE(
            testsupport::waitUntil([&] { return !desktop.Opened.empty(); }, std::chrono::seconds(20)));
        EXPECT_EQ(desktop.Opened.front().toString(QUrl::FullyEncoded), link.Opened);
    }
    // The page itself never leaves the talk.
    EXPECT_EQ(page.url().toString(), QStringLiteral("quenza://chat/talk.html"));
    EXPECT_EQ(RowCount(*view), 1);
    view->setChatRoom(nullptr);
}

TEST_F(TalkViewTest, AnEmoticonWhosePictureIsMissingShowsItsPlaceholder)
{
    ASSERT_TRUE(kTalkViewPrepared);
    const QString roomId = QStringLiteral("RM$T100emo");
    TChatRoom& room = owner.AddRoom(roomId, { kLee, kPark });
    Json msg
        = PeerMsg(QStringLiteral("IDE1"), kLee, kMe, QDateTime::currentDateTime(), "EMOTICON", QString());
    msg["emoticon"] = { { "dir", "basic" }, { "name", "gone.png" } };
    ASSERT_TRUE(db->insertTalkMsg(roomId, msg, msSendOK));
    const auto view = MakeView(room);
    ShowWithRows(*view, 1);
    EXPECT_EQ(chattest::Eval(*view->Browser()->Page(),
                  QStringLiteral("document.querySelector('#msgs .row .bubble').textContent"))
                  .toString(),
        QStringLiteral("이모티콘"));
    view->setChatRoom(nullptr);
}

} // namespace
