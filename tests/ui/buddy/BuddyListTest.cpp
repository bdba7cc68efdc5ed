// The buddy list on the main screen, signed in to the demo organisation:
// the colleagues' rows in name order, a presence change pushed by the server
// repainting its own row only, equal names, a contact removed while a search
// hides it, the dragged talk ids, contacts that go or come while the rows
// are made, and a click on a picture that shows the contact's profile.
#include "core/buddy/BuddyMgr.h"
#include "tests/ui/main/DemoMainForm.h"
#include "ui/buddy/TalkUserListItemAppearance.h"
#include "ui/buddy/UserList.h"
#include "ui/buddy/UserListModel.h"
#include "ui/chat/dialogs/RoomDialogs.h"

#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QTest>

namespace {

using Json = nlohmann::ordered_json;
using testsupport::waitUntil;

class BuddyListTest : public uitest::DemoMainForm {
protected:
    void SetUp() override
    {
        uitest::DemoMainForm::SetUp();
        if (HasFatalFailure())
            return;
        list = form->FrameMain()->FrameUserList();
        ASSERT_NE(list, nullptr);
        ASSERT_TRUE(waitUntil([&] { return list->Model()->rowCount() == 20; }, kTimeout));
    }

    QStringList ShownTexts() const
    {
        QStringList texts;
        for (int row = 0; row < list->Filter()->rowCount(); ++row)
            texts.append(list->Filter()->index(row, 0).data().toString());
        return texts;
    }

    // The presence badge of a row's picture (its bottom right corner), as painted.
    QImage PresenceStrip(const QString& aTalkId) const
    {
        const QModelIndex index
            = list->Filter()->mapFromSource(list->Model()->index(list->Model()->findRow(aTalkId)));
        const QRect row = list->lvUserList->visualRect(index);
        const int size = TTalkUserListItemAppearance::kPictureSize;
        const QPoint picture(row.left() + 4, row.top() + (row.height() - size) / 2);
        return list->lvUserList->viewport()
            ->grab(QRect(picture + QPoint(size - 10, size - 10), QSize(10, 10)))
            .toImage();
    }

    // A new profile of a colleague, announced to the session.
    void SetProfile(const char* aTalkId, const char* aMailName, const char* aName, int aFriendType)
    {
        server.call("/profile/set",
            { { "talkid", aTalkId },
                { "profile",
                    { { "ftype", aFriendType },
                        { "fprofile",
                            { { "pver", 2 }, { "pname", aName },
                                { "userid", std::string(aMailName) + "@" + kDomain } } } } } });
        NotifySync(1);
    }

    TfmUserList* list = nullptr;
};

TEST_F(BuddyListTest, ColleaguesAreListedByNameWithTheirNicknames)
{
    const QStringList texts = ShownTexts();
    EXPECT_TRUE(texts.contains(QStringLiteral("이영희")));
    EXPECT_FALSE(texts.contains(QStringLiteral("김민수"))) << "the user's own row is not listed";
    EXPECT_TRUE(std::is_sorted(texts.begin(), texts.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    })) << texts.join(u',').toStdString();

    // Dragging rows carries their talk ids, one a line.
    const QModelIndexList rows { list->Filter()->index(0, 0), list->Filter()->index(1, 0) };
    std::unique_ptr<QMimeData> mime(list->Filter()->mimeData(rows));
    ASSERT_NE(mime, nullptr);
    EXPECT_EQ(QString::fromUtf8(mime->data(QString::fromLatin1(TUserListModel::kTalkIdsMimeType))),
        rows[0].data(urTalkId).toString() + u'\n' + rows[1].data(urTalkId).toString());
}

