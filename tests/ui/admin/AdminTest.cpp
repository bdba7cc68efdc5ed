// Domain administration and the domain notice against the stand-in, with a
// signed-in session of the domain's administrator.
#include "core/session/DomainAdmin.h"
#include "core/session/TalkMgr.h"
#include "foundation/client/ClientLib.h"
#include "foundation/net/CurlHttpClient.h"
#include "tests/core/session/SessionTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/admin/BroadCastMsg.h"
#include "ui/admin/DomainUserManager.h"
#include "ui/main/SessionServices.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>

namespace {

using namespace sessiontest;
using testsupport::waitUntil;
using Json = nlohmann::ordered_json;

constexpr auto kSessionTimeout = std::chrono::seconds(20);
constexpr char kOptionsPath[] = "/talkex/getoptions";

class AdminTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AddUsers(server);
        server.call("/domain/admins", { { "domain", kDomain }, { "admins", { kMe } } });
        mgr = std::make_unique<TTalkMgr>(EndpointsOf(server));
        ASSERT_EQ(mgr->doLoginProcessInit(kMe), 0);
        ASSERT_EQ(
            mgr->doLoginProcess(QString::fromStdString(server.authCode(kMe)), kPassword, kDeviceUUID, 0, 0),
            0);
        ASSERT_TRUE(waitUntil([&] { return mgr->Active(); }, kSessionTimeout));
    }
    void TearDown() override
    {
        form.reset();
        mgr.reset();
    }

    void OpenManager()
    {
        form = std::make_unique<TfrmDomainUserManager>(nullptr, &prompt);
        form->init(DomainUserServicesOf(*mgr));
        ASSERT_NO_FATAL_FAILURE(Settle());
        server.clearLog();
    }

    // Waits until the dialog's requests have been answered.
    void Settle()
    {
        ASSERT_TRUE(waitUntil([&] { return !form->Busy(); }, kSessionTimeout));
    }

    // The "userman" requests the server got since the log was cleared: work and user.
    std::vector<std::pair<std::string, std::string>> UserManRequests() const
    {
        std::vector<std::pair<std::string, std::string>> found;
        for (const Json& entry : server.log(0, kOptionsPath))
            if (entry["body"].value("scmd", "") == "userman")
                found.emplace_back(entry["body"]["body"]["work"], entry["body"]["body"]["userid"]);
        return found;
    }

    std::vector<std::string> Members() const
    {
        return server.call("/domain/members", { { "domain", kDomain } })["members"]
            .get<std::vector<std::string>>();
    }

    testsupport::TempHome home;
    testsupport::StandInServer server;
    uitest::TScriptedPrompt prompt;
    std::unique_ptr<TTalkMgr> mgr;
    std::unique_ptr<TfrmDomainUserManager> form;
};

