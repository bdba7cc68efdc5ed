// A user's afternoon through the windows of two running Quenza programs: the
// demo user exports the history of a room and reads the page, changes his
// presence and his profile as his colleague's window shows them, talks with
// her in a new secret room, signs out and quits; she quits with her session
// still on. Every step is checked as a user would see it and saved as a
// screenshot.
#include "tests/day/support/DayFixture.h"

#include "tests/support/TestSupport.h"
#include "ui/roomlist/ChatRoomListModel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <map>
#include <set>

using namespace daytest;

namespace {

constexpr char kLeeCode[] = "13579";
constexpr auto kEnd = std::chrono::seconds(30);

// The one-to-one room of the two, as the demo organisation's history has it.
const char* const kRoomHistory[] = {
    "민수 씨, 오늘 배포 일정 확인하셨어요?",
    "네, 오후 4시로 알고 있습니다.",
    "로그인 화면 수정 건은 포함되나요?",
    "네, 어제 검토 끝나서 같이 나갑니다.",
};

Json Target(const char* aWindow, const char* aName)
{
    return { { "window", aWindow }, { "name", aName } };
}

const Json kMainForm { { "window", "frmMainForm" } };
const Json kChatWindow { { "window", "TfrmChat" } };
const Json kRoomList = Target("frmMainForm", "lvChatRoomList");
const Json kMessageBoxText = Target("QMessageBox", "qt_msgbox_label");

std::string Text(const Json& aReply)
{
    return aReply.value("text", std::string());
}

std::function<bool(const Json&)> TextHolds(const std::string& aPart)
{
    return [aPart](const Json& aReply) { return Text(aReply).find(aPart) != std::string::npos; };
}

// A "rows" reply has a row whose text is aText.
std::function<bool(const Json&)> HasRow(const std::string& aText)
{
    return [aText](const Json& aReply) {
        for (const Json& row : aReply["rows"])
            if (row.value("text", std::string()) == aText)
                return true;
        return false;
    };
}

QRect Rect(const Json& aRect)
{
    return { aRect.value("x", 0), aRect.value("y", 0), aRect.value("w", 0), aRect.value("h", 0) };
}

// The smallest rectangle inside aArea holding every pixel that differs.
QRect ChangedArea(const QImage& aBefore, const QImage& aAfter, const QRect& aArea)
{
    QRect changed;
    const QRect area = aArea & aBefore.rect() & aAfter.rect();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (aBefore.pixel(x, y) != aAfter.pixel(x, y))
                changed |= QRect(x, y, 1, 1);
    return changed;
}

// The share of the lock's solid pixels that a room picture at aAt shows in
// the lock's colours: the secret-room mark as the room list draws it.
double LockShown(const QImage& aWindow, const QPoint& aAt)
{
    constexpr int kPictureSize = 54;
    constexpr int kTolerance = 24;
    QImage lock(kPictureSize, kPictureSize, QImage::Format_ARGB32_Premultiplied);
    lock.fill(Qt::transparent);
    {
        QPainter painter(&lock);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(lock.rect()), QImage(QStringLiteral(QUENZA_SECRET_ROOM_MARK)));
    }
    int solid = 0;
    int shown = 0;
    for (int y = 0; y < kPictureSize; ++y) {
        for (int x = 0; x < kPictureSize; ++x) {
            const QColor mark = lock.pixelColor(x, y);
            if (mark.alpha() != 255)
                continue;
            ++solid;
            const QColor seen = aWindow.pixelColor(aAt + QPoint(x, y));
            shown += std::abs(seen.red() - mark.red()) <= kTolerance
                && std::abs(seen.green() - mark.green()) <= kTolerance
                && std::abs(seen.blue() - mark.blue()) <= kTolerance;
        }
    }
    return solid == 0 ? 0.0 : double(shown) / solid;
}

// The processes below aPid, children first seen in /proc.
std::set<int> Descendants(int aPid)
{
    std::multimap<int, int> children;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const int pid = entry.toInt(&number);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!number || !stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold blanks.
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            children.emplace(fields[1].toInt(), pid);
    }
    std::set<int> found;
    std::vector<int> open { aPid };
    while (!open.empty()) {
        const int parent = open.back();
        open.pop_back();
        for (auto [it, end] = children.equal_range(parent); it != end; ++it)
            if (found.insert(it->second).second)
                open.push_back(it->second);
    }
    return found;
}

// Asks aDone every 200 ms until it holds or aTimeout passes (each ask talks
// to a program or grabs a window, so not faster).
bool Poll(const std::function<bool()>& aDone, std::chrono::milliseconds aTimeout = std::chrono::seconds(20))
{
    const auto deadline = std::chrono::steady_clock::now() + aTimeout;
    while (!aDone()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        QThread::msleep(200);
    }
    return true;
}