TEST_F(BuddyListTest, APushedPresenceChangeRepaintsItsRowOnly)
{
    form->resize(380, 900);
    const QString park = QStringLiteral("T1003"); // away
    const QString lee = QStringLiteral("T1002"); // online
    const QImage parkBefore = PresenceStrip(park);
    const QImage leeBefore = PresenceStrip(lee);
    ASSERT_NE(parkBefore, leeBefore) << "an away badge differs from none";

    server.call("/state/set", { { "talkid", "T1003" }, { "state", 1 } }); // online
    NotifySync(2);
    // The away badge goes from 박지성's picture; 이영희's row is left as it was.
    EXPECT_TRUE(waitUntil([&] { return PresenceStrip(park) != parkBefore; }, kTimeout));
    EXPECT_EQ(form->TalkMgr()->BuddyMgr()->getBuddy(park)->UserState(), usOnLine);
    EXPECT_EQ(PresenceStrip(lee), leeBefore);
}

// Colleagues new to the list come in one profile sync, their names before
// every name listed. A view at the very top stays there and shows them, as
// on a new device's first sign-in, whether the rows come one at a time (a
// few) or in one reset of the rows (more); a view scrolled down keeps the
// contact at its top where it was through a reset.
TEST_F(BuddyListTest, RowsComingAboveKeepAViewAtTheTopAndAScrolledViewOnItsTopContact)
{
    form->resize(380, 600);
    form->TalkMgr()->setBuddyChangesPerTurn(100); // one share: the rows change in one pass
    QListView& view = *list->lvUserList;
    QScrollBar& bar = *view.verticalScrollBar();
    const struct {
        const char* Name;
        int Coming;
        int ScrolledBy; // pixels; 0: at the top
    } cases[] = {
        { "at the top, a few", 2, 0 },
        { "at the top, many", TUserListModel::kRowsChangedOneByOne + 4, 0 },
        { "scrolled, many", TUserListModel::kRowsChangedOneByOne + 4, 3 * TfmUserList::kRowHeight + 10 },
    };
    // Each case's names go before the names of the cases before it.
    char initial = 'A' + char(std::size(cases));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        --initial;
        ASSERT_TRUE(testsupport::mainLoopTurns());
        bar.setValue(bar.minimum() + c.ScrolledBy);
        ASSERT_EQ(bar.value(), bar.minimum() + c.ScrolledBy);
        const QModelIndex top = view.indexAt(QPoint(0, 0));
        const QString topTalkId = top.data(urTalkId).toString();
        const int topOffset = view.visualRect(top).top();

        const int rows = list->Model()->rowCount();
        Json coming = Json::array();
        for (int n = 0; n < c.Coming; ++n) {
            const std::string id = std::string(1, initial) + std::to_string(n);
            const std::string name = std::string(1, initial) + " " + std::to_string(10 + n);
            coming.push_back({ { "ftalkid", "N" + id }, { "ftype", 0 },
                { "fprofile", { { "pver", 1 }, { "pname", name }, { "userid", id + "@" + kDomain } } },
                { "fstate", 0 } });
        }
        Sync(1, coming);
        ASSERT_TRUE(waitUntil([&] { return list->Model()->rowCount() == rows + c.Coming; }, kTimeout));
        ASSERT_TRUE(testsupport::mainLoopTurns());

        const QModelIndex shownFirst = view.indexAt(QPoint(0, 0));
        if (c.ScrolledBy == 0) {
            EXPECT_EQ(bar.value(), bar.minimum());
            EXPECT_EQ(shownFirst.row(), 0) << "the first row shows";
            EXPECT_EQ(shownFirst.data().toString(), QString::fromStdString(coming[0]["fprofile"]["pname"]));
        } else {
            EXPECT_EQ(shownFirst.data(urTalkId).toString(), topTalkId);
            EXPECT_EQ(view.visualRect(shownFirst).top(), topOffset);
        }
    }
}

TEST_F(BuddyListTest, EqualNamesAreBothListed)
{
    SetProfile("T1004", "choi.yuri", "이영희", 0);
    ASSERT_TRUE(waitUntil([&] { return ShownTexts().count(QStringLiteral("이영희")) == 2; }, kTimeout))
        << ShownTexts().join(u',').toStdString();
    list->edtSearch->setText(QStringLiteral("영희"));
    EXPECT_EQ(ShownTexts(), QStringList(2, QStringLiteral("이영희")));
}

