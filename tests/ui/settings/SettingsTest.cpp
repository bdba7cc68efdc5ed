// The settings dialog on a demo session: each option written to option.ini
// and read back, the download folder's write test, the profile save on its
// worker, and the macro page.
#include "core/buddy/Buddy.h"
#include "core/buddy/BuddyMgr.h"
#include "core/macro/MacroMgr.h"
#include "foundation/net/CurlHttpClient.h"
#include "tests/ui/UiTestSupport.h"
#include "tests/ui/roomlist/DemoSession.h"
#include "ui/main/SessionServices.h"
#include "ui/settings/FrameMacro.h"
#include "ui/settings/Setting.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolButton>

#include <sys/stat.h>

namespace {

using testsupport::waitUntil;

// The profile's publish; the session's presence goes to the same path.
const testsupport::StandInServer::Json kProfilePublish = { { "cmd", "pru" } };

class SettingsTest : public uitest::DemoSession {
protected:
    void SetUp() override
    {
        // The options of this test's home folder.
        FreeAppOption();
        DemoSession::SetUp();
    }
    void TearDown() override
    {
        dialog.reset();
        DemoSession::TearDown();
        FreeAppOption();
    }
    void Open()
    {
        dialog = std::make_unique<TfrmSetting>();
        dialog->setPrompt(&prompt);
        dialog->init(SettingSessionOf(*mgr));
        dialog->show();
    }
    static QString OptionFile() { return AppOption().FilePath(); }

