// The export dialogs on a demo session: all rooms into a folder, a stop,
// closing a dialog while its export runs, and one room into a file.
#include "core/room/ChatRoom.h"
#include "core/room/ChatRoomMgr.h"
#include "core/store/DbMgr.h"
#include "foundation/client/ClientLib.h"
#include "tests/foundation/client/QtPrinters.h"
#include "tests/ui/UiTestSupport.h"
#include "tests/ui/roomlist/DemoSession.h"
#include "ui/main/SessionServices.h"
#include "ui/roomlist/ExportDialogs.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <thread>

namespace {

using testsupport::waitUntil;
using Json = nlohmann::ordered_json;

class ExportDialogTest : public uitest::DemoSession {
protected:
    template <typename D> std::unique_ptr<D> Make()
    {
        auto dialog = std::make_unique<D>();
        dialog->setServices(ExportServicesOf(*mgr));
        dialog->setPrompt(&prompt);
        dialog->setDesktop(&desktop);
        dialog->show();
        return dialog;
    }
    // The one-room dialog of a room row, shown.
    std::unique_ptr<TfrmExportRoomMsg> OneRoom(const TChatRoomInfo& aRoom)
    {
        auto dialog = std::make_unique<TfrmExportRoomMsg>();
        dialog->setServices(ExportServicesOf(*mgr));
        dialog->setPrompt(&prompt);
        dialog->setDesktop(&desktop);
        dialog->setChatRoomInfo(aRoom);
        dialog->show();
        return dialog;
    }
    // A new secret room with its key and aText sent by the user; the room's id.
    QString SecretRoomWith(const QString& aText, TChatRoom::TOptJson& aSent)
    {
        TSimpleUserList members { TSimpleUser(QStringLiteral("T1002#lee.younghee@hanul.example"), "이영희") };
        TChatRoom& room = mgr->ChatRoomMgr()->addChatRoom(QString(), &members, true, true);
        room.setSecretKey(QStringLiteral("Ab3-dE_fGh1jKlMn"));
        room.trySendMsg(aText, aSent, false, QString());
        return room.RoomId();
    }
    // aBody from 이영희 to the user in the room aRoomId, synced into the store.
    void MessageIn(const QString& aRoomId, const QString& aBody)
    {
        static int sent = 0;
        const Json reply = server.call("/msg/inject",
            { { "msg",
                { { "mcmd", "imsg" }, { "scmd", "wr" }, { "id", "EXPORT." + std::to_string(++sent) },
                    { "from", "T1002#lee.younghee@hanul.example" }, { "fromn", "이영희" },
                    { "to", "T1001#kim.minsu@hanul.example" }, { "ton", "김민수" }, { "stid", "PEER-STID" },
                    { "ver", 2 }, { "rcnt", 1 }, { "type", "TEXT" }, { "body", aBody.toStdString() },
                    { "rmid", aRoomId.toStdString() } } } });
        const qint64 seq = reply["seq"]["T1001"].get<qint64>();
        ASSERT_TRUE(waitUntil([&] { return mgr->LastSyncPrivSeq() >= seq; }, kSyncTimeout));
        ASSERT_TRUE(mgr->DBMgr()->getChatRoomInfoWithRoomID(aRoomId).has_value());
    }
    // The pages the rows of the index link, as file names in the export folder.
    QStringList IndexLinks() const
    {
        QStringList links;
        static const QRegularExpression link(QStringLiteral("<a target=\"room\" href=\"\\./([^\"]*)\">"));
        const QString index = QString::fromStdString(testsupport::readFile(target.filePath("index.html")));
        for (const QRegularExpressionMatch& m : link.globalMatch(index))
            links << QUrl::fromPercentEncoding(m.captured(1).toUtf8());
        return links;
    }
    static bool Closed(const QDialog& aDialog) { return !aDialog.isVisible(); }
    QStringList Pages() const
    {
        return QDir(target.path()).entryList({ QStringLiteral("*.html") }, QDir::Files, QDir::Name);
    }

