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

// Colleagues new to the list come in one profile sync, as on a new device's
// first sign-in, whether a few (the rows come one at a time) or many (in one
// reset of the rows). A view at the very top stays there and shows the names
// that come before every name listed; in a view scrolled down every contact
// in view stays where it was, whatever lands above or below it, also when
// the contact at its top is renamed away.
TEST_F(BuddyListTest, RowsComingKeepAViewAtTheTopAndAScrolledViewWhereItWas)
{
    form->resize(380, 600);
    form->TalkMgr()->setBuddyChangesPerTurn(100); // one share: the rows change in one pass
    QListView& view = *list->lvUserList;
    QScrollBar& bar = *view.verticalScrollBar();
    constexpr int kFew = 2;
    constexpr int kMany = TUserListModel::kRowsChangedOneByOne + 4;
    constexpr int kScrolled = 3 * TfmUserList::kRowHeight + 10; // pixels
    const struct {
        const char* Name;
        int Above; // names before every name listed
        int Below; // names after every name listed
        int ScrolledBy; // pixels; 0: at the top
        bool RenameTop = false; // the contact at the view's top takes a name after every name
    } cases[] = {
        { "at the top, a few", kFew, 0, 0 },
        { "at the top, many", kMany, 0, 0 },
        { "scrolled, a few above", kFew, 0, kScrolled },
        { "scrolled, a few below", 0, kFew, kScrolled },
        { "scrolled, a few above and below", kFew, kFew, kScrolled },
        { "scrolled, many above", kMany, 0, kScrolled },
        { "scrolled, many above and below", kMany / 2, kMany / 2, kScrolled },
        { "scrolled, a few above, the top renamed", kFew, 0, kScrolled, true },
        { "scrolled, many above, the top renamed", kMany, 0, kScrolled, true },
    };
    const auto shown = [&](const QString& aTalkId) {
        return list->Filter()->mapFromSource(list->Model()->index(list->Model()->findRow(aTalkId)));
    };
    // Each case's names before go before those of the cases before it, its
    // names after go after them.
    char initial = 'A' + char(std::size(cases));
    int later = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        --initial;
        ++later;
        ASSERT_TRUE(testsupport::mainLoopTurns());
        bar.setValue(bar.minimum() + c.ScrolledBy);
        ASSERT_EQ(bar.value(), bar.minimum() + c.ScrolledBy);
        // The contacts in view and the height each shows at.
        std::vector<std::pair<QString, int>> inView;
        for (QModelIndex at = view.indexAt(QPoint(0, 0));
             at.isValid() && view.visualRect(at).top() < view.viewport()->height();
             at = at.siblingAtRow(at.row() + 1))
            inView.emplace_back(at.data(urTalkId).toString(), view.visualRect(at).top());
        ASSERT_GT(inView.size(), 2u);

        const int rows = list->Model()->rowCount();
        Json coming = Json::array();
        // Every contact listed has the profile version 1.
        const auto come = [&](const std::string& aTalkId, const std::string& aUserId,
                              const std::string& aName, int aVersion = 1) {
            coming.push_back({ { "ftalkid", aTalkId }, { "ftype", 0 },
                { "fprofile", { { "pver", aVersion }, { "pname", aName }, { "userid", aUserId } } },
                { "fstate", 0 } });
        };
        for (int n = 0; n < c.Above; ++n) {
            const std::string id = std::string(1, initial) + std::to_string(n);
            come("N" + id, id + "@" + kDomain, std::string(1, initial) + " " + std::to_string(10 + n));
        }
        // "힣", the last Hangul syllable, goes after every Korean name.
        const std::string after = "힣" + std::to_string(later) + " ";
        for (int n = 0; n < c.Below; ++n) {
            const std::string id = "z" + std::to_string(later) + "n" + std::to_string(n);
            come("N" + id, id + "@" + kDomain, after + std::to_string(10 + n));
        }
        const QString renamed = c.RenameTop ? inView.front().first : QString();
        if (c.RenameTop) {
            const TBuddy* top = form->TalkMgr()->BuddyMgr()->getBuddy(renamed);
            ASSERT_NE(top, nullptr);
            come(renamed.toStdString(), top->UserId().toStdString(), after + "renamed", 2);
        }
        Sync(1, coming);
        ASSERT_TRUE(waitUntil(
            [&] {
                return list->Model()->rowCount() == rows + c.Above + c.Below
                    && (renamed.isEmpty() || shown(renamed).data().toString().startsWith(u'힣'));
            },
            kTimeout));
        ASSERT_TRUE(testsupport::mainLoopTurns());

        if (c.ScrolledBy == 0) {
            const QModelIndex shownFirst = view.indexAt(QPoint(0, 0));
            EXPECT_EQ(bar.value(), bar.minimum());
            EXPECT_EQ(shownFirst.row(), 0) << "the first row shows";
            EXPECT_EQ(shownFirst.data().toString(), QString::fromStdString(coming[0]["fprofile"]["pname"]));
            continue;
        }
        QStringList moved;
        for (const auto& [talkId, top] : inView) {
            const QModelIndex at = shown(talkId);
            if (talkId != renamed && view.visualRect(at).top() != top)
                moved << QStringLiteral("%1 from %2 to %3")
                             .arg(at.data().toString())
                             .arg(top)
                             .arg(view.visualRect(at).top());
        }
        EXPECT_TRUE(moved.isEmpty()) << "contacts moved in the view: " << moved.join(", ").toStdString();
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
