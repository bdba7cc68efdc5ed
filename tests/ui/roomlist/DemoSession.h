#pragma once
// A session of the demo user against a stand-in seeded with the demo
// organisation (scripts/demo), its first message sync done: five rooms with
// their history.
#include "core/session/TalkMgr.h"
#include "tests/core/session/SessionTestSupport.h"
#include "tests/support/StandInServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace uitest {

class DemoSession : public ::testing::Test {
protected:
    static constexpr char kCode[] = "246810";
    static constexpr auto kSyncTimeout = std::chrono::seconds(20);

    void SetUp() override
    {
        const auto login = server.seedDemo(kCode);
        mgr = std::make_unique<TTalkMgr>(sessiontest::EndpointsOf(server));
        ASSERT_EQ(mgr->doLoginProcessInit(QString::fromStdString(login["userid"].get<std::string>())), 0);
        ASSERT_EQ(
            mgr->doLoginProcess(QString::fromLatin1(kCode),
                QString::fromStdString(login["password"].get<std::string>()), sessiontest::kDeviceUUID, 0, 0),
            0);
        ASSERT_TRUE(testsupport::waitUntil([this] { return mgr->IsMsgSynced(); }, kSyncTimeout));
    }
    void TearDown() override { mgr.reset(); }

    testsupport::TempHome home;
    testsupport::StandInServer server;
    std::unique_ptr<TTalkMgr> mgr;
};

} // namespace uitest
