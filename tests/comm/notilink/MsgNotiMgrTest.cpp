/*
 * Runs the notice manager with centres that display nothing, then with one that records what it is
 * handed. The manager stands between the caller and its centre: it shortens and cleans the title
 * and body before passing them on, so the recorded texts show the result. Each test sets up a
 * temporary home before it creates a manager and calls FreeAppOption() while that home still
 * exists.
 */
#include "comm/notilink/MsgNotiMgr.h"
#include "foundation/base/AppOption.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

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

// A notice shows one line of title and a few of body, whatever the sender sent.
TEST(MsgNotiMgr, ANoticeCarriesTheStartOfALongTextWithoutReorderingMarks)
{
    struct TShown {
        QString Title;
        QString Body;
    };
    class TRecordingCenter : public TMsgNotiCenter {
    public:
        // Writes into the test's own vector, because the manager takes ownership of the centre and
        // the test keeps no pointer to it.
        explicit TRecordingCenter(std::vector<TShown>& aShown)
            : FShown(aShown)
        {
        }
        void addNotiMsg(ENotiType, const QString&, const QString& aTitle, const QString& aBody,
            const QString&, const QDateTime&, QImage, bool, QImage) override
        {
            FShown.push_back({ aTitle, aBody });
        }

    private:
        std::vector<TShown>& FShown;
    };
    testsupport::TempHome home;
    // Declared before the manager, so it outlives the centre that refers to it.
    std::vector<TShown> shown;
    TMsgNotiMgr manager(nctQuenza);
    manager.setNotiCenter(std::make_unique<TRecordingCenter>(shown));
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80"); // one character, two UTF-16 units

    // Titles end at 300 UTF-16 units and bodies at 1000. A line break becomes a blank in the title
    // but stays in the body. In the last case 999 units and a pair make 1001; a cut at 1000 would
    // split the pair, so 999 remain.
    const struct {
        QString Title;
        QString Body;
        QString ShownTitle;
        QString ShownBody;
    } cases[] = {
        { "Kim", "first line\nsecond line", "Kim", "first line\nsecond line" },
        { QString(20 * 1024 * 1024, u'x'), QString(20 * 1024 * 1024, u'y'), QString(300, u'x'),
            QString(1000, u'y') },
        { QString::fromUtf8("\u202Eexe.txt\nKim"), QString::fromUtf8("see \u2066\u202Efdp.exe"),
            "exe.txt Kim", "see fdp.exe" },
        // A character is not cut in two at the end.
        { "t", QString(999, u'z') + smile, "t", QString(999, u'z') },
    };
    for (const auto& c : cases) {
        manager.addNotiMsg(ntMsg, QStringLiteral("room"), c.Title, c.Body, QString(),
            QDateTime::currentDateTime(), QImage(), QImage());
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back().Title, c.ShownTitle);
        EXPECT_EQ(shown.back().Body, c.ShownBody);
    }
    // One call hands the centre exactly one notice.
    EXPECT_EQ(shown.size(), std::size(cases));
    FreeAppOption();
}

} // namespace
