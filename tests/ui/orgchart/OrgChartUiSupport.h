#pragma once
// A session signed in against the stand-in server for the organisation chart
// windows, with a made-up organisation of 5,000 users whose account holders
// are the session's contacts.
#include "core/buddy/BuddyMgr.h"
#include "core/orgchart/OrgChartMgr.h"
#include "core/session/TalkMgr.h"
#include "tests/core/orgchart/GeneratedOrg.h"
#include "tests/core/session/SessionTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/buddy/UserList.h"
#include "ui/main/SessionServices.h"
#include "ui/orgchart/OrgChart.h"
#include "ui/orgchart/OrgChartManager.h"
#include "ui/orgchart/OrgChartServices.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>

namespace orgchartui {

using Json = nlohmann::ordered_json;
using namespace sessiontest;

class SignedInTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AddUsers(server);
        mgr = std::make_unique<TTalkMgr>(EndpointsOf(server));
        ASSERT_EQ(mgr->doLoginProcessInit(kMe), 0);
        ASSERT_EQ(
            mgr->doLoginProcess(QString::fromStdString(server.authCode(kMe)), kPassword, kDeviceUUID, 0, 0),
            0);
        ASSERT_TRUE(testsupport::waitUntil([this] { return mgr->BuddyMgr() && mgr->OrgChartMgr(); }));
    }
    void TearDown() override { mgr.reset(); }

    // The generated organisation's account holders become contacts.
    const orgcharttest::TGeneratedOrg& Org()
    {
        if (!org) {
            org = std::make_unique<orgcharttest::TGeneratedOrg>(orgcharttest::MakeOrg(5000, 7, kDomain, kMe));
            orgcharttest::AddContacts(*org, *mgr->BuddyMgr(), kMe);
        }
        return *org;
    }

    // The chart the session's manager holds, as the server announces a new one.
    void ServeChart(const Json& aChart)
    {
        const std::string text = aChart.dump();
        const Json reply = server.call("/file/seed",
            { { "msgid", "OC" + std::to_string(aChart.value("ocver", 0)) }, { "writertalkid", "0000" },
                { "name", "org.json" },
                { "dataB64", QByteArray::fromStdString(text).toBase64().toStdString() } });
        mgr->OrgChartMgr()->recvNewOrgChart({ { "id", "OC" + std::to_string(aChart.value("ocver", 0)) },
            { "ocver", aChart.value("ocver", 0) }, { "fileurl", reply["fileurl"] } });
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return mgr->OrgChartMgr()->getOrgChartVer() == aChart.value("ocver", 0); },
            std::chrono::seconds(20)));
    }

    // A dialog's chart is read on a worker: waits until its tree shows it.
    static bool TreeShown(const TfmOrgChart& aTree)
    {
        return testsupport::waitUntil([&] { return !aTree.Model()->IsBuilding(); }, std::chrono::seconds(20));
    }
    // Waits until the chart editor shows its tree and its contact list.
    static bool EditorShown(const TfrmOrgChartManager& aEditor)
    {
        return TreeShown(*aEditor.FrameOrgChart())
            && testsupport::waitUntil([&] { return aEditor.FrameUserList()->Listed(); });
    }

    // The main screen's chart tab on the session, without a chart until it is given one.
    std::unique_ptr<TfmOrgChart> Tab()
    {
        auto tab = std::make_unique<TfmOrgChart>(nullptr, Session(), nullptr, Services());
        tab->init(tvuView, ooftMain);
        return tab;
    }

    // The session's managers, as the chart windows reach them.
    TOrgChartSession Session() { return OrgChartSessionOf(*mgr); }
    // The session as the chart editor reaches it.
    TOrgChartEditorSession EditorSession() { return OrgChartEditorSessionOf(*mgr); }

    // Message boxes and text prompts answered by the test.
    TOrgChartServices Services()
    {
        TOrgChartServices services;
        services.Prompt = &prompt;
        services.InputQuery = [this](QWidget*, const QString& aCaption, const QString&, const QString&,
                                  std::function<void(const QString&)> aConfirmed) {
            captions.append(aCaption);
            if (inputs.empty())
                return;
            const QString typed = inputs.front();
            inputs.pop_front();
            aConfirmed(typed);
        };
        services.Now = [] { return QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89)); };
        return services;
    }

    testsupport::TempHome home;
    testsupport::StandInServer server;
    std::unique_ptr<TTalkMgr> mgr;
    std::unique_ptr<orgcharttest::TGeneratedOrg> org;
    uitest::TScriptedPrompt prompt;
    std::deque<QString> inputs;
    QStringList captions;
};

} // namespace orgchartui
