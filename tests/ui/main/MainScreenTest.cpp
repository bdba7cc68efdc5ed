// The main screen signed in to the demo organisation: its pages filled from
// the session, secret-room invitations answered through the dialog (accepted,
// declined, run out, closed, answered on another device), the chart's user
// information window, the titles of a custom chart's posts, and the more
// tab's commands.
#include "core/buddy/Buddy.h"
#include "core/buddy/BuddyMgr.h"
#include "core/orgchart/OrgChartMgr.h"
#include "core/room/ChatRoom.h"
#include "core/room/ChatRoomMgr.h"
#include "foundation/platform/QtImgLib.h"
#include "foundation/settings/TalkClientSetting.h"
#include "tests/ui/main/DemoMainForm.h"
#include "ui/admin/DomainUserManager.h"
#include "ui/buddy/UserInfo.h"
#include "ui/buddy/UserList.h"
#include "ui/buddy/UserListModel.h"
#include "ui/forms/FrameFormDefault.h"
#include "ui/main/ConfirmInviteSecretRoom.h"
#include "ui/main/Login.h"
#include "ui/main/More.h"
#include "ui/main/RequestAuthNum.h"
#include "ui/orgchart/GW.h"
#include "ui/orgchart/OrgChart.h"
#include "ui/orgchart/OrgChartManager.h"
#include "ui/orgchart/OrgChartModel.h"
#include "ui/orgchart/PosManager.h"
#include "ui/roomlist/ChatRoomList.h"
#include "ui/roomlist/ChatRoomListModel.h"
#include "ui/settings/Setting.h"
#include "ui/update/AboutForm.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QToolButton>
#include <QTreeView>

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

    // The invitation dialogs on screen.
    static int PromptsShown()
    {
        int shown = 0;
        for (QWidget* top : QApplication::topLevelWidgets())
            shown += dynamic_cast<TfrmComfirmInviteSecretRoom*>(top) && top->isVisible();
        return shown;
    }

    // 로그아웃 from the main menu, then the sign-in with the address and the
    // mailed code in the same window, up to its first sync.
    void SignOutAndIn()
    {
        prompt.Answers = { mrYes };
        form->MainMenu()->findChild<QAction*>(QStringLiteral("miLogout"))->trigger();
        ASSERT_TRUE(waitUntil([&] { return form->FrameLogin() != nullptr; }, kTimeout));
        form->FrameLogin()->edtEMail->setText(QStringLiteral("kim.minsu@hanul.example"));
        form->FrameLogin()->btnLogin->click();
        ASSERT_TRUE(waitUntil([&] { return form->FrameRequestAuthNum() != nullptr; }, kSessionStartTimeout));
        form->FrameRequestAuthNum()->edtAuthNumber->setText(QString::fromLatin1(kCode));
        form->FrameRequestAuthNum()->btnRequestAuthNumOK->click();
        ASSERT_TRUE(waitUntil([&] { return form->FrameMain() != nullptr; }, kSessionStartTimeout));
        ASSERT_TRUE(waitUntil([&] { return form->TalkMgr()->IsMsgSynced(); }, kSessionStartTimeout));
    }

    // The administrator announces a custom chart of the demo organisation in
    // which 이영희 holds three posts: the first as the demo lists it with the
    // title "겸직", two more listed after it, "대리" and, the last one,
    // "팀장". Her posts' titles by their department's code, once the session
    // holds the chart.
    std::map<QString, QString> AnnounceLeesPosts()
    {
        const std::string leeId = "lee.younghee@" + std::string(kDomain);
        Json chart = form->TalkMgr()->OrgChartMgr()->OrgChartJson();
        chart["ocver"] = 2;
        chart["custom"] = "true";
        Json& nodes = chart["oclist"];
        Json* lee = nullptr;
        for (Json& node : nodes)
            if (node.value("userid", "") == leeId)
                lee = &node;
        if (!lee) {
            ADD_FAILURE() << "no 이영희 in the demo's chart";
            return {};
        }
        (*lee)["pos"] = "겸직";
        std::map<QString, QString> titles { { QString::fromStdString(lee->value("pnc", "")),
            QStringLiteral("겸직") } };
        const QString otherTitles[] = { QStringLiteral("대리"), QStringLiteral("팀장") };
        Json posts = Json::array();
        for (const Json& node : nodes) {
            const QString code = QString::fromStdString(node.value("nc", ""));
            if (node.value("nt", -1) != 0 || titles.contains(code) || posts.size() == 2)
                continue;
            const QString title = otherTitles[posts.size()];
            titles[code] = title;
            Json post = *lee;
            post["nc"] = "00090" + std::to_string(posts.size());
            post["pnc"] = code.toStdString();
            post["pos"] = title.toStdString();
            posts.push_back(std::move(post));
        }
        EXPECT_EQ(posts.size(), 2u);
        for (Json& post : posts)
            nodes.push_back(std::move(post));
        const std::string text = chart.dump();
        const Json seeded = server.call("/file/seed",
            { { "msgid", "DEMO-OC2" }, { "writertalkid", "0000" }, { "name", "org.json" },
                { "dataB64", QByteArray::fromStdString(text).toBase64().toStdString() } });
        server.call("/msg/inject",
            { { "msg",
                { { "mcmd", "imsg" }, { "scmd", "oc" }, { "id", "DEMO-OC2" }, { "from", "0000" },
                    { "stid", "ADMIN" }, { "ver", 2 }, { "to", Me() }, { "ocver", 2 },
                    { "fileurl", seeded["fileurl"] } } } });
        if (!waitUntil([&] { return form->TalkMgr()->OrgChartMgr()->getOrgChartVer() == 2; }, kTimeout)
            || !form->TalkMgr()->OrgChartMgr()->IsCustomOrgChart()) {
            ADD_FAILURE() << "the session did not take the custom chart";
            return {};
        }
        return titles;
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

    const std::map<std::string, std::string> expected
        = { { "SM$ACCEPTED", "1" }, { "SM$DECLINED", "0" }, { "SM$EXPIRED", "0" } };
    EXPECT_TRUE(waitUntil([&] { return Answers().size() >= expected.size(); }, kTimeout));
    // Whatever came late has had its time to arrive too.
    waitUntil([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_EQ(Answers(), expected);
    for (const char* room : { "SM$CLOSED", "SM$ACCEPTED", "SM$DECLINED", "SM$EXPIRED" })
        EXPECT_EQ(form->SecretRoomConfirmPopup(QString::fromLatin1(room)), nullptr) << room;
}

// The user closed the question of an invitation without an answer; its time
// ran out on the inviter's side, who invites again into the same room. That
// new invitation asks again, and one that comes while the room's question is
// open joins it. A sign-out closes the open question without an answer, and
// the sign-in after it in the same window asks again.
TEST_F(MainScreenTest, ANewInvitationOfARoomAsksAgainAndASignOutForgetsWhatWasAsked)
{
    const std::string room = "SM$INVITEDAGAIN";
    TfrmComfirmInviteSecretRoom* first = Invite(room, kLee);
    ASSERT_NE(first, nullptr);
    first->Chrome->findChild<QToolButton*>(QStringLiteral("btnFormClose"))->click();
    ASSERT_EQ(form->SecretRoomConfirmPopup(QString::fromStdString(room)), nullptr);

    QPointer<TfrmComfirmInviteSecretRoom> again = Invite(room, kLee);
    ASSERT_NE(again, nullptr) << "the new invitation asks nothing";
    EXPECT_EQ(Invite(room, kLee), again);
    EXPECT_EQ(PromptsShown(), 1);

    ASSERT_NO_FATAL_FAILURE(SignOutAndIn());
    EXPECT_TRUE(again.isNull() || !again->isVisible()) << "the question outlived its session";
    EXPECT_TRUE(Answers().empty()) << "the sign-out answered for the user";
    ASSERT_TRUE(waitUntil(
        [&] { return form->SecretRoomConfirmPopup(QString::fromStdString(room)) != nullptr; }, kTimeout))
        << "the sign-in asks nothing";
    EXPECT_EQ(PromptsShown(), 1);
    ASSERT_TRUE(waitUntil([&] { return form->TalkMgr()->ChatRoomMgr()->RSAObj() != nullptr; }, kTimeout));
    form->SecretRoomConfirmPopup(QString::fromStdString(room))->btnAccept->click();
    ASSERT_TRUE(waitUntil([&] { return !Answers().empty(); }, kTimeout));
    EXPECT_EQ(Answers(), (std::map<std::string, std::string> { { room, "1" } }));
}

// "사용자 정보" on a colleague in the chart opens the user information
// window with the colleague's picture, special-period badge and lines.
TEST_F(MainScreenTest, TheChartsUserInformationShowsThePictureTheBadgeAndTheLines)
{
    form->resize(380, 900);
    form->FrameMain()->setTabMenu(tmOrgChart);
    TfmOrgChart* chart = form->FrameMain()->FrameOrgChart();
    ASSERT_NE(chart, nullptr);
    const QString lee = QStringLiteral("T1002");
    ASSERT_TRUE(waitUntil(
        [&] { return chart->findOneTreeItemByNodeCode(nullptr, ftTalkId, lee) != nullptr; }, kTimeout));
    TBuddy* contact = form->TalkMgr()->BuddyMgr()->getBuddy(lee);
    ASSERT_NE(contact, nullptr);
    QImage red(58, 58, QImage::Format_ARGB32);
    red.fill(Qt::red);
    contact->SetPicBase64Img(TQtImgLib::BitmapToPngBase64(red));
    contact->setIsEE(true);
    contact->setIsEEStartDate(QDateTime::currentDateTime().addDays(-1));
    contact->setIsEEEndDate(QDateTime::currentDateTime().addDays(1));

    // A right click on the colleague, then the menu's item.
    const TOrgChartTreeViewItem* node = chart->findOneTreeItemByNodeCode(nullptr, ftTalkId, lee);
    chart->selectNode(node);
    QCoreApplication::processEvents();
    const QRect row = chart->tvOrgChart->visualRect(chart->Model()->indexOf(node));
    QWidget* viewport = chart->tvOrgChart->viewport();
    QContextMenuEvent click(QContextMenuEvent::Mouse, row.center(), viewport->mapToGlobal(row.center()));
    QCoreApplication::sendEvent(viewport, &click);
    ASSERT_TRUE(waitUntil([&] { return chart->pmUserMenu->isVisible(); }, kTimeout));
    QAction* userInfo = nullptr;
    for (QAction* action : chart->pmUserMenu->actions())
        if (action->text() == QStringLiteral("사용자 정보"))
            userInfo = action;
    ASSERT_NE(userInfo, nullptr);
    userInfo->trigger();
    chart->pmUserMenu->close();

    TfrmUserInfo* window = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* info = dynamic_cast<TfrmUserInfo*>(top); info && info->isVisible())
            window = info;
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isModal());
    EXPECT_TRUE(prompt.Texts.isEmpty()) << prompt.Last().toStdString();
    const QStringList lines = window->FrameUserInfo1->Memo1->toPlainText().split(u'\n');
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines[1], QStringLiteral("성명 : 이영희"));
    EXPECT_EQ(lines[2], QStringLiteral("전자우편 : lee.younghee@hanul.example"));
    const QImage picture = window->FrameUserInfo1->imgUserProfile->pixmap().toImage();
    EXPECT_EQ(picture.pixelColor(picture.rect().center()), QColor(Qt::red));
    EXPECT_FALSE(window->FrameUserInfo1->imgEEProf->pixmap().isNull()) << "the special-period badge";

    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &escape);
    EXPECT_FALSE(window->isVisible());
}