TEST(DomainOfAddress, ComparesTheWholeDomainPart)
{
    const struct {
        const char* address;
        bool of;
    } cases[] = {
        { "x@corp.com", true },
        { "X@CORP.COM", true },
        { "x@corp.com.evil.org", false },
        { "x@evilcorp.com", false },
        { "x@sub.corp.com", false },
        { "corp.com", false },
        { "x@corp.com@evil.org", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(TDomainAdmin::IsOfDomain(QString::fromLatin1(c.address), QStringLiteral("corp.com")), c.of)
            << c.address;
}

TEST_F(AdminTest, TheEmailEditIsReadIntoSortedAddressesOfTheOwnDomain)
{
    OpenManager();
    const struct {
        const char* text;
        std::vector<const char*> addresses; // empty: refused with `error`
        const char* error;
    } cases[] = {
        { "Zed@b.com; a@b.com", { "a@b.com", "zed@b.com" }, "" },
        { " one@b.com ;;", { "one@b.com" }, "" },
        { "", {}, "e-mail을 입력해주세요. 다수입력은 세미콜론(;)으로 구분합니다." },
        { "KIM@b.com", {}, "자신의 e-mail은 관리할 수 없습니다.\ne-mail : kim@b.com" },
        { "a@b.com;not an address", {}, "잘못된 e-mail입니다.\ne-mail : not an address" },
        { "x@b.com.evil.org", {}, "잘못된 도메인입니다.\ne-mail : x@b.com.evil.org" },
        { "x@other.com", {}, "잘못된 도메인입니다.\ne-mail : x@other.com" },
        { "a@b.com;A@B.com", {}, "중복된 e-mail입니다.\ne-mail : a@b.com" },
    };
    for (const auto& c : cases) {
        form->edtUserId->setText(QString::fromUtf8(c.text));
        form->txtErrMsg->clear();
        const auto parsed = form->ParseEmail();
        if (c.addresses.empty()) {
            EXPECT_FALSE(parsed) << c.text;
            EXPECT_EQ(form->txtErrMsg->text(), QString::fromUtf8(c.error)) << c.text;
            continue;
        }
        ASSERT_TRUE(parsed) << c.text;
        QStringList expected;
        for (const char* a : c.addresses)
            expected.append(QString::fromLatin1(a));
        EXPECT_EQ(*parsed, expected) << c.text;
    }
}

TEST_F(AdminTest, RegisteringSendsTheAddressesInOrderAndReloads)
{
    OpenManager();
    EXPECT_EQ(form->txtRegUserCaption->text(), QStringLiteral("가입자 수 : 2 명"));
    form->edtUserId->setText(QStringLiteral("Zed@b.com; amy@b.com"));
    form->btnRegister->click();
    ASSERT_NO_FATAL_FAILURE(Settle());
    const auto sent = UserManRequests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], std::make_pair(std::string("add"), std::string("amy@b.com")));
    EXPECT_EQ(sent[1], std::make_pair(std::string("add"), std::string("zed@b.com")));
    const Json first = server.log(0, kOptionsPath)[0]["body"];
    std::vector<std::string> keys;
    for (const auto& item : first.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string> { "mcmd", "scmd", "from", "stid", "body", "ver" }));
    EXPECT_EQ(form->txtErrMsg->text(), QStringLiteral("2 명을 등록했습니다."));
    EXPECT_TRUE(form->edtUserId->text().isEmpty());
    EXPECT_EQ(form->txtRegUserCaption->text(), QStringLiteral("가입자 수 : 4 명"));

    // A refusal stops the run and shows the server's text.
    server.clearLog();
    form->edtUserId->setText(QStringLiteral("amy@b.com;new@b.com"));
    form->btnRegister->click();
    ASSERT_NO_FATAL_FAILURE(Settle());
    EXPECT_EQ(UserManRequests().size(), 1u);
    EXPECT_EQ(form->txtErrMsg->text(), QStringLiteral("등록 실패 : 이미 등록된 사용자입니다."));
    EXPECT_EQ(form->edtUserId->text(), QStringLiteral("amy@b.com;new@b.com"));
}

TEST_F(AdminTest, AForeignDomainThatEndsLikeOursIsRefusedWithoutARequest)
{
    OpenManager();
    form->edtUserId->setText(QStringLiteral("x@b.com.evil.org"));
    form->btnRegister->click();
    EXPECT_TRUE(UserManRequests().empty());
    EXPECT_TRUE(form->txtErrMsg->text().startsWith(QStringLiteral("잘못된 도메인입니다.")));
    EXPECT_EQ(Members(), (std::vector<std::string> { "kim@b.com", "lee@b.com" }));
}

TEST_F(AdminTest, ADomainOfFiveThousandUsersListsThemAll)
{
    server.call("/domain/fill", { { "domain", kDomain }, { "count", 4998 } });
    OpenManager();
    ASSERT_EQ(form->lvUserList->count(), 5000);
    EXPECT_EQ(form->txtRegUserCaption->text(), QStringLiteral("가입자 수 : 5000 명"));
    EXPECT_EQ(form->lvUserList->item(4999)->data(TfrmDomainUserManager::kRoleUserId).toString(),
        QStringLiteral("user04998@b.com"));
    EXPECT_EQ(form->lvUserList->item(0)->data(TfrmDomainUserManager::kRoleButton).toString(),
        QStringLiteral("관리자"));
    EXPECT_EQ(form->lvUserList->item(1)->data(TfrmDomainUserManager::kRoleButton).toString(),
        QStringLiteral("일반"));
}

