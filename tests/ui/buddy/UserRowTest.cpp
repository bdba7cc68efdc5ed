// The rows of the buddy list without a session: the strip cell a row's
// "RImage" value picks, the widths of the row's texts, the rows a scrolled
// view shows, rows of equal names found as rows come and go, and the user
// information popup.
#include "ui/buddy/TalkUserListItemAppearance.h"
#include "ui/buddy/UserInfo.h"
#include "ui/buddy/UserList.h"
#include "ui/buddy/UserListModel.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardItemModel>

namespace {

using Appearance = TTalkUserListItemAppearance;

TEST(UserRowTest, RImageValuePicksAStripCell)
{
    // Cells is the number of cells in the strip and Index the cell expected. A missing value or
    // text that is no number gives cell 0, a number past the end gives the last cell (5 of 2 gives
    // 1), and a strip of no cells gives -1. The text "-1" gives cell 1, so a negative value is not
    // taken as 0.
    struct Case {
        QVariant Value;
        int Cells;
        int Index;
    };
    for (const Case& c : { Case { QVariant(), 2, 0 }, Case { 0, 2, 0 }, Case { 1, 2, 1 }, Case { 5, 2, 1 },
             Case { QStringLiteral("-1"), 2, 1 }, Case { QStringLiteral("x"), 2, 0 }, Case { true, 3, 1 },
             Case { false, 3, 0 }, Case { 0, 0, -1 } }) {
        SCOPED_TRACE(c.Value.toString().toStdString() + "/" + std::to_string(c.Cells));
        EXPECT_EQ(Appearance::StripCellIndex(c.Value, c.Cells), c.Index);
    }
    // A 32 x 48 strip of two cells: each cell is the strip's whole width.
    EXPECT_EQ(Appearance::StripCellSourceRect(0, 2, { 32, 48 }), QRectF(0, 0, 32, 24));
    // Cells are stacked downwards: 48 / 2 = 24 pixels each, so cell 1 starts at y = 24.
    EXPECT_EQ(Appearance::StripCellSourceRect(1, 2, { 32, 48 }), QRectF(0, 24, 32, 24));
    // Without cells or without a strip nothing is drawn.
    EXPECT_TRUE(Appearance::StripCellSourceRect(-1, 0, { 32, 48 }).isEmpty());
    EXPECT_TRUE(Appearance::StripCellSourceRect(0, 2, {}).isEmpty());
}

// A colleague's name or status line holding marks that reorder text paints
// its row as the text without them would.
TEST(UserRowTest, ARowShowsNamesWithoutTheMarksThatReorderThem)
{
    // Paints one row off screen. The name is the item's display text and the second line its
    // urTextBottom value; the image is filled first because a new QImage holds undefined pixels,
    // which would upset the comparison.
    const auto paint = [](const QString& aName, const QString& aTextBottom) {
        QStandardItemModel model;
        auto* item = new QStandardItem(aName);
        item->setData(aTextBottom, urTextBottom);
        model.appendRow(item);
        QImage row(360, 60, QImage::Format_ARGB32);
        row.fill(Qt::white);
        QPainter painter(&row);
        QStyleOptionViewItem option;
        option.rect = row.rect();
        option.font = QFont();
        Appearance().paint(&painter, option, model.index(0, 0));
        return row;
    };
    // U+202E, the right-to-left override, would show the letters after it in reverse order if it
    // reached the text layout.
    const QString marked = QString::fromUtf8("\u202Eexe.txt");
    const QString plain = QStringLiteral("exe.txt");
    // The mark is tried first in the name, then in the status line, with the other text the same
    // on both sides, so a difference in pixels can come only from the mark.
    EXPECT_EQ(paint(marked, QStringLiteral("회의 중")), paint(plain, QStringLiteral("회의 중")));
    EXPECT_EQ(paint(QStringLiteral("이순신"), marked), paint(QStringLiteral("이순신"), plain));
}

TEST(UserRowTest, RowLayoutFollowsTheRowWidth)
{
    // With no glyph the picture starts at 0 and the text at 41. The bottom line gets 360 - 20 =
    // 340 pixels; TextRightWidth also gives up the 100 passed in and the text's start, which
    // leaves 199.
    const TUserRowLayout plain = Appearance::RowLayout(360, 0, 100);
    EXPECT_EQ(plain.PictureX, 0);
    EXPECT_EQ(plain.TextX, 41);
    EXPECT_EQ(plain.TextBottomWidth, 340);
    EXPECT_EQ(plain.TextRightWidth, 360 - 100 - 41 - 20);
    // A glyph 24 wide moves picture and text alike: 0 + 24 and 41 + 24 = 65.
    const TUserRowLayout withGlyph = Appearance::RowLayout(360, 24, 100);
    EXPECT_EQ(withGlyph.PictureX, 24);
    EXPECT_EQ(withGlyph.TextX, 65);
}

TEST(UserRowTest, RowsInViewOfAScrolledList)
{
    // First and Last are inclusive row numbers, worked out for rows 59 pixels high. Scrolled by
    // 59, a view 400 high covers pixels 59 to 458, which is rows 1 to 7, the last one only in
    // part. With 3 rows the last is held at 2 although there is room for more.
    struct Case {
        int Rows, Scroll, Height;
        bool Any;
        int First, Last;
    };
    for (const Case& c : { Case { 0, 0, 400, false, 0, 0 }, Case { 100, 0, 400, true, 0, 6 },
             Case { 100, 59, 400, true, 1, 7 }, Case { 100, 5841, 59, true, 99, 99 },
             Case { 3, 0, 400, true, 0, 2 } }) {
        SCOPED_TRACE(testing::Message() << c.Rows << "/" << c.Scroll << "/" << c.Height);
        int first = 0;
        int last = 0;
        ASSERT_EQ(
            TfmUserList::GetIndexInView(c.Rows, TfmUserList::kRowHeight, c.Scroll, c.Height, first, last),
            c.Any);
        // For an empty list the function returns false and the two numbers are not looked at.
        if (c.Any) {
            EXPECT_EQ(first, c.First);
            EXPECT_EQ(last, c.Last);
        }
    }
}

// Names that compare equal (in any letter case) share a place in the order:
// each row is still found by its own talk id, whether a few rows changed one
// by one or many came and went in one pass.
TEST(UserRowTest, RowsOfEqualNamesAreFoundByTheirTalkIdsAsRowsComeAndGo)
{
    const auto row = [](const char* aTalkId, const char* aName) {
        const QString name = QString::fromUtf8(aName);
        return TUserRow { QString::fromLatin1(aTalkId), name, QString(), name };
    };
    TUserListModel model;
    model.setRows({ row("T1", "Kim"), row("T2", "kim"), row("T3", "KIM"), row("T4", "Lee"),
        row("T5", "김민준"), row("T6", "김민준"), row("T7", "김민준"), row("T8", "박지성") });

    // Leaving names the rows to take out and Coming the rows to put in. A talk id in both is a
    // contact whose row changes its name and so its place.
    struct Step {
        const char* Name;
        QSet<QString> Leaving;
        std::vector<TUserRow> Coming;
    };
    std::vector<Step> steps;
    steps.push_back({ "one renamed to an equal name", { "T2" }, { row("T2", "김민준") } });
    // T9 was never listed, so a leaving id without a row must do no harm. T2, T4 and T7 stay and
    // have to be found among the new rows of equal names.
    steps.push_back({ "many in one pass", { "T1", "T3", "T5", "T6", "T8", "T9" },
        { row("T1", "kIm"), row("T3", "박지성"), row("T5", "Lee"), row("T6", "김민준"), row("T10", "KIM"),
            row("T11", "김민준"), row("T12", "kim"), row("T13", "LEE"), row("T14", "박지성"),
            row("T15", "김민준"), row("T16", "가"), row("T17", "힣") } });
    for (Step& step : steps) {
        SCOPED_TRACE(step.Name);
        const QSet<QString> leaving = step.Leaving;
        // The ids are collected before the call because the rows are then moved into the model.
        QSet<QString> coming;
        for (const TUserRow& r : step.Coming)
            coming.insert(r.TalkId);
        model.changeRows(step.Leaving, std::move(step.Coming));
        for (int i = 0; i < model.rowCount(); ++i) {
            // A search by name alone could stop at a neighbour of the same name; the index must be
            // that of this very talk id.
            EXPECT_EQ(model.findRow(model.row(i).TalkId), i) << model.row(i).TalkId.toStdString();
            if (i > 0) {
                EXPECT_LE(QString::compare(model.row(i - 1).Name, model.row(i).Name, Qt::CaseInsensitive), 0);
            }
        }
        // Only ids that left and did not come back are gone: none in the first step, T8 and T9 in
        // the second.
        for (const QString& talkId : leaving - coming)
            EXPECT_EQ(model.findRow(talkId), -1) << talkId.toStdString();
    }
    // The first step keeps 8 rows; the second takes out 5 that exist and adds 12: 8 - 5 + 12 = 15.
    EXPECT_EQ(model.rowCount(), 15);
}

TEST(UserRowTest, UserInfoShowsItsLinesOverTheDefaultPictureAndEscapeCloses)
{
    TfrmUserInfo info;
    // Taken before init() as the reference for the later comparison. It must not be null, or two
    // missing pictures would compare equal.
    const QImage defaultPicture = info.FrameUserInfo1->imgUserProfile->pixmap().toImage();
    ASSERT_FALSE(defaultPicture.isNull());
    const QStringList lines { QStringLiteral("[과장] 이영희"), QStringLiteral("클라이언트파트"),
        QStringLiteral("lee.younghee@hanul.example"), QStringLiteral("02-3456-7001"),
        QStringLiteral("010-5555-1001"), QStringLiteral("내선 7001") };
    // The pointer is valid but the image is null, which must leave the default picture in place.
    const QImage empty;
    info.FrameUserInfo1->init(&empty, lines);
    EXPECT_EQ(info.FrameUserInfo1->Memo1->toPlainText().split(u'\n'), lines);
    EXPECT_EQ(info.FrameUserInfo1->imgUserProfile->pixmap().toImage(), defaultPicture);
    // The popup is not shown yet, so isVisible() would be false for every child; isHidden() tells
    // that this one was hidden itself.
    EXPECT_TRUE(info.FrameUserInfo1->imgPhoneOffice->isHidden());

    QImage red(50, 50, QImage::Format_ARGB32);
    red.fill(Qt::red);
    info.FrameUserInfo1->init(&red, lines);
    // A 50 x 50 image ends at pixel 49, so red at (50, 50) also shows that the label's picture is
    // larger than the one passed in.
    EXPECT_EQ(info.FrameUserInfo1->imgUserProfile->pixmap().toImage().pixelColor(50, 50), QColor(Qt::red));

    // The popup must be on screen first, or the visibility checks after the two keys would say
    // nothing.
    info.show();
    QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(&info, &other);
    EXPECT_TRUE(info.isVisible());
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&info, &escape);
    EXPECT_FALSE(info.isVisible());
    EXPECT_EQ(info.result(), QDialog::Rejected);
}

} // namespace