// 이영희 holds three posts of the domain's custom chart, each with the title
// the chart gives it. Through a change of her presence, a new name and a
// restart each post keeps its own title, while her name and presence follow
// her; the search rows and the user information of each post read its title.
TEST_F(MainScreenTest, EachPostOfACustomChartKeepsTheTitleTheChartGivesIt)
{
    const std::string leeId = "lee.younghee@" + std::string(kDomain);
    const std::map<QString, QString> titles = AnnounceLeesPosts();
    ASSERT_EQ(titles.size(), 3u);

    // What her posts show, once the tab shows her under that name and presence.
    const auto shown = [&](const QString& aName, bool aOnline) {
        SCOPED_TRACE(aName.toStdString());
        TfmOrgChart& tab = *form->FrameMain()->FrameOrgChart();
        TOrgChartModel& model = *tab.Model();
        ASSERT_TRUE(waitUntil(
            [&] {
                const auto found = model.findAll(nullptr, ftUserId, QString::fromStdString(leeId));
                return !model.IsBuilding() && found.size() == 3 && found.front()->UserName() == aName
                    && found.front()->IsOnline() == aOnline;
            },
            kTimeout));
        const TBuddy& contact = *form->TalkMgr()->BuddyMgr()->getBuddy(QStringLiteral("T1002"));
        std::map<std::string, std::string> titlesShown; // by the department's code
        for (const TOrgChartTreeViewItem* node :
            model.findAll(nullptr, ftUserId, QString::fromStdString(leeId))) {
            const QModelIndex index = model.indexOf(node);
            titlesShown[node->ParentNodeCode().toStdString()]
                = index.data(Qt::DisplayRole).toString().toStdString();
            EXPECT_EQ(index.data(TOrgChartModel::SecondTextRole).toString(), contact.UserNicName());
            EXPECT_EQ(node->IsOnline(), aOnline);
            EXPECT_EQ(tab.UserInfoLines(*node).value(0).toStdString(),
                "직급 : " + titles.at(node->ParentNodeCode()).toStdString());
        }
        std::map<std::string, std::string> expected;
        for (const auto& [code, title] : titles)
            expected[code.toStdString()] = (u'[' + title + u' ' + aName + u']').toStdString();
        EXPECT_EQ(titlesShown, expected);
    };
    form->FrameMain()->setTabMenu(tmOrgChart);
    ASSERT_NO_FATAL_FAILURE(shown(QStringLiteral("이영희"), true));

    server.call("/state/set", { { "talkid", "T1002" }, { "state", 0 } }); // offline
    NotifySync(2);
    ASSERT_NO_FATAL_FAILURE(shown(QStringLiteral("이영희"), false));

    server.call("/profile/set",
        { { "talkid", "T1002" },
            { "profile",
                { { "ftype", 0 },
                    { "fprofile", { { "pver", 2 }, { "pname", "이영희B" }, { "userid", leeId } } } } } });
    NotifySync(1);
    ASSERT_NO_FATAL_FAILURE(shown(QStringLiteral("이영희B"), false));

    form.reset();
    MakeForm();
    ASSERT_TRUE(waitUntil([&] { return form->FrameMain() != nullptr && form->TalkMgr()->IsMsgSynced(); },
        kSessionStartTimeout));
    form->FrameMain()->setTabMenu(tmOrgChart);
    ASSERT_NO_FATAL_FAILURE(shown(QStringLiteral("이영희B"), false));

    // A search of her name lists each post under its department with its title.
    TfmOrgChart& tab = *form->FrameMain()->FrameOrgChart();
    tab.edtSearch->setText(QStringLiteral("이영희B"));
    ASSERT_TRUE(waitUntil([&] { return tab.lbSearchBox->count() == 3; }, kTimeout));
    QStringList rows;
    for (int row = 0; row < tab.lbSearchBox->count(); ++row)
        rows << tab.lbSearchBox->item(row)->text();
    for (const auto& [code, title] : titles) {
        const TOrgChartTreeViewItem* depart = tab.Model()->findOne(nullptr, ftNodeCode, code);
        ASSERT_NE(depart, nullptr);
        EXPECT_TRUE(
            rows.contains(depart->UserName() + QStringLiteral(" [") + title + QStringLiteral("] 이영희B")))
            << rows.join(u',').toStdString();
    }
}