    uitest::TScriptedPrompt prompt;
    std::unique_ptr<TfrmSetting> dialog;
};

TEST_F(SettingsTest, EachOptionIsWrittenAndReadBack)
{
    Open();
    EXPECT_FALSE(QFile::exists(OptionFile())) << "opening writes nothing";
    EXPECT_EQ(dialog->cbIdleTime->currentText(), QStringLiteral("3분 후"));
    EXPECT_TRUE(dialog->chkNoticeEnable->isChecked());
    EXPECT_FALSE(dialog->lyGWPluginNoti->isVisible());

    struct Case {
        const char* name;
        std::function<void(TfrmSetting&)> change;
        EAppOptionType option;
        const char* written;
        std::function<bool(TfrmSetting&)> shown; // on a dialog opened afterwards
    };
    const std::vector<Case> cases = {
        { "notice off", [](TfrmSetting& d) { d.chkNoticeDisable->click(); }, aotNoticeEnable, "0",
            [](TfrmSetting& d) {
                return d.chkNoticeDisable->isChecked() && !d.chkNoticeEnable->isChecked();
            } },
        { "notice on", [](TfrmSetting& d) { d.chkNoticeEnable->click(); }, aotNoticeEnable, "-1",
            [](TfrmSetting& d) { return d.chkNoticeEnable->isChecked(); } },
        { "sound off", [](TfrmSetting& d) { d.chkNoticeSoundDisable->click(); }, aotNoticeSoundEnable, "0",
            [](TfrmSetting& d) { return d.chkNoticeSoundDisable->isChecked(); } },
        { "position", [](TfrmSetting& d) { d.chkChatRoomPosSave->click(); }, aotChatRoomPosSave, "0",
            [](TfrmSetting& d) { return !d.chkChatRoomPosSave->isChecked(); } },
        { "url summary", [](TfrmSetting& d) { d.chkChatRoomUseUrlParser->click(); }, aotUseUrlSummary, "0",
            [](TfrmSetting& d) { return !d.chkChatRoomUseUrlParser->isChecked(); } },
        { "message delete", [](TfrmSetting& d) { d.chkEnableMsgDel->click(); }, aotEnableMsgDel, "0",
            [](TfrmSetting& d) { return !d.chkEnableMsgDel->isChecked(); } },
        { "idle 10 min", [](TfrmSetting& d) { d.cbIdleTime->setCurrentIndex(4); }, aotAutoIdleTime, "4",
            [](TfrmSetting& d) { return d.cbIdleTime->currentText() == QStringLiteral("10분 후"); } },
        { "mail notice", [](TfrmSetting& d) { d.chkGWPluginEmailNoti->click(); }, aotGWPluginEmailNoti, "0",
            [](TfrmSetting& d) { return !d.chkGWPluginEmailNoti->isChecked(); } },
        { "approval notice", [](TfrmSetting& d) { d.chkGWPluginEtcNoti->click(); }, aotGWPluginEtcNoti, "-1",
            [](TfrmSetting& d) { return d.chkGWPluginEtcNoti->isChecked(); } },
        { "test version", [](TfrmSetting& d) { d.chkEnableTestVersion->click(); }, aotEnableTestVersion, "-1",
            [](TfrmSetting& d) { return d.chkEnableTestVersion->isChecked(); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change(*dialog);
        // The file as another program would read it.
        TAppOption stored;
        EXPECT_EQ(stored.getStrOption(c.option), QString::fromLatin1(c.written));
        TfrmSetting again;
        again.init(SettingSessionOf(*mgr));
        EXPECT_TRUE(c.shown(again));
    }
    EXPECT_FALSE(dialog->RestartRequired());
}

TEST_F(SettingsTest, TheDownloadFolderMustTakeAFile)
{
    Open();
    QTemporaryDir folder;
    // A file of the user's with the old probe's name stays as it was.
    const QString users = folder.path() + QStringLiteral("/quenzatestwr__.txt");
    ASSERT_TRUE(testsupport::writeFile(users, "mine"));
    dialog->ApplyFileStorePath(folder.path());
    EXPECT_EQ(dialog->edtUserFileStorePath->text(), folder.path() + "/");
    EXPECT_EQ(mgr->GetFileStorePath(), folder.path() + "/");
    EXPECT_EQ(testsupport::readFile(users), "mine");
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList({ "quenzatestwr__.txt" }));
    EXPECT_TRUE(prompt.Texts.isEmpty());

    if (geteuid() == 0)
        return; // root writes into any folder
    QTemporaryDir readOnly;
    chmod(readOnly.path().toLocal8Bit().constData(), 0500);
    dialog->ApplyFileStorePath(readOnly.path());
    EXPECT_EQ(prompt.Last(), QStringLiteral("선택한 폴더는 사용할 수가 없습니다. 다른 폴더를 선택하세요!"));
    EXPECT_EQ(dialog->edtUserFileStorePath->text(), folder.path() + "/");
    chmod(readOnly.path().toLocal8Bit().constData(), 0700);
}

TEST_F(SettingsTest, TheOptionsShowWithoutScrollingAndTheFolderShowsItsEnd)
{
    Open();
    dialog->tabs->setCurrentIndex(dialog->tabs->count() - 1);
    auto* page = qobject_cast<QScrollArea*>(dialog->tabs->currentWidget());
    ASSERT_NE(page, nullptr);
    QCoreApplication::processEvents();
    EXPECT_FALSE(page->verticalScrollBar()->isVisible())
        << "dialog " << dialog->width() << " x " << dialog->height();
    EXPECT_GE(page->viewport()->height(), page->widget()->sizeHint().height());

    // A folder deep down: its end, the folder itself, is in sight, the whole path in the tooltip.
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("업무 자료/2026년/하늘정보통신/받은 파일"));
    ASSERT_TRUE(QDir().mkpath(folder));
    dialog->ApplyFileStorePath(folder);
    TElidedLineEdit* field = dialog->edtUserFileStorePath;
    EXPECT_EQ(field->text(), folder + "/");
    EXPECT_TRUE(field->toolTip().contains(folder)) << field->toolTip().toStdString();
    const QString shown = field->ShownText();
    EXPECT_TRUE(shown.startsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("받은 파일/"))) << shown.toStdString();
}

TEST_F(SettingsTest, TheProfileIsSentOnAWorkerAndANameWithACommaIsRefused)
{
    Open();
    const TBuddy& me = *mgr->BuddyMgr()->Buddy();
    EXPECT_EQ(dialog->FrameProfile1->edtUserName->text(), me.getUserName());
    const size_t before = server.log(0, "/talkex/publishprofile").size();

    dialog->FrameProfile1->edtUserName->setText(QStringLiteral("김,민수"));
    dialog->FrameProfile1->btnProfileSave->click();
    EXPECT_EQ(prompt.Last(), QStringLiteral("이름에 특수문자를 사용 할 수 없습니다."));
    EXPECT_FALSE(dialog->Saving());
    EXPECT_TRUE(dialog->isVisible());

    dialog->FrameProfile1->edtUserName->setText(QStringLiteral("김민수"));
    dialog->FrameProfile1->edtUserNic->setText(QStringLiteral("오늘도 화이팅"));
    dialog->FrameProfile1->btnProfileSave->click();
    EXPECT_TRUE(dialog->Saving());
    EXPECT_FALSE(dialog->FrameProfile1->btnProfileSave->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !dialog->isVisible(); }, kSyncTimeout));
    EXPECT_EQ(prompt.Last(), QStringLiteral("프로필을 변경하였습니다."));
    EXPECT_EQ(me.UserNicName(), QStringLiteral("오늘도 화이팅"));
    EXPECT_EQ(server.log(0, "/talkex/publishprofile").size(), before + 1);
}