// The program a process runs, as the system names it.
QString ProcessName(int aPid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(aPid));
    return comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll()).trimmed() : QString();
}

// Runs and is no zombie.
bool Alive(int aPid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(aPid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2, 1) != "Z";
}

class AfternoonTest : public TDayTest {
protected:
    // Both colleagues signed in: the demo user Kim, and Lee, with whom he
    // shares a one-to-one room with some history.
    void SetUp() override
    {
        TDayTest::SetUp();
        ASSERT_FALSE(HasFailure());
        ASSERT_TRUE(FScratch.isValid());
        const std::string lee = giveCode("T1002", "lee.younghee", "이영희", kLeeCode);
        FKim = &startQuenza(QStringLiteral("kim"));
        FLee = &startQuenza(QStringLiteral("lee"));
        ASSERT_FALSE(HasFailure());
        ASSERT_NO_FATAL_FAILURE(signInWithCode(*FKim, demoLogin()["userid"], kDemoCode));
        ASSERT_NO_FATAL_FAILURE(signInWithCode(*FLee, lee, kLeeCode));
    }

    void click(TQuenza& aQuenza, const Json& aTarget, Json aArguments = Json::object())
    {
        DAY_ASSERT_OK(aQuenza.hook().request("click", aTarget, std::move(aArguments)));
    }

    void openTab(TQuenza& aQuenza, const char* aButton)
    {
        const Json button = Target("frmMainForm", aButton);
        ASSERT_NO_FATAL_FAILURE(click(aQuenza, button));
        DAY_ASSERT_OK(
            aQuenza.hook().waitFor("find", button, [](const Json& aReply) { return aReply["checked"]; }));
    }

    // Picks an item of the popup menu that opens.
    void pick(TQuenza& aQuenza, const std::string& aItem)
    {
        DAY_ASSERT_OK(aQuenza.hook().waitFor("menu", Json::object(), [&](const Json& aReply) {
            for (const Json& item : aReply["items"])
                if (item["text"] == aItem)
                    return true;
            return false;
        }));
        DAY_ASSERT_OK(aQuenza.hook().request("menuTrigger", { { "text", aItem } }));
    }

    // Clears a line edit and types aText into it, as a user selecting all first.
    void retype(TQuenza& aQuenza, const Json& aEdit, const std::string& aText)
    {
        DAY_ASSERT_OK(aQuenza.hook().request("key", aEdit, { { "key", "A" }, { "modifiers", { "ctrl" } } }));
        DAY_ASSERT_OK(aQuenza.hook().request("type", aEdit, { { "text", aText } }));
        DAY_ASSERT_OK(
            aQuenza.hook().waitFor("find", aEdit, [&](const Json& aReply) { return Text(aReply) == aText; }));
    }

    // The message box saying aText: its screenshot, then the button with aButton (Qt's Korean texts).
    void answer(TQuenza& aQuenza, const std::string& aText, const char* aButton, const std::string& aStep)
    {
        DAY_ASSERT_OK(aQuenza.hook().waitFor("find", kMessageBoxText, TextHolds(aText)));
        shot(aQuenza, kMessageBoxText, aStep);
        ASSERT_NO_FATAL_FAILURE(
            click(aQuenza, { { "window", "QMessageBox" }, { "class", "QPushButton" }, { "text", aButton } }));
        ASSERT_TRUE(aQuenza.hook().waitGone(kMessageBoxText));
    }

    // What the window holding aTarget shows now.
    QImage look(TQuenza& aQuenza, const Json& aTarget)
    {
        const QString file = FScratch.filePath(QStringLiteral("look.png"));
        const Json reply = aQuenza.hook().request("grab", aTarget, { { "file", file.toStdString() } });
        EXPECT_TRUE(THookClient::ok(reply)) << reply.dump();
        return QImage(file).convertToFormat(QImage::Format_RGB32);
    }

    // What the window shows once it has stopped changing.
    QImage settledLook(TQuenza& aQuenza, const Json& aTarget)
    {
        QImage last = look(aQuenza, aTarget);
        for (int pass = 0; pass < 50; ++pass) {
            QThread::msleep(300);
            QImage now = look(aQuenza, aTarget);
            if (now == last)
                return now;
            last = std::move(now);
        }
        ADD_FAILURE() << "the window never stopped changing";
        return last;
    }