    uitest::TScriptedPrompt prompt;
    uitest::TFakeDesktop desktop;
    QTemporaryDir target;
};

TEST_F(ExportDialogTest, AllRoomsBecomeAnIndexAndOnePagePerRoom)
{
    auto dialog = Make<TFrmExportAllRoomMsg>();
    EXPECT_EQ(dialog->edtTarget->text(), mgr->DefaultExportDir());
    dialog->edtTarget->setText(target.path());
    dialog->btExec->click();
    EXPECT_FALSE(dialog->btExec->isEnabled());
    EXPECT_TRUE(dialog->btCancel->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return Closed(*dialog); }, kSyncTimeout));

    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(Pages(),
        QStringList({ "RM-T100520261201093000000.html", "RM-T100620261203120000000.html",
            "han.jimin@hanul.example.html", "index.html", "lee.younghee@hanul.example.html",
            "park.jisung@hanul.example.html" }));
    EXPECT_EQ(dialog->progTotal->value(), 100);
    EXPECT_EQ(dialog->progCurrent->value(), 100);
    ASSERT_EQ(desktop.Opened.size(), 1u);
    EXPECT_EQ(desktop.Opened[0].toLocalFile(), target.path() + QStringLiteral("/index.html"));
    EXPECT_TRUE(prompt.Texts.isEmpty());
}

// Rooms a colleague can make: ids that differ only by characters a file name
// cannot carry, an id longer than a file name may be, one that names no file.
// Each room gets a page of its own, and each row of the index links it.
TEST_F(ExportDialogTest, EveryRoomGetsAPageOfItsOwnThatItsRowLinks)
{
    const QString twin = QStringLiteral("RM$TWIN");
    const QStringList rooms { twin, twin + QChar(0x07), twin + QChar(0x202E),
        QStringLiteral("RM$") + QString(297, QChar(0xAC00)), QStringLiteral("RM$X/..") };
    for (qsizetype i = 0; i < rooms.size(); ++i)
        ASSERT_NO_FATAL_FAILURE(MessageIn(rooms[i], QStringLiteral("방 %1의 이야기").arg(i)));

    auto dialog = Make<TFrmExportAllRoomMsg>();
    dialog->edtTarget->setText(target.path());
    dialog->btExec->click();
    ASSERT_TRUE(waitUntil([&] { return Closed(*dialog); }, kSyncTimeout));
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_TRUE(prompt.Texts.isEmpty()) << prompt.Last().toStdString();
    EXPECT_EQ(desktop.Opened.size(), 1u);

    QStringList links = IndexLinks();
    EXPECT_EQ(links.size(), 5 + rooms.size());
    EXPECT_EQ(links.removeDuplicates(), 0);
    for (const QString& link : links) {
        EXPECT_TRUE(QFileInfo(target.filePath(link)).isFile()) << link.toStdString();
        EXPECT_LE(link.toUtf8().size(), 255) << link.toStdString();
    }
    for (qsizetype i = 0; i < rooms.size(); ++i) {
        const std::string story = QStringLiteral("방 %1의 이야기").arg(i).toStdString();
        const auto tells = [&](const QString& aLink) {
            return testsupport::readFile(target.filePath(aLink)).find(story) != std::string::npos;
        };
        EXPECT_EQ(std::count_if(links.begin(), links.end(), tells), 1) << story;
    }
}

TEST_F(ExportDialogTest, TargetsThatAreRefused)
{
    auto dialog = Make<TFrmExportAllRoomMsg>();
    for (const auto& [path, text] :
        std::vector<std::pair<QString, QString>> { { "  ", "저장할 폴더를 선택해주세요" },
            { target.path() + "/none", "저장할 경로가 존재하지 않습니다!" } }) {
        dialog->edtTarget->setText(path);
        dialog->btExec->click();
        EXPECT_EQ(prompt.Last(), text);
        EXPECT_FALSE(dialog->Running());
        EXPECT_TRUE(dialog->btExec->isEnabled());
    }
}

TEST_F(ExportDialogTest, AStopClosesSilentlyAndKeepsTheIndex)
{
    auto dialog = Make<TFrmExportAllRoomMsg>();
    dialog->edtTarget->setText(target.path());
    // The worker waits for the store while the stop is given.
    mgr->DBMgr()->SqlLockAcquire();
    dialog->btExec->click();
    dialog->btCancel->click();
    mgr->DBMgr()->SqlLockRelease();
    ASSERT_TRUE(waitUntil([&] { return Closed(*dialog); }, kSyncTimeout));

    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_TRUE(prompt.Texts.isEmpty());
    EXPECT_TRUE(desktop.Opened.empty());
    EXPECT_TRUE(QFile::exists(target.path() + QStringLiteral("/index.html")));
    EXPECT_LT(Pages().size(), 6);
}

