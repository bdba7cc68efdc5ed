#include "comm/notilink/MsgNotiMgr.h"
#include "foundation/base/AppOption.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

// Centres that show nothing: calls are accepted and change nothing.
TEST(MsgNotiMgr, CentresThatShowNothingAcceptEveryCall)
{
    testsupport::TempHome home;
    const struct {
        TNotiCenterType asked;
        TNotiCenterType kept;
    } cases[] = {
        { nctQuenza, nctQuenza }, { nctWindows10NotiCenter, nctWindows10NotiCenter }, // no centre at all
    };
    for (const auto& c : cases) {
        TMsgNotiMgr manager(c.asked);
        EXPECT_EQ(manager.NotiCenterType(), c.kept);
        manager.addNotiMsg(ntMsg, QStringLiteral("room"), QStringLiteral("t"), QStringLiteral("b"), QString(),
            QDateTime::currentDateTime(), QImage(4, 4, QImage::Format_ARGB32), QImage());
        manager.closeMsgNoti(QStringLiteral("room"));
    }
    FreeAppOption();
}

} // namespace