    // Waits until the open chat window's page shows aText to its reader.
    void expectPage(TQuenza& aQuenza, const std::string& aText)
    {
        EXPECT_TRUE(THookClient::ok(
            aQuenza.hook().waitForPage(kChatWindow, "document.body ? document.body.innerText : ''",
                [&](const Json& aResult) {
                    return aResult.is_string() && aResult.get<std::string>().find(aText) != std::string::npos;
                })))
            << aQuenza.name().toStdString() << "'s page does not show " << aText;
    }

    // Sends aText from the open chat window as the user types it.
    void say(TQuenza& aQuenza, const std::string& aText)
    {
        const Json memo { { "window", "TfrmChat" }, { "class", "TMsgMemo" } };
        DAY_ASSERT_OK(aQuenza.hook().waitFor("find", memo,
            [](const Json& aReply) { return aReply["enabled"] == true && Text(aReply).empty(); }));
        DAY_ASSERT_OK(aQuenza.hook().request("type", memo, { { "text", aText } }));
        DAY_ASSERT_OK(aQuenza.hook().waitFor("find", memo, TextHolds(aText)));
        DAY_ASSERT_OK(aQuenza.hook().request("key", memo, { { "key", "Return" } }));
        expectPage(aQuenza, aText);
    }

    // Quits through the main menu: the program ends with 0 and leaves nothing
    // running, the companion of a session still on included.
    void quit(TQuenza& aQuenza, bool aInSession, const std::string& aStep)
    {
        const Json pid = aQuenza.hook().request("pid");
        DAY_ASSERT_OK(pid);
        const std::set<int> started = Descendants(pid["pid"].get<int>());
        const bool companion = std::any_of(
            started.begin(), started.end(), [](int aChild) { return ProcessName(aChild) == "Ardeno"; });
        EXPECT_EQ(companion, aInSession);
        shot(aQuenza, kMainForm, aStep);
        ASSERT_NO_FATAL_FAILURE(click(aQuenza, Target("frmMainForm", "btnMainMenu")));
        ASSERT_NO_FATAL_FAILURE(pick(aQuenza, "종료"));
        ASSERT_TRUE(aQuenza.waitEnded(kEnd)) << aQuenza.name().toStdString() << " still runs";
        EXPECT_EQ(aQuenza.exitCode(), 0);
        for (const int child : started)
            EXPECT_TRUE(Poll([child] { return !Alive(child); }, kEnd))
                << aQuenza.name().toStdString() << " left process " << child << " running";
    }

    TQuenza* FKim = nullptr;
    TQuenza* FLee = nullptr;
    QTemporaryDir FScratch;
};