TEST_F(ExportDialogTest, ClosingDuringAnExportStopsItAndTheNextOneRuns)
{
    auto dialog = Make<TFrmExportAllRoomMsg>();
    dialog->edtTarget->setText(target.path());
    mgr->DBMgr()->SqlLockAcquire();
    dialog->btExec->click();
    ASSERT_TRUE(dialog->Running());
    mgr->DBMgr()->SqlLockRelease();
    dialog.reset();
    // Reports of the freed dialog's worker, if any were on their way, go nowhere.
    QCoreApplication::processEvents();

    auto next = Make<TFrmExportAllRoomMsg>();
    next->edtTarget->setText(target.path());
    next->chkOpenAfterComplete->setChecked(false);
    next->btExec->click();
    ASSERT_TRUE(waitUntil([&] { return Closed(*next); }, kSyncTimeout));
    EXPECT_EQ(next->result(), QDialog::Accepted);
    EXPECT_EQ(prompt.Last(), QStringLiteral("작업을 완료했습니다"));
    EXPECT_EQ(Pages().size(), 6);
}

TEST_F(ExportDialogTest, OneRoomIntoAnHtmlFile)
{
    const QString room = QStringLiteral("RM$T100520261201093000000");
    struct Case {
        QString typed;
        QString saved;
    };
    for (const Case& c :
        { Case { "a.txt", "a.html" }, Case { "b", "b.html" }, Case { "c.HTML", "c.HTML" } }) {
        SCOPED_TRACE(c.typed.toStdString());
        auto dialog = OneRoom(*mgr->DBMgr()->getChatRoomInfoWithRoomID(room));
        EXPECT_EQ(dialog->edtTarget->text(), mgr->DefaultExportDir() + "/RM-T100520261201093000000.html");
        dialog->chkOpenAfterComplete->setChecked(false);
        dialog->edtTarget->setText(target.path() + "/" + c.typed + " ");
        dialog->btExec->click();
        EXPECT_EQ(dialog->edtTarget->text(), target.path() + "/" + c.saved);
        ASSERT_TRUE(waitUntil([&] { return Closed(*dialog); }, kSyncTimeout));
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_EQ(prompt.Last(), QStringLiteral("작업을 완료했습니다"));
        EXPECT_EQ(dialog->progCurrent->value(), 100);
        const std::string page = testsupport::readFile(target.path() + "/" + c.saved);
        EXPECT_NE(page.find("좋습니다. 모두 수고 많으세요."), std::string::npos);
    }
}

// The store keeps a secret room's key encrypted: the pages hold the room's
// text in clear, both from the one-room dialog and from the all-rooms one.
TEST_F(ExportDialogTest, ASecretRoomIsWrittenInClear)
{
    const QString text = QStringLiteral("비밀대화방의 한국어 메시지입니다");
    TChatRoom::TOptJson sent;
    const QString roomId = SecretRoomWith(text, sent);
    ASSERT_TRUE(sent.has_value());
    const auto info = mgr->DBMgr()->getChatRoomInfoWithRoomID(roomId);
    ASSERT_TRUE(info);
    const QString pageName = QString(roomId).replace(u'$', u'-') + QStringLiteral(".html");

    auto one = OneRoom(*info);
    one->chkOpenAfterComplete->setChecked(false);
    one->edtTarget->setText(target.path() + QStringLiteral("/one.html"));
    one->btExec->click();
    ASSERT_TRUE(waitUntil([&] { return Closed(*one); }, kSyncTimeout));
    EXPECT_EQ(one->result(), QDialog::Accepted);
    EXPECT_EQ(prompt.Last(), QStringLiteral("작업을 완료했습니다"));
    EXPECT_NE(testsupport::readFile(target.path() + "/one.html").find(text.toStdString()), std::string::npos);

    auto all = Make<TFrmExportAllRoomMsg>();
    all->edtTarget->setText(target.path());
    all->btExec->click();
    ASSERT_TRUE(waitUntil([&] { return Closed(*all); }, kSyncTimeout));
    EXPECT_EQ(all->result(), QDialog::Accepted);
    EXPECT_NE(
        testsupport::readFile(target.path() + "/" + pageName).find(text.toStdString()), std::string::npos);
}

