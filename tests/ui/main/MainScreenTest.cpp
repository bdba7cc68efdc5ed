// The main screen signed in to the demo organisation: secret-room
// invitations answered through the dialog (accepted, declined, run out,
// closed, answered on another device), and the more tab's download folder.
#include "core/orgchart/OrgChartMgr.h"
#include "core/room/ChatRoomMgr.h"
#include "tests/ui/main/DemoMainForm.h"
#include "ui/forms/FrameFormDefault.h"
#include "ui/main/FrameMore.h"
#include "ui/main/FrmConfirmInviteSecretRoom.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>

#include <map>

namespace {

using Json = nlohmann::ordered_json;
using testsupport::waitUntil;

class MainScreenTest : public uitest::DemoMainForm {
protected:
    // A secret-room invitation from 이영희 as her client publishes it (or,
    // from the user, the answer of another device); the open dialog of the
    // room once the session has taken the message.
    TfrmComfirmInviteSecretRoom* Invite(const std::string& aRoomId, const std::string& aFrom)
    {
        static int count = 0;
        const Json reply = server.call("/msg/inject",
            { { "msg",
                { { "mcmd", "imsg" }, { "scmd", aFrom == kLee ? "priq" : "skq" },
                    { "id", "INVITE" + std::to_string(++count) }, { "from", aFrom }, { "fromn", "이영희" },
                    { "to", aFrom == kLee ? Me() : TalkUserId("T1002", "lee.younghee") }, { "stid", "OTHER" },
                    { "ver", 2 }, { "rmid", aRoomId } } } });
        const long long seq = reply["seq"][kMyTalkId].get<long long>();
        EXPECT_TRUE(waitUntil([&] { return form->TalkMgr()->LastSyncPrivSeq() >= seq; }, kTimeout));
        return form->SecretRoomConfirmPopup(QString::fromStdString(aRoomId));
    }

    // The answers sent per room: "1" accepted, "0" declined.
    std::map<std::string, std::string> Answers() const
    {
        std::map<std::string, std::string> answers;
        for (const Json& request : server.log(0, "/talkex/publishmsg")) {
            const Json body = request.value("body", Json::object());
            if (body.value("scmd", "") == "skq")
                answers[body.value("rmid", "")] += std::to_string(body.value("accept", -1));
        }
        return answers;
    }

    static std::string Me() { return TalkUserId(kMyTalkId, "kim.minsu"); }

    const std::string kLee = TalkUserId("T1002", "lee.younghee");
};

TEST_F(MainScreenTest, EachInvitationIsAnsweredOnceOrNotAtAll)
{
    ASSERT_TRUE(waitUntil([&] { return form->TalkMgr()->ChatRoomMgr()->RSAObj() != nullptr; }, kTimeout));

    TfrmComfirmInviteSecretRoom* closed = Invite("SM$CLOSED", kLee);
    ASSERT_NE(closed, nullptr);
    EXPECT_EQ(
        closed->Text1->text(), QStringLiteral("이영희님이 비밀대화방에 초대하였습니다. 수락하시겠습니까?"));
    EXPECT_EQ(closed->lbBeLeftTime->text(), QStringLiteral("30초"));
    closed->Chrome->findChild<QToolButton*>(QStringLiteral("btnFormClose"))->click();

    TfrmComfirmInviteSecretRoom* elsewhere = Invite("SM$ELSEWHERE", kLee);
    ASSERT_NE(elsewhere, nullptr);
    Invite("SM$ELSEWHERE", Me()); // the user answered on another device
    EXPECT_TRUE(
        waitUntil([&] { return !form->SecretRoomConfirmPopup(QStringLiteral("SM$ELSEWHERE")); }, kTimeout));

    TfrmComfirmInviteSecretRoom* accepted = Invite("SM$ACCEPTED", kLee);
    ASSERT_NE(accepted, nullptr);
    // The same invitation once more keeps the one question open.
    EXPECT_EQ(Invite("SM$ACCEPTED", kLee), accepted);
    accepted->btnAccept->click();

    TfrmComfirmInviteSecretRoom* declined = Invite("SM$DECLINED", kLee);
    ASSERT_NE(declined, nullptr);
    declined->btnRefuse->click();

    TfrmComfirmInviteSecretRoom* expired = Invite("SM$EXPIRED", kLee);
    ASSERT_NE(expired, nullptr);
    clock.Advance(std::chrono::seconds(30));
    expired->Timer1Timer();
    EXPECT_EQ(expired->lbBeLeftTime->text(), QStringLiteral("0초"));
    EXPECT_EQ(form->SecretRoomConfirmPopup(QStringLiteral("SM$EXPIRED")), expired) << "still open at 30 s";
    clock.Advance(std::chrono::seconds(1));
    expired->Timer1Timer();
    expired->Timer1Timer(); // a late tick of the closed dialog answers nothing more

    // Seen again after its answer or its closing, an invitation asks nothing.
    EXPECT_EQ(Invite("SM$CLOSED", kLee), nullptr);
    EXPECT_EQ(Invite("SM$DECLINED", kLee), nullptr);

    const std::map<std::string, std::string> expected
        = { { "SM$ACCEPTED", "1" }, { "SM$DECLINED", "0" }, { "SM$EXPIRED", "0" } };
    EXPECT_TRUE(waitUntil([&] { return Answers().size() >= expected.size(); }, kTimeout));
    // Whatever came late has had its time to arrive too.
    waitUntil([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_EQ(Answers(), expected);
    for (const char* room : { "SM$CLOSED", "SM$ACCEPTED", "SM$DECLINED", "SM$EXPIRED" })
        EXPECT_EQ(form->SecretRoomConfirmPopup(QString::fromLatin1(room)), nullptr) << room;
}

TEST_F(MainScreenTest, MoreTabOpensTheDownloadFolder)
{
    TfmMore* more = form->FrameMain()->FrameMore();
    ASSERT_NE(more, nullptr);
    // The custom chart's entry follows what the chart manager reports.
    EXPECT_EQ(!more->ListBoxItem5->isHidden(), form->TalkMgr()->OrgChartMgr()->IsCustomOrgChart());
    QListWidget* list = more->lbPluginList;
    form->FrameMain()->setTabMenu(tmMore);
    emit list->itemClicked(more->ListBoxItem2);
    ASSERT_EQ(desktop.Opened.size(), 1u);
    EXPECT_EQ(desktop.Opened[0], QUrl::fromLocalFile(form->TalkMgr()->GetFileStorePath()));
}

} // namespace