// The list is one request of offset 0 and limit 2000; only a full page asks
// for the next, so no request goes past the domain's end.
TEST_F(AdminTest, TheUserListAsksNothingPastTheDomainsEnd)
{
    const struct {
        int added; // users added to the domain before the list opens
        std::vector<std::pair<int, int>> asked; // offset and limit of each listing request
        int listed;
    } cases[]
        = { { 0, { { 0, 2000 } }, 2 }, { 4998, { { 0, 2000 }, { 2000, 2000 }, { 4000, 2000 } }, 5000 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.listed);
        if (c.added > 0)
            server.call("/domain/fill", { { "domain", kDomain }, { "count", c.added } });
        server.clearLog();
        form = std::make_unique<TfrmDomainUserManager>(nullptr, &prompt);
        form->init(DomainUserServicesOf(*mgr));
        ASSERT_NO_FATAL_FAILURE(Settle());
        std::vector<std::pair<int, int>> asked;
        for (const Json& entry : server.log(0, kOptionsPath))
            if (entry["body"].value("scmd", "") == "usersel")
                asked.emplace_back(entry["body"]["body"]["offset"], entry["body"]["body"]["limit"]);
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(form->lvUserList->count(), c.listed);
        EXPECT_EQ(form->txtRegUserCaption->text(), QStringLiteral("가입자 수 : %1 명").arg(c.listed));
    }
}

TEST_F(AdminTest, RightsChangeOneAddressAtATime)
{
    OpenManager();
    form->edtUserId->setText(QStringLiteral("lee@b.com;x@b.com"));
    form->btnChange->click();
    EXPECT_EQ(form->txtErrMsg->text(), QStringLiteral("변경/삭제 작업은 1명씩 가능합니다."));
    form->lvUserList->itemClicked(form->lvUserList->item(1));
    EXPECT_EQ(form->edtUserId->text(), QStringLiteral("lee@b.com"));
    EXPECT_FALSE(form->chkManager->isChecked());
    form->btnChange->click();
    EXPECT_EQ(form->txtErrMsg->text(), QStringLiteral("lee@b.com는 관리자가 아닙니다."));
    EXPECT_TRUE(UserManRequests().empty());

    form->edtUserId->setText(QStringLiteral("lee@b.com"));
    form->chkManager->setChecked(true);
    form->btnChange->click();
    ASSERT_NO_FATAL_FAILURE(Settle());
    EXPECT_EQ(form->txtErrMsg->text(), QStringLiteral("관리자로 등록되었습니다."));
    EXPECT_TRUE(form->ManagerList().contains(QStringLiteral("lee@b.com")));
    EXPECT_EQ(form->lvUserList->item(1)->data(TfrmDomainUserManager::kRoleButton).toString(),
        QStringLiteral("관리자"));

    form->edtUserId->setText(QStringLiteral("lee@b.com"));
    form->chkManager->setChecked(false);
    form->btnChange->click();
    ASSERT_NO_FATAL_FAILURE(Settle());
    EXPECT_EQ(form->txtErrMsg->text(), QStringLiteral("관리자에서 제거되었습니다."));
    EXPECT_EQ(UserManRequests(),
        (std::vector<std::pair<std::string, std::string>> {
            { "addop", "lee@b.com" }, { "removeop", "lee@b.com" } }));
}

TEST_F(AdminTest, RemovalAsksFirstAndCountsTheSuccesses)
{
    server.call("/domain/fill", { { "domain", kDomain }, { "count", 2 } });
    OpenManager();
    form->edtUserId->setText(QStringLiteral("user00001@b.com"));
    prompt.Answers = { mrNo };
    form->btnRemove->click();
    EXPECT_EQ(prompt.Last(), QStringLiteral("user00001@b.com 를 제거하시겠습니까?"));
    EXPECT_TRUE(UserManRequests().empty());
    EXPECT_FALSE(form->popError->isVisibleTo(form.get()));

    form->edtUserId->setText(QStringLiteral("user00002@b.com;user00001@b.com;gone@b.com"));
    form->btnRemove->click();
    ASSERT_NO_FATAL_FAILURE(Settle());
    EXPECT_EQ(prompt.Last(), QStringLiteral("gone@b.com외 2명을 제거하시겠습니까?"));
    EXPECT_EQ(UserManRequests().size(), 3u);
    EXPECT_EQ(form->txtErrMsg->text(), QStringLiteral("2 / 3 명을 삭제했습니다"));
    EXPECT_EQ(Members(), (std::vector<std::string> { "kim@b.com", "lee@b.com" }));
    EXPECT_EQ(form->lvUserList->count(), 2);
}

