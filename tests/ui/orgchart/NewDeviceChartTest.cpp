// A new device of a company (seeded on the stand-in) whose chart arrives
// before its colleagues, through the real main window and its session: the
// device's first profile sync fails, the chart comes with the message sync,
// and the colleagues come with the next profile sync, which a colleague's
// change brings. The chart tab then shows every colleague's position at
// once, as the next start would.
#include "core/buddy/BuddyMgr.h"
#include "core/orgchart/OrgChartMgr.h"
#include "core/session/TalkMgr.h"
#include "tests/support/StandInServer.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/UiTestSupport.h"
#include "tests/ui/main/MainFormSeams.h"
#include "ui/main/Login.h"
#include "ui/main/Main.h"
#include "ui/main/MainForm.h"
#include "ui/main/RequestAuthNum.h"
#include "ui/orgchart/OrgChart.h"
#include "ui/orgchart/OrgChartModel.h"
#include "ui/orgchart/OrgChartTreeViewItem.h"

#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;
using testsupport::StandInServer;
using testsupport::waitUntil;

constexpr int kCompanyPeople = 600;
constexpr auto kNewDeviceTimeout = std::chrono::seconds(60);

class NewDeviceChartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        company = server.seedCompany({ { "people", kCompanyPeople } });
        server.script("/talkex/requestprofsync",
            StandInServer::onlyFor({ { "synctype", int(stProfileOnly) } }, { { "result", 1 } }));
        form = std::make_unique<TfrmMainForm>(uitest::MainFormServicesOn(prompt, desktop, clock, server));
        form->show();

        // The user's steps: the address, the mailed code, the chart tab.
        ASSERT_TRUE(waitUntil([&] { return form->FrameLogin() != nullptr; }, kNewDeviceTimeout));
        form->FrameLogin()->edtEMail->setText(Text(company["userid"]));
        form->FrameLogin()->btnLogin->click();
        ASSERT_TRUE(waitUntil([&] { return form->FrameRequestAuthNum() != nullptr; }, kNewDeviceTimeout));
        form->FrameRequestAuthNum()->edtAuthNumber->setText(Text(company["authcode"]));
        form->FrameRequestAuthNum()->btnRequestAuthNumOK->click();
        ASSERT_TRUE(waitUntil([&] { return form->FrameMain() != nullptr; }, kNewDeviceTimeout));
        form->FrameMain()->setTabMenu(tmOrgChart);
        ASSERT_NE(form->FrameMain()->FrameOrgChart(), nullptr);
    }
    void TearDown() override { form.reset(); }

    static QString Text(const Json& aValue) { return QString::fromStdString(aValue.get<std::string>()); }

    const TOrgChartModel& Tab() const { return *form->FrameMain()->FrameOrgChart()->Model(); }

    // The first profile sync was answered by the script.
    bool FirstProfileSyncFailed() const
    {
        for (const Json& entry : server.log(0, "/talkex/requestprofsync"))
            if (entry.value("body", Json::object()).value("synctype", -1) == int(stProfileOnly)
                && entry.contains("status"))
                return true;
        return false;
    }

    // The tab shows the company's chart, its contacts bound as they are now.
    bool TabShowsTheChart() const
    {
        return !Tab().IsBuilding() && Tab().OCVer() == company["ocver"].get<int>()
            && !Tab().TopNodes().empty();
    }

    // The user nodes with a contact; with aWrong, those whose title is not
    // the chart's position, name and extension.
    int RegisteredNodes(std::vector<std::string>* aWrong = nullptr) const
    {
        std::map<QString, const Json*> byUserId;
        for (const Json& node : form->TalkMgr()->OrgChartMgr()->OrgChartJson()["oclist"])
            if (node["nt"] == 1)
                byUserId[Text(node["userid"])] = &node;
        int registered = 0;
        Tab().forEachNode(nullptr, [&](TOrgChartTreeViewItem* aNode) {
            if (!aNode->IsUser() || !aNode->Active())
                return;
            ++registered;
            const Json& node = *byUserId.at(aNode->UserId());
            const QString title
                = QStringLiteral("[%1 %2|%3]").arg(Text(node["pos"]), Text(node["nn"]), Text(node["ext"]));
            if (aWrong && aNode->PosName() != title)
                aWrong->push_back(aNode->PosName().toStdString() + " (" + title.toStdString() + ")");
        });
        return registered;
    }

    StandInServer server;
    testsupport::TempHome home;
    Json company; // what /company/seed answered
    uitest::TScriptedPrompt prompt;
    uitest::TFakeDesktop desktop;
    uitest::TFakeClock clock;
    std::unique_ptr<TfrmMainForm> form;
};

TEST_F(NewDeviceChartTest, ColleaguesStoredAfterTheChartShowTheirPositionsAtOnce)
{
    ASSERT_TRUE(waitUntil([&] { return FirstProfileSyncFailed() && TabShowsTheChart(); }, kNewDeviceTimeout))
        << "the chart after a failed first profile sync";
    ASSERT_EQ(RegisteredNodes(), 0) << "the chart came before the colleagues";

    // A colleague's change: the next profile sync brings every colleague.
    server.push(
        company["talkid"].get<std::string>(), { { "notitype", "pa" }, { "synctype", int(stProfileOnly) } });
    const int colleagues = company["accounts"].get<int>() - 1;
    const int online = company["onlineOthers"].get<int>();
    ASSERT_TRUE(waitUntil(
        [&] {
            return TabShowsTheChart() && Tab().TopNodes().front()->ChildOnlineCnt() == online
                && RegisteredNodes() == colleagues;
        },
        kNewDeviceTimeout));

    std::vector<std::string> wrong;
    RegisteredNodes(&wrong);
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << colleagues
                               << " colleagues show another title, the first: " << wrong.front();
}

} // namespace