TEST_F(BuddyListTest, AContactRemovedUnderASearchIsGoneWhenTheSearchIsCleared)
{
    list->edtSearch->setText(QStringLiteral(" 영희 "));
    EXPECT_TRUE(list->IsSearching());
    EXPECT_EQ(ShownTexts(), QStringList { QStringLiteral("이영희") });

    SetProfile("T1003", "park.jisung", "박지성", 1); // no longer a friend
    ASSERT_TRUE(waitUntil([&] { return list->Model()->findRow(QStringLiteral("T1003")) < 0; }, kTimeout));
    EXPECT_EQ(ShownTexts(), QStringList { QStringLiteral("이영희") });

    list->edtSearch->clear();
    EXPECT_FALSE(list->IsSearching());
    EXPECT_EQ(ShownTexts().size(), 19);
    EXPECT_FALSE(ShownTexts().contains(QStringLiteral("박지성")));
}

// The rows are made a share of the contacts per turn after the list is
// asked for them: a contact that goes before its row is made is not listed,
// and one that comes meanwhile is.
TEST_F(BuddyListTest, ContactsThatGoOrComeWhileTheRowsAreMadeAreListedAsTheyAreThen)
{
    TBuddyMgr& buddies = *form->TalkMgr()->BuddyMgr();
    list->init(tvuView);
    buddies.delBuddy(QStringLiteral("T1002")); // 이영희
    const Json profile
        = { { "pver", 1 }, { "pname", "강다니엘" }, { "userid", std::string("kang@") + kDomain } };
    buddies.parseProfile(QStringLiteral("T1099"), fstFriend, &profile, dsOnline, usOnLine);
    ASSERT_TRUE(waitUntil(
        [&] { return list->Listed() && ShownTexts().contains(QStringLiteral("강다니엘")); }, kTimeout))
        << ShownTexts().join(u',').toStdString();
    EXPECT_FALSE(ShownTexts().contains(QStringLiteral("이영희")));
    EXPECT_EQ(ShownTexts().size(), 20);
}

TEST_F(BuddyListTest, AClickOnAPictureShowsTheContactsProfileAndOnTheNameOnlySelects)
{
    form->resize(380, 900);
    const auto profiles = [] {
        std::vector<TfrmUserProfileDetail*> open;
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* profile = dynamic_cast<TfrmUserProfileDetail*>(window); profile && profile->isVisible())
                open.push_back(profile);
        return open;
    };
    const QModelIndex lee = list->Filter()->mapFromSource(
        list->Model()->index(list->Model()->findRow(QStringLiteral("T1002"))));
    const QRect row = list->lvUserList->visualRect(lee);
    const auto* appearance = static_cast<TTalkUserListItemAppearance*>(list->lvUserList->itemDelegate());
    const QRect picture = appearance->PictureRect(row);
    ASSERT_TRUE(row.contains(picture));

    QTest::mouseClick(
        list->lvUserList->viewport(), Qt::LeftButton, {}, QPoint(picture.right() + 60, row.center().y()));
    QCoreApplication::processEvents();
    EXPECT_EQ(list->lvUserList->currentIndex(), lee);
    EXPECT_TRUE(profiles().empty()) << "a click on the name only selects";

    QTest::mouseClick(list->lvUserList->viewport(), Qt::LeftButton, {}, picture.center());
    ASSERT_TRUE(waitUntil([&] { return profiles().size() == 1 && profiles().front()->Filled(); }, kTimeout));
    TfrmUserProfileDetail* profile = profiles().front();
    EXPECT_TRUE(profile->isModal());
    EXPECT_EQ(profile->Title(), QStringLiteral("이영희 (lee.younghee@hanul.example)"));
    profile->close();
}

} // namespace