// One room of the store cannot be read: the others are written, the user is
// told which room is missing, by the title the room list shows for it, and
// the index opens.
TEST_F(ExportDialogTest, AnUnreadableRoomIsNamedAndTheRestIsWritten)
{
    TChatRoom::TOptJson sent;
    const QString roomId = SecretRoomWith(QStringLiteral("읽을 수 없게 될 메시지"), sent);
    ASSERT_TRUE(sent.has_value());
    mgr->ChatRoomMgr()->getChatRoom(roomId)->SetRoomTitle(QStringLiteral("비밀 기획"));
    mgr->DBMgr()->updateSecretKey(roomId, QStringLiteral("x").repeated(64));

    auto dialog = Make<TFrmExportAllRoomMsg>();
    dialog->edtTarget->setText(target.path());
    dialog->btExec->click();
    ASSERT_TRUE(waitUntil([&] { return Closed(*dialog); }, kSyncTimeout));

    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(prompt.Texts,
        QStringList {
            QStringLiteral("다음 대화방의 대화메시지는 모두 내보내지 못했습니다.\n\n· 비밀 기획") });
    ASSERT_EQ(desktop.Opened.size(), 1u);
    EXPECT_EQ(desktop.Opened[0].toLocalFile(), target.filePath(QStringLiteral("index.html")));
    EXPECT_EQ(IndexLinks().size(), 6);
    EXPECT_EQ(Pages().size(), 7) << "every room's page and the index";
}

// A body that cannot be decrypted is never written as if it were the text,
// and the export does not report success over it.
TEST_F(ExportDialogTest, AnUnreadableSecretMessageFailsTheExport)
{
    TChatRoom::TOptJson sent;
    const QString roomId = SecretRoomWith(QStringLiteral("읽을 수 없게 될 메시지"), sent);
    ASSERT_TRUE(sent.has_value());
    // The key is lost: the stored one belongs to another device.
    mgr->DBMgr()->updateSecretKey(roomId, QStringLiteral("x").repeated(64));
    // What is left once the message's own layer is off: the room layer's ciphertext.
    const std::string sealed = DecryptJsonBodyField(*sent, QString()).toStdString();
    const auto info = mgr->DBMgr()->getChatRoomInfoWithRoomID(roomId);
    ASSERT_TRUE(info);

    auto one = OneRoom(*info);
    one->edtTarget->setText(target.path() + QStringLiteral("/one.html"));
    one->btExec->click();
    ASSERT_TRUE(waitUntil([&] { return Closed(*one); }, kSyncTimeout));
    EXPECT_EQ(one->result(), QDialog::Rejected);
    EXPECT_EQ(prompt.Last(), QStringLiteral("대화메시지 내보내기에 실패하였습니다."));
    EXPECT_TRUE(desktop.Opened.empty());
    ASSERT_FALSE(sealed.empty());
    EXPECT_EQ(testsupport::readFile(target.path() + "/one.html").find(sealed), std::string::npos);
}

