// Two clients, each with its chat window open on one room: the in-process
// user's window and another user's window in a program of its own
// (quenza_peer_window), both with the real page. What one window sends shows in
// the other's page, and what the other reads or opens comes back.
#include "ChatSessionTest.h"
#include "ui/chat/MsgInput.h"

#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTest>
#include <QWebEngineView>

namespace {

using chattest::ChatSessionTest;
using namespace e2e;
using Json = nlohmann::ordered_json;

class TwoClientWindowTest : public ChatSessionTest {
protected:
    // The other user's program with windows, signed in and synced.
    PeerClient& StartWindowPeer(const TUser& aUser)
    {
        peers.push_back(std::make_unique<PeerClient>(server,
            PeerAccount { aUser.Email, kPassword, std::string("DEVICE-") + aUser.TalkId + "-window" },
            std::string(aUser.Email) + "/window", QStringLiteral(QUENZA_PEER_WINDOW_PROGRAM)));
        EXPECT_TRUE(peers.back()->start());
        return *peers.back();
    }
    // Opens the room's window in the peer once the room has reached it.
    static void OpenPeerWindow(PeerClient& aPeer, const std::string& aRoom)
    {
        ASSERT_TRUE(aPeer.waitEvent(Named("message", "room", aRoom)));
        aPeer.command("openChatWindow", { { "room", aRoom } });
    }
    // Waits until the peer's page has a row that satisfies aDone; that row.
    static Json WaitPeerRow(
        PeerClient& aPeer, const std::string& aRoom, const std::function<bool(const Json&)>& aDone)
    {
        Json found;
        aPeer.waitState("pageRows", { { "room", aRoom } }, [&](const Json& aReply) {
            for (const Json& row : aReply.value("rows", Json::array()))
                if (aDone(row)) {
                    found = row;
                    return true;
                }
            return false;
        });
        return found;
    }
    static void Type(TfrmChat& aForm, const QString& aText)
    {
        TFrmMsgInput& input = *ViewOf(aForm).MsgInput();
        input.Memo()->setPlainText(aText);
        QTest::keyClick(input.Memo(), Qt::Key_Return);
    }
    // The read count the page shows on the row of a message.
    static int ReadCount(TfrmChat& aForm, const QString& aMsgId)
    {
        return chattest::Eval(PageOf(aForm),
            QStringLiteral("Number(document.querySelector('#msgs .row[data-msgid=\"%1\"]').dataset.readcnt)")
                .arg(aMsgId))
            .toInt();
    }
    // Drags a file onto the middle of aOn and drops it there, delivered as the
    // window system does: to the widget under the mouse that takes drops.
    static void DropFile(QWidget& aWindow, QWidget& aOn, const QString& aPath)
    {
        const QPoint at = aWindow.mapFromGlobal(aOn.mapToGlobal(aOn.rect().center()));
        QWidget* target = aWindow.childAt(at);
        while (target && !target->acceptDrops() && !target->isWindow())
            target = target->parentWidget();
        ASSERT_TRUE(target && target->acceptDrops());
        QMimeData mime;
        mime.setUrls({ QUrl::fromLocalFile(aPath) });
        const QPoint local = target->mapFrom(&aWindow, at);
        QDragEnterEvent enter(local, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(local), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &drop);
        EXPECT_TRUE(drop.isAccepted());
    }
    static QString LastRowId(TfrmChat& aForm)
    {
        return chattest::Eval(
            PageOf(aForm), QStringLiteral("document.querySelector('#msgs .row:last-child').dataset.msgid"))
            .toString();
    }
};

TEST_F(TwoClientWindowTest, TextTypedInOneWindowShowsInTheOtherAndItsReadCountFallsWhenRead)
{
    PeerClient& lee = StartWindowPeer(kLee);
    TfrmChat& form = OpenWindow({ kLee, kPark });
    const std::string room = form.TagRoomID().toStdString();
    Type(form, QStringLiteral("첫 인사입니다"));
    OpenPeerWindow(lee, room);
    EXPECT_FALSE(
        WaitPeerRow(lee, room, [](const Json& r) { return r["text"] == "첫 인사입니다"; }).is_null());

    // Sent while the other window is open: it arrives in the open page.
    Type(form, QStringLiteral("창이 열린 뒤에 보냅니다"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return Rows(form).size() == 2; }));
    const QString id = LastRowId(form);
    const Json row
        = WaitPeerRow(lee, room, [](const Json& r) { return r["text"] == "창이 열린 뒤에 보냅니다"; });
    EXPECT_EQ(row.value("msgid", ""), id.toStdString());
    EXPECT_EQ(row.value("type", ""), "TEXT");

    // Two readers besides the sender; the open window has read it, the third member not.
    EXPECT_TRUE(testsupport::waitUntil([&] { return ReadCount(form, id) == 1; }, std::chrono::seconds(20)))
        << ReadCount(form, id);
}

TEST_F(TwoClientWindowTest, AFileDroppedOnOnePageIsOpenedFromTheOtherPage)
{
    PeerClient& lee = StartWindowPeer(kLee);
    TfrmChat& form = OpenWindow({ kLee, kPark });
    const std::string room = form.TagRoomID().toStdString();
    const QString path = home.path() + QStringLiteral("/회의록.txt");
    QByteArray bytes;
    for (int i = 0; i < 3000; ++i)
        bytes += QByteArray::number(i) + ' ';
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // The file dropped on the page, as the window system delivers it.
    DropFile(form, *form.findChild<QWebEngineView*>(), path);
    // One row, the file's: its name, then its size.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        const QStringList rows = Rows(form);
        return rows.size() == 1 && rows[0].startsWith(QStringLiteral("BIN:회의록.txt"));
    })) << Rows(form).join(u'|').toStdString();
    const std::string id = LastRowId(form).toStdString();

    OpenPeerWindow(lee, room);
    EXPECT_FALSE(WaitPeerRow(lee, room, [&](const Json& r) { return r["msgid"] == id; }).is_null());
    const size_t mark = lee.eventMark();
    lee.command("clickFileLink", { { "room", room }, { "msgId", id } });
    const auto opened = lee.waitEvent(Named("opened"), PeerClient::kDefaultTimeout, mark);
    ASSERT_TRUE(opened);
    QFile received(QString::fromStdString(opened->value("path", "")));
    ASSERT_TRUE(received.open(QIODevice::ReadOnly)) << opened->dump();
    EXPECT_EQ(received.readAll(), bytes);
}

} // namespace