TEST_F(AfternoonTest, ExportsPresenceProfileSecretRoomSignOutAndQuit)
{
    TQuenza& kim = *FKim;
    TQuenza& lee = *FLee;

    // Export: the room list's export writes the room's page where its dialog says.
    ASSERT_NO_FATAL_FAILURE(openTab(kim, "btnChatList"));
    DAY_ASSERT_OK(kim.hook().waitFor("rows", kRoomList, HasRow("이영희")));
    DAY_ASSERT_OK(kim.hook().request("contextMenu", kRoomList, { { "text", "이영희" }, { "exact", true } }));
    ASSERT_NO_FATAL_FAILURE(pick(kim, "선택대화방 대화메시지 내보내기"));
    const Json filePath = Target("frmExportRoomMsg", "edtFilePath");
    const Json proposed
        = kim.hook().waitFor("find", filePath, [](const Json& aReply) { return !Text(aReply).empty(); });
    DAY_ASSERT_OK(proposed);
    const QString page = QString::fromStdString(Text(proposed));
    EXPECT_TRUE(page.startsWith(kim.documentsDir())) << page.toStdString();
    EXPECT_TRUE(page.endsWith(QStringLiteral(".html"))) << page.toStdString();
    const Json openAfter = Target("frmExportRoomMsg", "chkOpenAfterComplete");
    // On its box: the check box reaches across the dialog, its text does not.
    ASSERT_NO_FATAL_FAILURE(click(kim, openAfter, { { "x", 8 } }));
    DAY_ASSERT_OK(
        kim.hook().waitFor("find", openAfter, [](const Json& aReply) { return aReply["checked"] == false; }));
    shot(kim, filePath, "afternoon-01-export");
    ASSERT_NO_FATAL_FAILURE(click(kim, Target("frmExportRoomMsg", "btExec")));
    ASSERT_NO_FATAL_FAILURE(answer(kim, "작업을 완료했습니다", "확인", "afternoon-02-export-done"));
    EXPECT_TRUE(kim.hook().waitGone(filePath));
    {
        const std::string html = testsupport::readFile(page);
        ASSERT_FALSE(html.empty()) << "no page at " << page.toStdString();
        size_t at = 0;
        for (const char* line : kRoomHistory) {
            const size_t found = html.find(line, at);
            EXPECT_NE(found, std::string::npos) << "the page lacks, or has out of order: " << line;
            at = found == std::string::npos ? at : found;
        }
        EXPECT_NE(html.find("이영희"), std::string::npos);
        EXPECT_TRUE(QFileInfo(QFileInfo(page).dir(), QFileInfo(page).completeBaseName() + "_files/export.css")
                        .exists());
    }

    // Presence: Kim is away, and Lee's buddy list shows it on his row.
    const Json buddies = Target("frmMainForm", "lvUserList");
    ASSERT_NO_FATAL_FAILURE(openTab(lee, "btnUserList"));
    DAY_ASSERT_OK(lee.hook().waitFor("rows", buddies, [](const Json& aReply) {
        for (const Json& row : aReply["rows"])
            if (Text(row).find("김민수") != std::string::npos)
                return true;
        return false;
    }));
    const Json kimRow = lee.hook().request("row", buddies, { { "text", "김민수" } });
    DAY_ASSERT_OK(kimRow);
    const QImage online = settledLook(lee, kMainForm);
    ASSERT_NO_FATAL_FAILURE(click(kim, Target("frmMainForm", "retUserImg"), { { "button", "right" } }));
    ASSERT_NO_FATAL_FAILURE(pick(kim, "자리비움"));
    QRect changed;
    Poll(
        [&] {
            return !(changed = ChangedArea(online, look(lee, kMainForm), Rect(kimRow["viewport"]))).isEmpty();
        },
        std::chrono::seconds(20));
    ASSERT_FALSE(changed.isEmpty()) << "Lee's list shows no change of Kim's presence";
    EXPECT_TRUE(Rect(kimRow["rect"]).contains(changed))
        << "the list changed outside Kim's row: row " << kimRow["rect"].dump() << ", changed " << changed.x()
        << "," << changed.y() << " " << changed.width() << "x" << changed.height();
    shot(lee, buddies, "afternoon-03-presence-away");

    // Profile: Kim's new name and greeting, in his window and in Lee's.
    const std::string name = "김민수 책임";
    const std::string greeting = "오후에는 외근입니다";
    // Through the main menu's settings, where the program's own hint sends a user.
    ASSERT_NO_FATAL_FAILURE(click(kim, Target("frmMainForm", "btnMainMenu")));
    ASSERT_NO_FATAL_FAILURE(pick(kim, "환경설정"));
    ASSERT_TRUE(kim.hook().waitShown(Target("frmSetting", "edtUserName")));
    ASSERT_NO_FATAL_FAILURE(retype(kim, Target("frmSetting", "edtUserName"), name));
    ASSERT_NO_FATAL_FAILURE(retype(kim, Target("frmSetting", "edtUserNic"), greeting));
    shot(kim, Target("frmSetting", "edtUserName"), "afternoon-04-profile");
    ASSERT_NO_FATAL_FAILURE(click(kim, Target("frmSetting", "btnProfileSave")));
    ASSERT_NO_FATAL_FAILURE(answer(kim, "프로필을 변경하였습니다.", "확인", "afternoon-05-profile-saved"));
    EXPECT_TRUE(kim.hook().waitGone(Target("frmSetting", "edtUserName")));
    DAY_ASSERT_OK(kim.hook().waitFor("find", Target("frmMainForm", "lbUserName"), TextHolds(name)));
    DAY_ASSERT_OK(kim.hook().waitFor("find", Target("frmMainForm", "lbUserNicName"), TextHolds(greeting)));
    // Kim's row in Lee's list: his new name, his greeting below it.
    DAY_ASSERT_OK(lee.hook().waitFor("row", buddies, { { "text", "김민수" } }, [&](const Json& aReply) {
        bool named = false;
        bool greeted = false;
        for (const auto& [role, value] : aReply["roles"].items()) {
            named = named || value == name;
            greeted = greeted || value == greeting;
        }
        return named && greeted;
    }));
    shot(lee, buddies, "afternoon-06-profile-seen");
    ASSERT_NO_FATAL_FAILURE(openTab(lee, "btnChatList"));
    DAY_ASSERT_OK(lee.hook().waitFor("rows", kRoomList, HasRow(name)));

    // A secret room: Kim invites, Lee accepts, both read what the other wrote.
    ASSERT_NO_FATAL_FAILURE(openTab(kim, "btnUserList"));
    DAY_ASSERT_OK(kim.hook().waitFor("rows", buddies, HasRow("이영희")));
    DAY_ASSERT_OK(kim.hook().request("contextMenu", buddies, { { "text", "이영희" }, { "exact", true } }));
    ASSERT_NO_FATAL_FAILURE(pick(kim, "비밀대화방 생성"));
    const Json memo { { "window", "TfrmChat" }, { "class", "TMsgMemo" } };
    DAY_ASSERT_OK(kim.hook().waitFor("find", memo, TextHolds("상대방의 비밀대화 수락을 기다리고 있습니다.")));
    shot(kim, kChatWindow, "afternoon-07-secret-waiting");
    const Json invitation = Target("frmConfirmInviteSecretRoom", "Text1");
    // The invitation names Kim as he calls himself now.
    DAY_ASSERT_OK(
        lee.hook().waitFor("find", invitation, TextHolds(name + "님이 비밀대화방에 초대하였습니다.")));
    shot(lee, invitation, "afternoon-08-secret-invitation");
    ASSERT_NO_FATAL_FAILURE(click(lee, Target("frmConfirmInviteSecretRoom", "btnAccept")));
    ASSERT_TRUE(lee.hook().waitGone(invitation));

    const std::string fromKim = "여기서 하는 이야기는 우리만 봐요";
    const std::string fromLee = "네, 비밀 지킬게요";
    // Once the room key has reached her, Lee's window of the room opens by itself.
    ASSERT_TRUE(lee.hook().waitShown(kChatWindow));
    ASSERT_NO_FATAL_FAILURE(say(kim, fromKim));
    expectPage(lee, fromKim);
    ASSERT_NO_FATAL_FAILURE(say(lee, fromLee));
    expectPage(kim, fromLee);
    shot(kim, kChatWindow, "afternoon-09-secret-kim");
    shot(lee, kChatWindow, "afternoon-10-secret-lee");

    // Kim's room list marks the secret room with the lock; the open room with Lee has none.
    ASSERT_NO_FATAL_FAILURE(openTab(kim, "btnChatList"));
    Json secretRow;
    Json openRow;
    // The rows where the window shows them: read between two equal looks. The
    // list reloads a moment after a message (and may reorder its rows), so
    // rows read before that reload are not where the picture shows them.
    QImage list;
    bool listStill = false;
    for (int attempt = 0; attempt < 10 && !listStill; ++attempt) {
        list = settledLook(kim, kMainForm);
        secretRow = openRow = Json();
        for (int nth = 0; nth < 2; ++nth) {
            const Json row = kim.hook().request(
                "row", kRoomList, { { "text", "이영희" }, { "exact", true }, { "nth", nth } });
            DAY_ASSERT_OK(row);
            const std::string roomId
                = row["roles"].value(std::to_string(int(TChatRoomListModel::RoomIdRole)), std::string());
            (roomId.rfind("SM$", 0) == 0 ? secretRow : openRow) = row;
        }
        listStill = look(kim, kMainForm) == list;
    }
    ASSERT_TRUE(listStill) << "Kim's room list never held still";
    ASSERT_FALSE(secretRow.is_null()) << "Kim's list has no secret room with Lee";
    ASSERT_FALSE(openRow.is_null()) << "Kim's list lost the open room with Lee";
    const QPoint picture(10, 4);
    EXPECT_GT(LockShown(list, Rect(secretRow["rect"]).topLeft() + picture), 0.9);
    EXPECT_LT(LockShown(list, Rect(openRow["rect"]).topLeft() + picture), 0.5);
    shot(kim, kRoomList, "afternoon-11-secret-room-listed");

    // Sign out: the sign-in screen comes back.
    ASSERT_NO_FATAL_FAILURE(click(kim, Target("frmMainForm", "btnMainMenu")));
    ASSERT_NO_FATAL_FAILURE(pick(kim, "로그아웃"));
    ASSERT_NO_FATAL_FAILURE(
        answer(kim, "로그아웃하시면, 인증을 새롭게 받으셔야 합니다.", "예", "afternoon-12-sign-out"));
    ASSERT_TRUE(kim.hook().waitShown(Target("frmMainForm", "edtEMail"), std::chrono::seconds(30)));
    EXPECT_FALSE(kim.hook().waitShown(Target("frmMainForm", "fmMain"), std::chrono::milliseconds(500)));
    shot(kim, kMainForm, "afternoon-13-signed-out");

    // Quit: Kim from the sign-in screen, Lee in the middle of her session.
    ASSERT_NO_FATAL_FAILURE(quit(kim, false, "afternoon-14-quit-signed-out"));
    ASSERT_NO_FATAL_FAILURE(quit(lee, true, "afternoon-15-quit-in-session"));
}

} // namespace