TEST_F(SettingsTest, ClosingDuringASaveWaitsForTheAnswerWhichReachesTheSession)
{
    QStringList events;
    mgr->setOnUnauthorized([&] { events.append(QStringLiteral("unauthorized")); });
    mgr->setOnProtocolDismatchEvent([&] { events.append(QStringLiteral("protocol")); });
    struct TCase {
        const char* Name;
        bool Escape; // else the close button
        int Result; // the server's answer to the publish request
        const char* Event; // raised on the session, or null
    };
    const TCase cases[] = {
        { "escape, published", true, 0, nullptr },
        { "close button, published", false, 0, nullptr },
        { "escape, unauthorised", true, 97, "unauthorized" },
        { "close button, protocol mismatch", false, 99, "protocol" },
    };
    const TBuddy& me = *mgr->BuddyMgr()->Buddy();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        events.clear();
        const int version = me.ProfileVer();
        const QString greeting = me.UserNicName();
        const QString typed = QStringLiteral("인사말 ") + QString::fromLatin1(c.Name);
        // The server holds the request a while, then answers; the presence the
        // session publishes on the same path meanwhile is answered as usual.
        testsupport::StandInServer::Json fault = { { "delayMs", 500 } };
        if (c.Result != 0)
            fault["result"] = c.Result;
        server.script("/talkex/publishprofile", testsupport::StandInServer::onlyFor(kProfilePublish, fault));

        // As the main form shows it: freed once it closes.
        QPointer<TfrmSetting> shown = new TfrmSetting;
        shown->setAttribute(Qt::WA_DeleteOnClose);
        shown->setPrompt(&prompt);
        shown->init(SettingSessionOf(*mgr));
        shown->open();
        shown->FrameProfile1->edtUserNic->setText(typed);
        shown->FrameProfile1->btnProfileSave->click();
        ASSERT_TRUE(shown->Saving());
        if (c.Escape) {
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QCoreApplication::sendEvent(shown, &escape);
        } else {
            shown->findChild<QToolButton*>(QStringLiteral("btnFormClose"))->click();
        }
        // Nothing was closed, so nothing is freed and no one waits for the worker.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_TRUE(shown);
        EXPECT_TRUE(shown->isVisible());
        EXPECT_TRUE(shown->Saving());

        ASSERT_TRUE(waitUntil([&] { return !shown; }, kSyncTimeout)) << "the answer closes the dialog";
        if (c.Event) {
            EXPECT_EQ(events, QStringList { QString::fromLatin1(c.Event) });
            EXPECT_EQ(prompt.Last(), QStringLiteral("프로필 변경에 실패하였습니다."));
            EXPECT_EQ(me.UserNicName(), greeting);
            EXPECT_EQ(me.ProfileVer(), version);
        } else {
            EXPECT_TRUE(events.isEmpty()) << events.join(u',').toStdString();
            EXPECT_EQ(prompt.Last(), QStringLiteral("프로필을 변경하였습니다."));
            EXPECT_EQ(me.UserNicName(), typed);
            EXPECT_EQ(me.ProfileVer(), version + 1);
        }
    }
}

