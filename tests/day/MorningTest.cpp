// A user's morning through the windows of two running Quenza programs: sign
// in with the e-mailed code, find a colleague in the organisation chart, talk
// in a room (Korean text, an emoticon, a file), get the colleague's reply as
// a desktop notice, open the room from it and read it.
#include "tests/day/support/DayFixture.h"

#include "tests/support/TestSupport.h"
#include "ui/roomlist/ChatRoomListModel.h"

#include <QDir>
#include <QFile>

#include <string>

using namespace daytest;

namespace {

const Json kMainForm { { "window", "frmMainForm" } };
const Json kChatForm { { "window", "TfrmChat" } };
const Json kChatPage { { "window", "TfrmChat" }, { "class", "QWebEngineView" } };
const Json kChatInput { { "window", "TfrmChat" }, { "class", "TMsgMemo" } };
const Json kUnreadBadge { { "window", "frmMainForm" }, { "name", "lbMsgTotalBadge" } };
const Json kRoomList { { "window", "frmMainForm" }, { "name", "lvChatRoomList" } };

// The colleague of the demo user who talks back.
const char* const kColleagueTalkId = "T1002";
const char* const kColleagueMailName = "lee.younghee";
const char* const kColleagueName = "이영희";
const char* const kColleagueCode = "13579";

// A one-pixel PNG: the picture of the emoticon the server offers.
const char* const kEmoticonPng
    = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
const char* const kEmoticonName = "smile";

// The page's rows as the user reads them: each row's text, the read count last.
const char* const kRowTexts
    = "Array.from(document.querySelectorAll('#msgs .row')).map(r => "
      "[r.classList.contains('emoticonrow') ? 'emoticon' : "
      "(r.querySelector('.file') || r.querySelector('.bubble') || r).textContent.trim(), "
      "(r.querySelector('.readcnt') || {}).textContent || ''])";

// The text of the last row showing aText, and its read count; empty when none does.
std::pair<std::string, std::string> RowShowing(const Json& aRows, const std::string& aText)
{
    std::pair<std::string, std::string> found;
    if (!aRows.is_array())
        return found;
    for (const Json& row : aRows)
        if (row.is_array() && row.size() == 2 && row[0].get<std::string>().find(aText) != std::string::npos)
            found = { row[0].get<std::string>(), row[1].get<std::string>() };
    return found;
}

bool Shows(const Json& aRows, const std::string& aText)
{
    return !RowShowing(aRows, aText).first.empty();
}

// The notice the service shows last whose body holds aText.
QJsonObject NoticeWith(const QJsonArray& aNotices, const QString& aText)
{
    QJsonObject found;
    for (const QJsonValue notice : aNotices)
        if (notice[QStringLiteral("body")].toString().contains(aText))
            found = notice.toObject();
    return found;
}

// What a room's row shows in one of the list's roles (as the "row" op reads them).
std::string RowRole(const Json& aRow, TChatRoomListModel::TRole aRole)
{
    return aRow["roles"].value(std::to_string(int(aRole)), std::string());
}

// The unread count on the room list's tab as the user reads it: none while hidden.
int UnreadBadge(THookClient& aHook)
{
    const Json badge = aHook.request("find", kUnreadBadge, Json::object());
    return THookClient::ok(badge) ? std::stoi(badge["text"].get<std::string>()) : 0;
}

// The first part of the OpenGL driver stack mapped into a process, if any.
std::string OpenGlStackIn(qint64 aPid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(aPid));
    if (!maps.open(QIODevice::ReadOnly))
        return "no maps";
    const QByteArray mapped = maps.readAll();
    for (const char* part : { "_dri.so", "libLLVM" })
        if (mapped.contains(part))
            return part;
    return "";
}

class MorningTest : public TDayTest { };

TEST_F(MorningTest, SignsInWithTheEmailedCodeAndSeesTheMainScreen)
{
    TQuenza& kim = startQuenza(QStringLiteral("kim"));
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(kim.hook().waitShown({ { "name", "edtEMail" } })) << "no sign-in screen";
    shot(kim, kMainForm, "01-sign-in");
    // No web page exists yet, so neither does the OpenGL context the web engine
    // shares: its driver (with Mesa: libLLVM and the driver's threads) is not loaded.
    EXPECT_EQ(OpenGlStackIn(kim.pid()), "") << "loaded at the sign-in screen";
    ASSERT_NO_FATAL_FAILURE(signInWithCode(kim, demoLogin()["userid"], kDemoCode));
    DAY_ASSERT_OK(kim.hook().waitFor("find", { { "name", "lbUserName" } }, [](const Json& aReply) {
        return aReply["text"].get<std::string>().find("김민수") != std::string::npos;
    }));
    shot(kim, kMainForm, "02-main-screen");
}

