// The tab host of the main screen without a session: the badge texts, the
// launcher count (also as the D-Bus signal a launcher hears), the order the
// Tab key walks, the width of the icon row, and tabs whose page is missing.
#include "tests/support/PrivateBus.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/main/DemoMainForm.h"
#include "ui/buddy/UserList.h"
#include "ui/main/LauncherBadge.h"
#include "ui/main/Main.h"
#include "ui/main/More.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QLabel>
#include <QStackedWidget>
#include <QToolButton>

#include <optional>

namespace {

using uitest::TFakeDesktop;
using uitest::TFakeLauncher;

// The window tests build a host with MakeHost; the two that check a rule through a static function
// of TfmMain need none. Without a session, the unread and groupware events are called directly.
class TabHostTest : public ::testing::Test {
protected:
    // The launcher is a parameter so that a test can hand over the recording fake or a badge that
    // sends on a real bus. The host is ready for events and clicks only after init.
    void MakeHost(ILauncherBadge* aLauncher)
    {
        host = std::make_unique<TfmMain>(
            nullptr, TMainScreenSession {}, TTabHostServices { &desktop, aLauncher, nullptr }, nullptr);
        host->init();
    }

    testsupport::TempHome home;
    TFakeDesktop desktop;
    TFakeLauncher launcher;
    // Declared last and so destroyed first, while the desktop and launcher it was given pointers
    // to still exist.
    std::unique_ptr<TfmMain> host;
};

TEST_F(TabHostTest, UnreadCountShowsOnTheChatTabAndTheLauncher)
{
    MakeHost(&launcher);
    struct Case {
        int Count;
        const char* Text; // "" hides the badge
        // Also tells whether a count is to be shown: where it is false, the launcher must hold 0,
        // so -1 never reaches it.
        bool Urgent;
    };
    // One host takes the cases in this order, so the 0 after 100 also proves that a badge already
    // shown goes away again.
    for (const Case& c : { Case { 1, "1", true }, Case { 99, "99", true }, Case { 100, "99+", true },
             Case { 0, "", false }, Case { -1, "", false } }) {
        SCOPED_TRACE(c.Count);
        // The fake adds up its attention calls over all cases, so each case compares with the
        // value from before its event: one more for 1, 99 and 100, no change for 0 and -1.
        const int attention = launcher.Attention;
        host->onMsgUnreadTotalCntEvent(c.Count);
        EXPECT_EQ(host->lbMsgTotalBadge->text(), QString::fromUtf8(c.Text));
        // The first character decides: '9' of "99+" asks for a badge, the terminating zero of ""
        // for none. isHidden reads the badge's own flag, whether or not its window is on screen.
        EXPECT_EQ(!host->imgBadgeChat->isHidden(), *c.Text != 0);
        EXPECT_EQ(launcher.Count, c.Urgent ? c.Count : 0);
        EXPECT_EQ(launcher.Urgent, c.Urgent);
        EXPECT_EQ(launcher.Attention, attention + (c.Urgent ? 1 : 0));
    }
    // The groupware badge follows the same rule, from either of its events.
    EXPECT_TRUE(host->imgBadgeGW->isHidden());
    host->onGWMsgCountEvent(100);
    EXPECT_EQ(host->lbGWTotalBadge->text(), QStringLiteral("99+"));
    EXPECT_FALSE(host->imgBadgeGW->isHidden());
    host->onGWMsgCountEvent(0);
    EXPECT_TRUE(host->imgBadgeGW->isHidden());
}

// Listens on its own connection to a bus for the launcher's signal.
class TLauncherListener : public QObject {
    Q_OBJECT
public:
    // Grows in step with Apps: entry n of both comes from the same signal.
    std::vector<QVariantMap> Updates;
    QStringList Apps;

public slots:
    void onUpdate(const QString& aApp, const QVariantMap& aProperties)
    {
        Apps.append(aApp);
        Updates.push_back(aProperties);
    }
};

TEST_F(TabHostTest, LauncherEntryUpdateCarriesTheCountAndTheUrgentFlag)
{
    testsupport::PrivateBus bus;
    QString why;
    ASSERT_TRUE(bus.start(why)) << why.toStdString();
    QDBusConnection listening
        = QDBusConnection::connectToBus(bus.address(), QStringLiteral("launcher-listener"));
    ASSERT_TRUE(listening.isConnected());
    TLauncherListener listener;
    // The empty service and path match any sender and object. The subscription must stand before
    // the badge sends, as the bus keeps no signal for later listeners.
    ASSERT_TRUE(listening.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
        QStringLiteral("Update"), &listener, SLOT(onUpdate(QString, QVariantMap))));