// A server that drips its answer to a request of the save, a byte at a time
// so that the stall time-out never runs out, still lets the save end: the
// failure message shows and the dialog closes as after any save, once the
// request (and a resend, where the request is sent again) ran out its time.
TEST_F(SettingsTest, ASaveWhoseAnswerTricklesEndsWithTheFailureMessage)
{
    // The longest the save may wait: a request and its resend at their
    // limit, with room to spare.
    constexpr auto kSaveEndsWithin
        = std::chrono::milliseconds(2 * TCurlHttpClient::kExchangeTimeLimit + 10000);
    using Json = testsupport::StandInServer::Json;
    struct TCase {
        const char* Name;
        bool Picture; // a new picture, else only a new greeting
        const char* Path; // whose answers trickle
        const char* Command; // of the requests counted and scripted there; null: all
        int Sent; // requests of the save there, each answer trickling
    };
    QTemporaryDir folder;
    const QString picture = folder.filePath(QStringLiteral("me.png"));
    QImage drawn(64, 64, QImage::Format_RGB32);
    drawn.fill(Qt::darkCyan);
    ASSERT_TRUE(drawn.save(picture));
    auto requests = [&](const TCase& c) {
        int count = 0;
        for (const auto& entry : server.log(0, c.Path))
            count += !c.Command || entry.value("body", Json::object()).value("cmd", "") == c.Command;
        return count;
    };
    const TCase cases[] = {
        // The presence the session publishes on the same path meanwhile is answered as usual.
        { "the profile's publish", false, "/talkex/publishprofile", "pru", 2 },
        { "the picture's upload", true, "/file/upload", nullptr, 1 },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        prompt.Texts.clear();
        const int before = requests(c);
        // A minute of bytes and more for each answer.
        const Json trickle = { { "trickleMs", 2000 } };
        server.script(c.Path,
            c.Command ? testsupport::StandInServer::onlyFor({ { "cmd", c.Command } }, trickle) : trickle,
            c.Sent);

        QPointer<TfrmSetting> shown = new TfrmSetting;
        shown->setAttribute(Qt::WA_DeleteOnClose);
        shown->setPrompt(&prompt);
        shown->init(SettingSessionOf(*mgr));
        shown->open();
        if (c.Picture) {
            ASSERT_TRUE(shown->FrameProfile1->SetImageFile(picture));
        }
        shown->FrameProfile1->edtUserNic->setText(
            QStringLiteral("오늘은 느린 날 ") + QString::fromLatin1(c.Name));
        shown->FrameProfile1->btnProfileSave->click();
        ASSERT_TRUE(shown->Saving());

        ASSERT_TRUE(waitUntil([&] { return !prompt.Texts.isEmpty(); }, kSaveEndsWithin))
            << "the save still waits for the dripping answer";
        EXPECT_EQ(prompt.Texts, QStringList { QStringLiteral("프로필 변경에 실패하였습니다.") });
        ASSERT_TRUE(waitUntil([&] { return !shown; })) << "the dialog closes";
        // The server took them; only their answers never came whole.
        EXPECT_EQ(requests(c), before + c.Sent);
        server.call("/script/clear");
    }
}

TEST_F(SettingsTest, MacroRowsComeInShortcutOrderAndDeleteRemovesThem)
{
    TMacroMgr& macros = *mgr->MacroMgr();
    const QString lee = QStringLiteral("T1002#lee.younghee@hanul.example");
    const QString park = QStringLiteral("T1003#park.jisung@hanul.example");
    ASSERT_NE(macros.addMacro(park, park, {}, QStringLiteral("Ctrl+3")), nullptr);
    ASSERT_NE(macros.addMacro(lee, lee + ";T1999#gone@hanul.example", {}, QStringLiteral("Ctrl+1")), nullptr);
    Open();
    TFrameMacro& page = *dialog->FrameMacro1;
    ASSERT_EQ(page.lbMacroList()->count(), 2);
    EXPECT_EQ(page.Item(0)->RoomId(), lee);
    EXPECT_EQ(page.Item(1)->RoomId(), park);
    EXPECT_EQ(page.Item(0)->findChild<QLabel*>("lbShortCut")->text(), QStringLiteral("Ctrl+1"));

    // The members: a contact by name, an unknown member by his user id.
    page.lbMacroList()->itemClicked(page.lbMacroList()->item(0));
    ASSERT_EQ(page.MembersList()->count(), 2);
    EXPECT_EQ(page.MembersList()->item(0)->text(), QStringLiteral("이영희"));
    EXPECT_EQ(page.MembersList()->item(1)->text(), QStringLiteral("gone@hanul.example"));
    page.MembersPopup()->hide();

    // Two clicks before the timer: only the last one deletes.
    page.Item(0)->DeleteButton()->click();
    page.Item(1)->DeleteButton()->click();
    page.onMacroDeleteTimer();
    ASSERT_EQ(page.lbMacroList()->count(), 1);
    EXPECT_EQ(page.Item(0)->RoomId(), lee);
    EXPECT_EQ(macros.MacroList().size(), 1u);
    page.init(&macros);
    EXPECT_EQ(page.lbMacroList()->count(), 1);
}

} // namespace