TEST_F(MorningTest, TalksWithAColleagueFoundInTheChartAndReadsTheReplyFromItsNotice)
{
    server().call("/emoticon/set",
        { { "list",
            Json::array({ { { "dir", "basic" }, { "name", kEmoticonName }, { "desc", "웃음" },
                { "dataB64", kEmoticonPng } } }) } });
    const std::string colleague
        = giveCode(kColleagueTalkId, kColleagueMailName, kColleagueName, kColleagueCode);
    TQuenza& kim = startQuenza(QStringLiteral("kim"));
    TQuenza& lee = startQuenza(QStringLiteral("lee"));
    ASSERT_FALSE(HasFailure());
    THookClient& k = kim.hook();
    THookClient& l = lee.hook();
    ASSERT_NO_FATAL_FAILURE(signInWithCode(kim, demoLogin()["userid"], kDemoCode));
    ASSERT_NO_FATAL_FAILURE(signInWithCode(lee, colleague, kColleagueCode));
    shot(lee, kMainForm, "morning-01-colleague-signed-in");

    // The colleague opens their room with the demo user from the room list.
    DAY_ASSERT_OK(l.request("click", { { "name", "btnChatList" } }, Json::object()));
    DAY_ASSERT_OK(l.waitFor("rows", kRoomList, [](const Json& aReply) {
        for (const Json& row : aReply["rows"])
            if (row["text"] == "김민수")
                return true;
        return false;
    }));
    // Exactly: the group rooms' titles name the demo user too.
    DAY_ASSERT_OK(
        l.request("activateRow", kRoomList, { { "text", "김민수" }, { "exact", true }, { "double", true } }));
    ASSERT_TRUE(l.waitShown(kChatPage)) << "the colleague's room did not open";
    DAY_ASSERT_OK(
        l.waitForPage(kChatPage, kRowTexts, [](const Json& aRows) { return Shows(aRows, "배포"); }));

    // The demo user finds the colleague in the organisation chart and opens their room.
    DAY_ASSERT_OK(k.request("click", { { "name", "btnOrganizationChart" } }, Json::object()));
    DAY_ASSERT_OK(k.request("type", { { "name", "edtSearch" } }, { { "text", kColleagueName } }));
    const Json chart { { "name", "tvOrgChart" } };
    DAY_ASSERT_OK(k.waitFor("rows", chart, [](const Json& aReply) {
        for (const Json& row : aReply["rows"])
            if (row["text"].get<std::string>().find(kColleagueName) != std::string::npos)
                return true;
        return false;
    }));
    shot(kim, kMainForm, "morning-02-chart");
    DAY_ASSERT_OK(k.request("activateRow", chart, { { "text", kColleagueName }, { "double", true } }));
    ASSERT_TRUE(k.waitShown(kChatPage)) << "no room opened from the chart";
    DAY_ASSERT_OK(
        k.waitForPage(kChatPage, kRowTexts, [](const Json& aRows) { return Shows(aRows, "배포"); }));
    shot(kim, kChatForm, "morning-03-room");
    // The page draws through the software renderer: still no OpenGL driver.
    EXPECT_EQ(OpenGlStackIn(kim.pid()), "") << "loaded with a chat window open";
    // Nor does the terminal tell of a missing OpenGL, as if something had failed.
    for (const char* probe :
        { "Cannot create platform OpenGL context", "No suitable graphics backend found" })
        EXPECT_FALSE(kim.stderrText().contains(QLatin1String(probe))) << kim.stderrText().toStdString();

    // Korean text, typed and sent with Enter.
    const std::string greeting = "영희 씨, 안녕하세요! 회의 자료 보내 드릴게요.";
    DAY_ASSERT_OK(k.request("type", kChatInput, { { "text", greeting } }));
    DAY_ASSERT_OK(
        k.waitFor("find", kChatInput, [&](const Json& aReply) { return aReply["text"] == greeting; }));
    DAY_ASSERT_OK(k.request("key", kChatInput, { { "key", "Return" } }));
    DAY_ASSERT_OK(
        k.waitForPage(kChatPage, kRowTexts, [&](const Json& aRows) { return Shows(aRows, greeting); }));
    DAY_ASSERT_OK(k.waitFor("find", kChatInput, [](const Json& aReply) { return aReply["text"] == ""; }));

    // An emoticon from the picker.
    DAY_ASSERT_OK(k.request("click", { { "name", "btEmoticon" } }, Json::object()));
    const Json picture { { "window", "popEmoticon" }, { "name", kEmoticonName } };
    ASSERT_TRUE(k.waitShown(picture)) << "the picker does not offer the server's emoticon";
    // A click previews the emoticon on the page, a double click sends it.
    DAY_ASSERT_OK(k.request("click", picture, { { "double", true } }));
    DAY_ASSERT_OK(
        k.waitForPage(kChatPage, kRowTexts, [](const Json& aRows) { return Shows(aRows, "emoticon"); }));

    // A file with a Korean name, dropped onto the input.
    const QString file = QDir(kim.documentsDir()).filePath(QStringLiteral("회의 자료.txt"));
    ASSERT_TRUE(testsupport::writeFile(file, "3층 대회의실, 오전 10시\n"));
    DAY_ASSERT_OK(k.request("drop", kChatInput, { { "files", { file.toStdString() } } }));
    DAY_ASSERT_OK(
        k.waitForPage(kChatPage, kRowTexts, [](const Json& aRows) { return Shows(aRows, "회의 자료.txt"); }));
    shot(kim, kChatForm, "morning-04-sent");

    // The colleague's open room shows all of it.
    DAY_ASSERT_OK(l.waitForPage(kChatPage, kRowTexts, [&](const Json& aRows) {
        return Shows(aRows, greeting) && Shows(aRows, "회의 자료.txt") && Shows(aRows, "emoticon");
    }));
    shot(lee, kChatForm, "morning-05-received");

    // The demo user closes the room; the colleague replies.
    DAY_ASSERT_OK(
        k.request("click", { { "window", "TfrmChat" }, { "name", "btnFormClose" } }, Json::object()));
    ASSERT_TRUE(k.waitGone(kChatForm)) << "the room did not close";
    const int unreadBefore = UnreadBadge(k);
    const std::string reply = "네, 잘 받았습니다. 감사합니다!";
    DAY_ASSERT_OK(l.request("type", kChatInput, { { "text", reply } }));
    DAY_ASSERT_OK(l.waitFor("find", kChatInput, [&](const Json& aReply) { return aReply["text"] == reply; }));
    DAY_ASSERT_OK(l.request("click", { { "window", "TfrmChat" }, { "text", "전송" } }, Json::object()));
    DAY_ASSERT_OK(l.waitForPage(kChatPage, kRowTexts, [&](const Json& aRows) {
        return RowShowing(aRows, reply).second == "1"; // not read yet
    }));
    shot(lee, kChatForm, "morning-06-replied");

    // The demo user sees the reply and its count on the room's row and on the tab, and gets a notice.
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return UnreadBadge(k) == unreadBefore + 1; }, std::chrono::seconds(20)))
        << "the tab shows " << UnreadBadge(k) << " unread, " << unreadBefore << " before the reply";
    DAY_ASSERT_OK(k.request("click", { { "name", "btnChatList" } }, Json::object()));
    const Json colleagueRoom { { "text", kColleagueName }, { "exact", true } };
    DAY_ASSERT_OK(k.waitFor("row", kRoomList, colleagueRoom, [&](const Json& aRow) {
        return RowRole(aRow, TChatRoomListModel::TextBottomRole) == reply
            && RowRole(aRow, TChatRoomListModel::TextRightBottomRole) == "1";
    }));
    QJsonObject notice;
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return !(notice = NoticeWith(notices(), QString::fromStdString(reply))).isEmpty(); },
        std::chrono::seconds(20)))
        << "no notice of the reply";
    EXPECT_EQ(notice[QStringLiteral("summary")].toString(), QString::fromUtf8(kColleagueName));
    EXPECT_EQ(notice[QStringLiteral("body")].toString(), QString::fromStdString(reply));
    shot(kim, kMainForm, "morning-07-notified");

    // A click on the notice opens the room at the reply, which marks it read on both sides.
    ASSERT_TRUE(clickNotice(uint(notice[QStringLiteral("id")].toInt())));
    ASSERT_TRUE(k.waitShown(kChatPage)) << "the notice did not open the room";
    DAY_ASSERT_OK(
        k.waitForPage(kChatPage, kRowTexts, [&](const Json& aRows) { return Shows(aRows, reply); }));
    shot(kim, kChatForm, "morning-08-opened-from-notice");
    EXPECT_TRUE(
        testsupport::waitUntil([&] { return UnreadBadge(k) == unreadBefore; }, std::chrono::seconds(20)))
        << "the tab shows " << UnreadBadge(k) << " unread, " << unreadBefore << " before the reply";
    DAY_ASSERT_OK(k.waitFor("row", kRoomList, colleagueRoom,
        [](const Json& aRow) { return RowRole(aRow, TChatRoomListModel::TextRightBottomRole).empty(); }));
    shot(kim, kMainForm, "morning-09-read-on-the-list");
    DAY_ASSERT_OK(l.waitForPage(kChatPage, kRowTexts,
        [&](const Json& aRows) { return Shows(aRows, reply) && RowShowing(aRows, reply).second.empty(); }));
    shot(lee, kChatForm, "morning-10-read-by-the-colleague");
}

} // namespace