// The main loop runs while the server holds the user list, the dialog shows
// the list is loading, and freeing the dialog then cuts the request short:
// the client leaves it unanswered (the server sees it go), neither waiting it
// out nor sending it again.
TEST_F(AdminTest, TheUserListLoadsOffTheMainThreadAndClosingCutsItShort)
{
    using testsupport::StandInServer;
    server.clearLog();
    // The administrators come as usual; the listing is held until its client goes.
    const Json hold = StandInServer::onlyFor(
        { { "scmd", "usersel" } }, { { "delayMs", 600000 }, { "dropIfGone", true } });
    server.script(kOptionsPath, hold);
    // A resend comes only from a dialog that waited the listing out.
    server.script(kOptionsPath, StandInServer::optionalScript(hold));
    form = std::make_unique<TfrmDomainUserManager>(nullptr, &prompt);
    form->init(DomainUserServicesOf(*mgr));
    const auto listings = [&] {
        Json found = Json::array();
        for (const Json& entry : server.log(0, kOptionsPath))
            if (entry["body"].value("scmd", "") == "usersel")
                found.push_back(entry);
        return found;
    };
    bool timerRan = false;
    QTimer::singleShot(0, [&] { timerRan = true; });
    ASSERT_TRUE(waitUntil([&] { return timerRan && listings().size() == 1; }, kSessionTimeout));
    EXPECT_TRUE(form->Busy());
    EXPECT_FALSE(form->chkNameMatch->isEnabled());
    EXPECT_EQ(form->ManagerList(), QStringList { QString::fromStdString(kMe) });
    ASSERT_FALSE(listings()[0].contains("status")) << "the listing was answered before the dialog closed";

    form.reset();
    Json listing;
    ASSERT_TRUE(waitUntil([&] { return (listing = listings()[0]).contains("status"); }, kSessionTimeout));
    EXPECT_TRUE(listing.value("dropped", false)) << "the listing was not cut short: " << listing.dump();
    EXPECT_EQ(listings().size(), 1u) << "the dialog waited the listing out and sent it again";
}