    TLauncherEntryBadge badge(bus.connection());
    MakeHost(&badge);
    host->onMsgUnreadTotalCntEvent(100);
    host->onMsgUnreadTotalCntEvent(0);
    // Signals arrive through the event loop, so both must be in before the list is indexed.
    ASSERT_TRUE(testsupport::waitUntil([&] { return listener.Updates.size() == 2; }));
    EXPECT_EQ(listener.Apps, QStringList(2, QStringLiteral("application://sondric.desktop")));
    EXPECT_EQ(listener.Updates[0].value(QStringLiteral("count")).toLongLong(), 100);
    // toLongLong would convert a plain int as well; only the type check pins the 64-bit integer on
    // the wire.
    EXPECT_EQ(
        listener.Updates[0].value(QStringLiteral("count")).metaType(), QMetaType::fromType<qlonglong>());
    EXPECT_TRUE(listener.Updates[0].value(QStringLiteral("count-visible")).toBool());
    EXPECT_TRUE(listener.Updates[0].value(QStringLiteral("urgent")).toBool());
    EXPECT_FALSE(listener.Updates[1].value(QStringLiteral("count-visible")).toBool());
    EXPECT_FALSE(listener.Updates[1].value(QStringLiteral("urgent")).toBool());
    // Qt keeps a named connection open until it is disconnected by name, even after the local
    // object is gone.
    QDBusConnection::disconnectFromBus(QStringLiteral("launcher-listener"));
}

TEST_F(TabHostTest, TabKeyWalksTheShownTabs)
{
    struct Case {
        ETabMenu Current;
        bool Org, GW, VA;
        // Empty where the key has no tab to go to, as from tmVAChatList.
        std::optional<ETabMenu> Next;
    };
    // With GW on, the walk from tmChatList goes to tmGW and then tmMore; with both plugins off it
    // goes straight to tmMore, and from there back to tmUserList.
    for (const Case& c : {
             Case { tmUserList, true, false, false, tmOrgChart },
             Case { tmUserList, false, false, false, tmChatList },
             Case { tmOrgChart, true, false, false, tmChatList },
             Case { tmChatList, true, false, false, tmMore },
             Case { tmChatList, true, true, false, tmGW },
             Case { tmChatList, true, false, true, tmVAChatList },
             Case { tmGW, true, true, false, tmMore },
             Case { tmVAChatList, true, false, true, std::nullopt },
             Case { tmMore, true, false, false, tmUserList },
         }) {
        SCOPED_TRACE(testing::Message() << int(c.Current) << c.Org << c.GW << c.VA);
        EXPECT_EQ(TfmMain::NextTabMenu(c.Current, c.Org, c.GW, c.VA), c.Next);
    }
}

TEST_F(TabHostTest, WithoutPluginsFourButtonsAndMissingPagesLeaveTheTabInPlace)
{
    MakeHost(&launcher);
    EXPECT_EQ(host->lyMenuIcons->width(), 240);
    EXPECT_TRUE(host->TabButton(tmGW)->isHidden());
    EXPECT_TRUE(host->TabButton(tmVAChatList)->isHidden());
    EXPECT_EQ(host->TabMenu(), tmUserList);
    EXPECT_TRUE(host->TabButton(tmUserList)->isChecked());
    auto* pages = host->findChild<QStackedWidget*>(QStringLiteral("lyTabContent"));
    EXPECT_EQ(pages->currentWidget(), host->PageLayout(tmUserList));

    host->TabButton(tmMore)->click();
    EXPECT_EQ(host->TabMenu(), tmMore);
    EXPECT_EQ(pages->currentWidget(), host->PageLayout(tmMore));
    // From tmMore the walk wraps round to the first tab.
    host->showNextTabMenu();
    EXPECT_EQ(host->TabMenu(), tmUserList);

    // The organisation chart's page is not built here: the tab stays where it was.
    host->TabButton(tmOrgChart)->click();
    EXPECT_EQ(host->TabMenu(), tmUserList);
    // A click checks a checkable button by itself, so the host has to give the check back to the
    // tab that stayed.
    EXPECT_TRUE(host->TabButton(tmUserList)->isChecked());
    EXPECT_EQ(pages->currentWidget(), host->PageLayout(tmUserList));
}

TEST_F(TabHostTest, OnlyAChartOfTheOrganisationRenamesTheUser)
{
    struct Case {
        bool Custom;
        const char* OrgName;
        bool Rename;
    };
    // The user is 김민수 now. A name is taken only from a chart that is not custom, and only if it is
    // neither empty nor the one already held: 홍길동 passes once, and fails when Custom is set.
    for (const Case& c : { Case { false, "홍길동", true }, Case { true, "홍길동", false },
             Case { false, "김민수", false }, Case { false, "", false } }) {
        SCOPED_TRACE(c.OrgName);
        EXPECT_EQ(
            TfmMain::ShouldTakeOrgChartName(c.Custom, QString::fromUtf8(c.OrgName), QStringLiteral("김민수")),
            c.Rename);
    }
}

} // namespace

#include "TabHostTest.moc"