// "직급 변경" in the custom chart editor the more tab opens: every post of
// 이영희 in the editor's tree takes the title chosen in the position list,
// and "공유" publishes the chart with it, every other node as the chart gave it.
TEST_F(MainScreenTest, TheEditorsTitleChangeReachesEveryPostOfThePersonAndIsPublished)
{
    const QString leeId = QStringLiteral("lee.younghee@") + QLatin1String(kDomain);
    ASSERT_EQ(AnnounceLeesPosts().size(), 3u);
    const Json given = form->TalkMgr()->OrgChartMgr()->OrgChartJson();

    form->FrameMain()->setTabMenu(tmMore);
    TfmMore& more = *form->FrameMain()->FrameMore();
    emit more.lbPluginList->itemClicked(more.ListBoxItem5);
    QPointer<TfrmOrgChartManager> editor = more.OrgChartManager();
    ASSERT_FALSE(editor.isNull());
    TfmUserList& contacts = *editor->FrameUserList();
    const TOrgChartModel& tree = *editor->FrameOrgChart()->Model();
    ASSERT_TRUE(waitUntil(
        [&] {
            return !tree.IsBuilding() && tree.findAll(nullptr, ftUserId, leeId).size() == 3
                && contacts.Listed();
        },
        kTimeout));

    // Her row's menu, and the title chosen in the position list it opens.
    const QModelIndex row = contacts.Filter()->mapFromSource(
        contacts.Model()->index(contacts.Model()->findRow(QStringLiteral("T1002"))));
    ASSERT_TRUE(row.isValid());
    contacts.lvUserList->scrollTo(row);
    const QPoint at = contacts.lvUserList->visualRect(row).center();
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, contacts.lvUserList->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(contacts.lvUserList->viewport(), &click);
    ASSERT_TRUE(contacts.pmMakeMode->isVisible());
    contacts.MenuItem6->trigger();
    contacts.pmMakeMode->close();
    auto* positions = dynamic_cast<TfrmPosManager*>(QApplication::activeModalWidget());
    ASSERT_NE(positions, nullptr);
    positions->ListBox1->setCurrentRow(int(positions->Positions().indexOf(QStringLiteral("부장"))));
    positions->btnOK->click();
    for (const TOrgChartTreeViewItem* post : tree.findAll(nullptr, ftUserId, leeId))
        EXPECT_EQ(tree.indexOf(post).data(Qt::DisplayRole).toString().toStdString(), "[부장 이영희]")
            << post->ParentNodeCode().toStdString();

    prompt.Texts.clear();
    editor->btnShare->click();
    ASSERT_TRUE(waitUntil([&] { return !prompt.Texts.isEmpty(); }, kTimeout));
    EXPECT_EQ(prompt.Last(), QStringLiteral("조직도 게시에 성공하였습니다."));
    Json announced;
    for (const Json& entry : server.log(0, "/talkex/publishmsg"))
        if (entry["body"].value("scmd", "") == "ocp")
            announced = entry["body"];
    ASSERT_TRUE(announced.is_object()) << "no chart was announced";
    const Json file
        = server.call("/file/get", { { "fileurl", announced["fileurl"] }, { "talkpart", "0000" } });
    const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(file.value("plainB64", "")));
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    const Json published = Json::parse(bytes.mid(3).toStdString());
    // Each user node's title as the chart gave it, and as it was published, by user id and place.
    const auto userTitles = [](const Json& aChart) {
        std::multimap<std::string, std::string> out;
        for (const Json& node : aChart["oclist"])
            if (node.value("nt", -1) == 1)
                out.emplace(node.value("userid", ""), node.value("pos", ""));
        return out;
    };
    std::multimap<std::string, std::string> expected = userTitles(given);
    expected.erase(leeId.toStdString());
    for (int post = 0; post < 3; ++post)
        expected.emplace(leeId.toStdString(), "부장");
    EXPECT_EQ(userTitles(published), expected);
}