// A second click on an action whose requests still run starts nothing more.
TEST_F(AdminTest, ASecondClickWhileTheActionRunsSendsNothingMore)
{
    OpenManager();
    const struct {
        const char* name;
        const char* text; // of the e-mail edit
        std::function<void(TfrmDomainUserManager&)> click;
        const char* scmd; // of the action's requests
    } cases[] = {
        { "refresh", "", [](TfrmDomainUserManager& f) { f.imgRefresh->click(); }, "usersel" },
        { "register", "amy@b.com", [](TfrmDomainUserManager& f) { f.btnRegister->click(); }, "userman" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearLog();
        form->edtUserId->setText(QString::fromUtf8(c.text));
        c.click(*form);
        c.click(*form);
        ASSERT_NO_FATAL_FAILURE(Settle());
        int sent = 0;
        for (const Json& entry : server.log(0, kOptionsPath))
            sent += entry["body"].value("scmd", "") == c.scmd;
        EXPECT_EQ(sent, 1);
    }
    EXPECT_EQ(form->txtErrMsg->text(), QStringLiteral("1 명을 등록했습니다."));
}

// A server that drips its answer to a user-management request, a byte at a
// time so that the stall time-out never runs out, still lets the action end:
// the failure shows and the dialog takes clicks again.
TEST_F(AdminTest, ARegistrationWhoseAnswerTricklesEndsInAFailure)
{
    // The request and its resend at their limit, with room to spare.
    constexpr auto kEndsWithin = std::chrono::milliseconds(2 * TCurlHttpClient::kExchangeTimeLimit + 10000);
    OpenManager();
    // A minute of bytes and more for each answer.
    server.script(kOptionsPath, { { "trickleMs", 2000 } }, 2);
    form->edtUserId->setText(QStringLiteral("amy@b.com"));
    form->btnRegister->click();
    ASSERT_TRUE(form->Busy());
    ASSERT_TRUE(waitUntil([&] { return !form->Busy(); }, kEndsWithin))
        << "the dialog still waits for the dripping answer";
    EXPECT_EQ(form->txtErrMsg->text(), QStringLiteral("등록 실패 : "));
    EXPECT_EQ(UserManRequests().size(), 2u);
}

// What each user-management request tells its caller: success, or the
// server's reason, or the result code when the server gave no reason.
TEST_F(AdminTest, AUserManagementRequestTellsTheServersReasonOrCode)
{
    TDomainAdmin admin(*mgr);
    const struct {
        const char* name;
        TUserManType work;
        const char* userId;
        bool ok;
        const char* errorMsg;
    } cases[] = {
        { "new user", umtAdd, "new@b.com", true, "오류코드 : 0" },
        { "registered twice", umtAdd, "new@b.com", false, "이미 등록된 사용자입니다." },
        { "of another domain", umtAdd, "x@b.com.evil.org", false, "다른 도메인의 사용자입니다." },
        { "removed though unknown", umtRemove, "gone@b.com", false, "오류코드 : 6" },
    };
    for (const auto& c : cases) {
        const TDomainAdmin::TUserManageResult result
            = admin.doUserManage(c.work, QString::fromLatin1(c.userId));
        EXPECT_EQ(result.Ok, c.ok) << c.name;
        EXPECT_EQ(result.ErrorMsg, QString::fromUtf8(c.errorMsg)) << c.name;
    }
}

TEST_F(AdminTest, TheDomainNoticeIsSentAsTypedAfterTheQuestion)
{
    TfrmBroadCastMsg dialog(nullptr, &prompt);
    dialog.init({ MoreSessionOf(*mgr).PrepareBroadCastMsg });
    server.clearLog();
    const auto sendAndWait = [&] {
        dialog.btnSend->click();
        return waitUntil([&] { return !dialog.Sending(); }, kSessionTimeout);
    };

    dialog.mmMsg->setPlainText(QStringLiteral("  \n \n"));
    dialog.btnSend->click();
    EXPECT_TRUE(prompt.Texts.isEmpty()) << "blanks ask nothing";

    const QString notice = QStringLiteral("  점검 안내 \n");
    dialog.mmMsg->setPlainText(notice);
    prompt.Answers = { mrNo };
    dialog.btnSend->click();
    EXPECT_EQ(prompt.Last(), QStringLiteral("도메인 공지를 발송하시겠습니까?"));
    EXPECT_FALSE(dialog.Sending());
    EXPECT_TRUE(server.log(0, "/talkex/publicmsg").empty());
    EXPECT_EQ(dialog.mmMsg->toPlainText(), notice);

    ASSERT_TRUE(sendAndWait());
    const Json sent = server.log(0, "/talkex/publicmsg");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(DecryptJsonBodyField(sent[0]["body"], QString()), notice);
    EXPECT_EQ(prompt.Last(), QStringLiteral("전송하였습니다."));
    EXPECT_TRUE(dialog.mmMsg->toPlainText().isEmpty());

    // A refusal keeps the text and shows nothing.
    server.script("/talkex/publicmsg", { { "result", 1 } });
    dialog.mmMsg->setPlainText(notice);
    const qsizetype shown = prompt.Texts.size();
    ASSERT_TRUE(sendAndWait());
    EXPECT_EQ(prompt.Texts.size(), shown + 1);
    EXPECT_EQ(dialog.mmMsg->toPlainText(), notice);
}

// The notice travels beside the window: while the server holds its answer
// the dialog is drawn and takes events, and neither Escape nor its close
// button drops the answer that decides whether the text stays. What the user
// types meanwhile stays once the notice has gone.
TEST_F(AdminTest, TheDomainNoticeIsAnsweredWhileTheDialogStaysResponsive)
{
    TfrmBroadCastMsg dialog(nullptr, &prompt);
    dialog.init({ MoreSessionOf(*mgr).PrepareBroadCastMsg });
    dialog.show();
    server.clearLog();
    server.script("/talkex/publicmsg", { { "delayMs", 2000 } });
    dialog.mmMsg->setPlainText(QStringLiteral("점검 안내"));

    dialog.btnSend->click();
    // The answer can only reach the dialog through its event loop, which has
    // not turned since the click: a send that waited for it is done already.
    EXPECT_NE(prompt.Last(), QStringLiteral("전송하였습니다.")) << "the click waited for the server";
    ASSERT_TRUE(dialog.Sending());
    EXPECT_FALSE(dialog.btnSend->isEnabled());
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &escape);
    dialog.close();
    EXPECT_TRUE(dialog.isVisible()) << "the dialog closed before the answer";
    const QString typedMeanwhile = QStringLiteral("\n다음 공지: 13시");
    dialog.mmMsg->moveCursor(QTextCursor::End);
    dialog.mmMsg->insertPlainText(typedMeanwhile);

    ASSERT_TRUE(waitUntil([&] { return !dialog.Sending(); }, kSessionTimeout));
    EXPECT_EQ(server.log(0, "/talkex/publicmsg").size(), 1u);
    EXPECT_EQ(prompt.Last(), QStringLiteral("전송하였습니다."));
    EXPECT_EQ(dialog.mmMsg->toPlainText(), typedMeanwhile);
    EXPECT_TRUE(dialog.btnSend->isEnabled());
    dialog.close();
    EXPECT_FALSE(dialog.isVisible());
}

} // namespace