// The chosen folder is the user's: files of the user's that share a name
// with the page's style sheet and script stay as they are, the page's own
// go into a folder of the page's beside it.
TEST_F(ExportDialogTest, OneRoomLeavesTheUsersFilesInTheFolderAlone)
{
    const QByteArray mine = "/* the user's own */";
    for (const char* name : { "export.css", "find5.js" }) {
        QFile file(target.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(mine);
    }
    auto dialog
        = OneRoom(*mgr->DBMgr()->getChatRoomInfoWithRoomID(QStringLiteral("RM$T100520261201093000000")));
    dialog->chkOpenAfterComplete->setChecked(false);
    dialog->edtTarget->setText(target.filePath(QStringLiteral("우리 팀.html")));
    dialog->btExec->click();
    ASSERT_TRUE(waitUntil([&] { return Closed(*dialog); }, kSyncTimeout));
    EXPECT_EQ(dialog->result(), QDialog::Accepted);

    for (const char* name : { "export.css", "find5.js" }) {
        EXPECT_EQ(testsupport::readFile(target.filePath(QString::fromLatin1(name))), mine.toStdString())
            << name;
        const std::string own
            = testsupport::readFile(target.filePath(QStringLiteral("우리 팀_files/") + name));
        EXPECT_FALSE(own.empty()) << name;
        EXPECT_NE(own, mine.toStdString()) << name;
    }
    const std::string page = testsupport::readFile(target.filePath(QStringLiteral("우리 팀.html")));
    const std::string folder = QUrl::toPercentEncoding(QStringLiteral("우리 팀_files")).toStdString();
    EXPECT_NE(page.find("href=\"" + folder + "/export.css\""), std::string::npos) << page;
    EXPECT_NE(page.find("src=\"" + folder + "/find5.js\""), std::string::npos) << page;
}

// A room id that names other folders: the dialog proposes, and the export
// writes, the page and its style sheet and script inside the export folder.
TEST_F(ExportDialogTest, AHostileRoomIdStaysInsideTheExportFolder)
{
    ASSERT_TRUE(QDir().mkpath(mgr->DefaultExportDir()));
    const QDir exportDir(mgr->DefaultExportDir());
    TChatRoomInfo hostile;
    hostile.RoomId = QStringLiteral("../../x/pwned;RM$");
    hostile.RoomUserNames = QStringLiteral("이영희");
    auto dialog = OneRoom(hostile);
    EXPECT_EQ(dialog->edtTarget->text(), exportDir.path() + "/pwned;RM-.html");
    dialog->chkOpenAfterComplete->setChecked(false);
    dialog->btExec->click();
    ASSERT_TRUE(waitUntil([&] { return Closed(*dialog); }, kSyncTimeout));

    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    for (const char* name : { "pwned;RM-.html", "pwned;RM-_files/export.css", "pwned;RM-_files/find5.js" })
        EXPECT_TRUE(exportDir.exists(QString::fromLatin1(name))) << name;
    QDir outside(exportDir.path() + "/../../x");
    EXPECT_FALSE(outside.exists()) << outside.entryList().join(u' ').toStdString();
}

// Room ids whose save name is longer than a file name may be, or leaves
// nothing: the name the dialog proposes fits the file system, names a page
// and is written under it.
TEST_F(ExportDialogTest, OneRoomProposesANameTheFolderCanTake)
{
    const QDir exportDir(mgr->DefaultExportDir());
    ASSERT_TRUE(QDir().mkpath(exportDir.path()));
    for (const QString& id :
        { QStringLiteral("RM$") + QString(297, QChar(0xAC00)), QStringLiteral("RM$X/..") }) {
        SCOPED_TRACE(id.toStdString());
        TChatRoomInfo room;
        room.RoomId = id;
        room.RoomUserNames = QStringLiteral("이영희");
        auto dialog = OneRoom(room);
        const QFileInfo proposed(dialog->edtTarget->text());
        EXPECT_EQ(proposed.absolutePath(), exportDir.path());
        EXPECT_LE(proposed.fileName().toUtf8().size(), 255);
        EXPECT_FALSE(proposed.completeBaseName().isEmpty());
        EXPECT_EQ(proposed.suffix(), QStringLiteral("html"));
        dialog->chkOpenAfterComplete->setChecked(false);
        dialog->btExec->click();
        ASSERT_TRUE(waitUntil([&] { return Closed(*dialog); }, kSyncTimeout));
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_TRUE(proposed.isFile());
    }
}

// Far more reports than the message pump holds, from the worker's thread:
// the main thread sees the latest values and, always, the end of the job.
TEST(ExportProgressTest, ABurstNeverPushesOutTheEnd)
{
    std::vector<TExportProgress::TState> shown;
    std::unique_ptr<TExportProgress> progress;
    progress = std::make_unique<TExportProgress>([&] { shown.push_back(progress->Take()); });
    std::thread worker([&] {
        for (int room = 0; room < 500; ++room) {
            progress->InitSubProgress(QStringLiteral("방 %1").arg(room));
            for (int step = 10; step <= 100; step += 10)
                progress->UpdateSubProgress(step);
            progress->UpdateMainProgress(room * 100 / 499);
        }
        progress->WorkSuccess();
    });
    worker.join();
    ASSERT_TRUE(waitUntil([&] { return !shown.empty() && shown.back().End != eacUnknown; }));
    const TExportProgress::TState& last = shown.back();
    EXPECT_EQ(last.End, eacWorkSucc);
    EXPECT_EQ(last.Main, 100);
    EXPECT_EQ(last.Sub, 100);
    EXPECT_EQ(last.SubText, QStringLiteral("방 499"));
    EXPECT_LE(shown.size(), 2u);
}

} // namespace