TEST_F(MainScreenTest, EveryPageShowsTheSessionAndTheRoomListDrivesTheUnreadBadge)
{
    TfmMain* host = form->FrameMain();
    ASSERT_NE(host->FrameOrgChart(), nullptr);
    ASSERT_NE(host->FrameChatRoomList(), nullptr);
    ASSERT_NE(host->FrameGW(), nullptr);

    // The room list holds the demo rooms; the chat tab and the launcher show their unread total.
    const auto rooms = form->TalkMgr()->ChatRoomMgr()->getChatRoomList();
    int unread = 0;
    for (const TChatRoom* room : rooms)
        unread += room->MsgUnreadCnt();
    ASSERT_GT(unread, 0);
    EXPECT_TRUE(waitUntil(
        [&] {
            return host->FrameChatRoomList()->Model()->rowCount() == int(rooms.size())
                && host->lbMsgTotalBadge->text() == TfmMain::BadgeText(unread);
        },
        kTimeout))
        << host->lbMsgTotalBadge->text().toStdString();
    EXPECT_EQ(launcher.Count, unread);

    // The chart the demo administrator announced reaches the chart page through the host.
    EXPECT_TRUE(waitUntil([&] { return host->FrameOrgChart()->Model()->rowCount() > 0; }, kTimeout));

    // The demo's groupware plug-ins come with the chart and show its tab.
    EXPECT_TRUE(waitUntil([&] { return !host->TabButton(tmGW)->isHidden(); }, kTimeout));

    // Tab walks the pages there are, back to the buddy list.
    host->setTabMenu(tmUserList);
    for (ETabMenu next : { tmOrgChart, tmChatList, tmGW, tmMore, tmUserList }) {
        host->showNextTabMenu();
        EXPECT_EQ(host->TabMenu(), next);
    }
}

