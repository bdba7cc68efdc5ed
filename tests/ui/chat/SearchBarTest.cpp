// The search bar against a recording stand-in for the page: start, step,
// answers, the no-match callout, Esc and hiding.
#include "ui/chat/SearchObj.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// The two callbacks write into one list, so a test can check the order of searches and stops as
// well as their number. No page answers here: each test plays the page by calling fwbSearchResult
// itself.
class SearchBarTest : public testing::Test {
protected:
    void SetUp() override
    {
        Bar.OnSearchText = [this](const QString& aText, bool aForward) {
            Calls << (aForward ? QStringLiteral("forward:") : QStringLiteral("backward:")) + aText;
        };
        Bar.OnStopSearch = [this] { Calls << QStringLiteral("stop"); };
        Bar.SetVisible(true);
        // Cleared last, so that anything the bar reports while it is being shown stays out of what
        // the tests count.
        Calls.clear();
    }
    void Key(int aKey, Qt::KeyboardModifiers aModifiers = Qt::NoModifier)
    {
        QTest::keyClick(Bar.Edit(), Qt::Key(aKey), aModifiers);
    }
    // isHidden() tells whether the callout itself was hidden. isVisible() would also be false
    // whenever a parent is not on screen.
    bool CallOutShown() const { return !Bar.CallOut()->isHidden(); }

    TSearchObj Bar;
    QStringList Calls;
};

TEST_F(SearchBarTest, ASearchWithoutMatchesShowsTheCalloutEachTime)
{
    Bar.Edit()->setText(QStringLiteral("회의"));
    // The second round starts from the 0 of the first answer: Enter has to put the result back to
    // -1, unanswered, and a repeated 0 has to bring the callout up again.
    for (int round = 0; round < 2; ++round) {
        Key(Qt::Key_Return);
        EXPECT_EQ(Bar.FindResult(), -1);
        Bar.fwbSearchResult(0, 1);
        EXPECT_TRUE(CallOutShown()) << round;
        EXPECT_TRUE(Bar.CallOutTimer()->isActive());
        EXPECT_FALSE(Bar.NextButton()->isEnabled());
    }
    EXPECT_EQ(Calls, QStringList({ QStringLiteral("forward:회의"), QStringLiteral("forward:회의") }));
    // The timer's end hides it; typing hides it at once.
    QMetaObject::invokeMethod(Bar.CallOutTimer(), "timeout", Qt::DirectConnection);
    EXPECT_FALSE(CallOutShown());
    // The callout is brought up once more, so that the typed letter, and not the timer above, is
    // what hides it.
    Key(Qt::Key_Return);
    Bar.fwbSearchResult(0, 1);
    QTest::keyClicks(Bar.Edit(), QStringLiteral("x"));
    EXPECT_FALSE(CallOutShown());
}

TEST_F(SearchBarTest, AnswersSetTheCountTheOrdinalAndTheArrows)
{
    Bar.Edit()->setText(QStringLiteral("네"));
    Key(Qt::Key_F3); // before the first Enter: nothing
    EXPECT_TRUE(Calls.isEmpty());
    Key(Qt::Key_Return);
    // A count of 3 sets the ordinal to 0, hence "0 / 3". The later -1 leaves that count alone and
    // takes 2 as the ordinal, hence "2 / 3".
    Bar.fwbSearchResult(3, 1);
    EXPECT_EQ(Bar.FindResult(), 3);
    EXPECT_TRUE(Bar.PrevButton()->isEnabled() && Bar.NextButton()->isEnabled());
    EXPECT_EQ(Bar.FindResultLabel()->text(), QStringLiteral("0 / 3"));
    Bar.fwbSearchResult(-1, 2); // only the ordinal changes
    EXPECT_EQ(Bar.FindResult(), 3);
    EXPECT_EQ(Bar.FindResultLabel()->text(), QStringLiteral("2 / 3"));
    Key(Qt::Key_F3);
    Key(Qt::Key_F3, Qt::ShiftModifier);
    // The first entry is the search that Enter started; mid(1) leaves just the two steps by F3.
    EXPECT_EQ(Calls.mid(1), QStringList({ QStringLiteral("forward:네"), QStringLiteral("backward:네") }));
    EXPECT_FALSE(CallOutShown());
}

TEST_F(SearchBarTest, EscClearsThenHidesAndHidingStopsThePageSearch)
{
    Bar.Edit()->setText(QStringLiteral("abc"));
    Key(Qt::Key_Return);
    Bar.fwbSearchResult(2, 1);
    Key(Qt::Key_Escape);
    EXPECT_TRUE(Bar.Visible());
    EXPECT_TRUE(Bar.Edit()->text().isEmpty());
    EXPECT_FALSE(Bar.SearchStarted());
    EXPECT_EQ(Bar.FindResultLabel()->text(), QStringLiteral("0 / 0"));
    EXPECT_EQ(Calls.last(), QStringLiteral("stop"));
    Key(Qt::Key_Escape);
    EXPECT_FALSE(Bar.Visible());
    EXPECT_TRUE(Bar.isHidden());

    // The second half needs a search under way again, since the Esc above already ended the first
    // one.
    Bar.SetVisible(true);
    Bar.Edit()->setText(QStringLiteral("abc"));
    Key(Qt::Key_Return);
    Calls.clear();
    Bar.SetVisible(false);
    // Comparing the whole list shows that hiding stops the search exactly once, and that emptying
    // the text starts no new one.
    EXPECT_EQ(Calls, QStringList(QStringLiteral("stop")));
    EXPECT_TRUE(Bar.Edit()->text().isEmpty());
}

} // namespace
