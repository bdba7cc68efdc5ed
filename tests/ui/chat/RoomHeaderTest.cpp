// The header of a chat window over a signed-in session: under the room's
// title, the time of its latest message, or "생성됨" while it has none.
#include "ChatSessionTest.h"
#include "core/store/DbMgr.h"
#include "foundation/base/PelkoDateUtil.h"
#include "ui/chat/MsgInput.h"

#include <QLabel>
#include <QTest>

#include <algorithm>

namespace {

using chattest::ChatSessionTest;
using chattest::PageOf;
using chattest::TypeAndSend;
using chattest::ViewOf;
using namespace e2e;

class RoomHeaderTest : public ChatSessionTest {
protected:
    static QString HeaderTime(TfrmChat& aForm)
    {
        const auto* label = ViewOf(aForm).findChild<QLabel*>(QStringLiteral("lbRoomcomment"));
        return label ? label->text() : QString();
    }
    // Every stored message of the room has reached the server.
    bool AllSent(const QString& aRoomId) const
    {
        TKeyedMsgList list;
        bool more = false;
        mgr->DBMgr()->getMsgListLimit(aRoomId, 20, list, more);
        return !list.empty() && std::all_of(list.begin(), list.end(), [](const TKeyedMsg& aEntry) {
            return aEntry.Msg.value("msgstate", -1) == int(msSendOK);
        });
    }
};

TEST_F(RoomHeaderTest, ANewGroupRoomsHeaderFollowsItsLatestMessageSentOrReceived)
{
    TfrmChat& form = OpenWindow({ kLee, kPark });
    const QString roomId = form.TagRoomID();
    EXPECT_EQ(HeaderTime(form), QStringLiteral("생성됨"));

    // The user writes first: the header shows when, to the second.
    const QDateTime before = QDateTime::currentDateTime();
    TypeAndSend(form, QStringLiteral("첫 인사입니다"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return HeaderTime(form) != QStringLiteral("생성됨"); }))
        << "the header still says the room was just made";
    const QDateTime shown = QDateTime::fromString(HeaderTime(form), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    ASSERT_TRUE(shown.isValid()) << HeaderTime(form).toStdString();
    EXPECT_GE(shown, before.addMSecs(-before.time().msec()));
    EXPECT_LE(shown, QDateTime::currentDateTime());

    // A member writes, the clock of the server an hour ahead: the header takes that message's time.
    ASSERT_TRUE(testsupport::waitUntil([&] { return AllSent(roomId); }));
    server.call("/config/set", { { "msgDateShiftSec", 3600 } });
    const Json reply = server.call("/msg/inject",
        { { "msg",
            { { "mcmd", "imsg" }, { "scmd", "wr" }, { "id", "IDT200HEADER" }, { "from", TalkUserId(kLee) },
                { "fromn", kLee.Name }, { "to", TalkUserId(kKim) + ";" + TalkUserId(kPark) },
                { "ton", std::string(kKim.Name) + ";" + kPark.Name }, { "stid", "LEE-STID" }, { "ver", 2 },
                { "rcnt", 2 }, { "type", "TEXT" }, { "body", "반갑습니다" },
                { "rmid", roomId.toStdString() } } } });
    const QString received = TPelkoDateUtil::DatetimeToStr(
        TPelkoDateUtil::FullStrToDateTime(QString::fromStdString(reply["date"].get<std::string>())));
    EXPECT_TRUE(
        testsupport::waitUntil([&] { return HeaderTime(form) == received; }, std::chrono::seconds(20)))
        << HeaderTime(form).toStdString() << " is not " << received.toStdString();
}

} // namespace