TEST_F(MainScreenTest, MoreTabOpensItsDialogsAndRefusesTheDomainManagerToAUser)
{
    TfmMore* more = form->FrameMain()->FrameMore();
    ASSERT_NE(more, nullptr);
    form->FrameMain()->setTabMenu(tmMore);
    const auto openDialog = [&](QListWidgetItem* aItem) -> QDialog* {
        emit more->lbPluginList->itemClicked(aItem);
        return qobject_cast<QDialog*>(QApplication::activeModalWidget());
    };
    struct Case {
        QListWidgetItem* Item;
        std::function<bool(QDialog*)> IsExpected;
    };
    for (const Case& c :
        { Case { more->ListBoxItem3, [](QDialog* d) { return dynamic_cast<TfrmSetting*>(d) != nullptr; } },
            Case {
                more->ListBoxItem4, [](QDialog* d) { return dynamic_cast<TAboutForm*>(d) != nullptr; } } }) {
        QDialog* dialog = openDialog(c.Item);
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(c.IsExpected(dialog));
        QPointer<QDialog> gone(dialog);
        dialog->close();
        EXPECT_TRUE(waitUntil([&] { return gone.isNull(); }, kTimeout)) << "freed once closed";
    }

    // The demo user administers nothing: the server says no and no manager opens.
    emit more->lbPluginList->itemClicked(more->ListBoxItem6);
    EXPECT_TRUE(waitUntil([&] { return !prompt.Texts.isEmpty(); }, kTimeout));
    EXPECT_EQ(prompt.Last(), QStringLiteral("도메인 관리자가 아닙니다."));
    EXPECT_EQ(more->DomainUserManager(), nullptr);
}

// Whether the user administers the domain is asked off the main thread: the
// click returns before the answer, a second click meanwhile asks nothing more,
// and the manager opens once the server says yes.
TEST_F(MainScreenTest, TheDomainManagerOpensForAnAdministratorOnceTheServerSaysSo)
{
    TfmMore* more = form->FrameMain()->FrameMore();
    ASSERT_NE(more, nullptr);
    form->FrameMain()->setTabMenu(tmMore);
    const TTalkClientSetting& setting = *form->TalkMgr()->ClientSetting();
    server.call("/domain/admins",
        { { "domain", setting.GetDomain().toStdString() },
            { "admins", { setting.getUserId().toStdString() } } });
    server.clearLog();
    emit more->lbPluginList->itemClicked(more->ListBoxItem6);
    emit more->lbPluginList->itemClicked(more->ListBoxItem6);
    EXPECT_EQ(more->DomainUserManager(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return more->DomainUserManager() != nullptr; }, kTimeout));
    EXPECT_TRUE(prompt.Texts.isEmpty()) << prompt.Last().toStdString();
    std::vector<std::string> checks;
    for (const Json& entry : server.log(0, "/talkex/getoptions"))
        if (entry["body"].value("scmd", "") == "userman"
            && entry["body"]["body"].value("work", "") == "check")
            checks.push_back(entry["body"]["body"].value("userid", ""));
    EXPECT_EQ(checks, std::vector<std::string> { setting.getUserId().toStdString() });
    QPointer<TfrmDomainUserManager> manager = more->DomainUserManager();
    ASSERT_TRUE(waitUntil([&] { return !manager->Busy(); }, kTimeout));
    manager->close();
    EXPECT_TRUE(waitUntil([&] { return manager.isNull(); }, kTimeout)) << "freed once closed";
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
