// The form library: where an off-screen window is put back, border resizes
// that keep the minimum size, the title bar's colours, the window titles of
// dialogs, and the tray item.
#include "foundation/base/ShownText.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/forms/ConstrainedForm.h"
#include "ui/forms/ElidedLabel.h"
#include "ui/forms/FrameFormDefault.h"
#include "ui/forms/QtTrayItem.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QTextDocument>
#include <QToolButton>

namespace {

// A position is kept while its left edge is at least 100 px before the area's right edge, its top
// at least 100 px above the bottom, and neither lies before the area's top left corner. For 1280 x
// 800 the last accepted values are x = 1180 and y = 700.
TEST(ConstrainedFormTest, AWindowOutsideTheWorkAreaIsPutBack)
{
    const QRect area(0, 0, 1280, 800);
    // The fallback is 20 px in from the area's own corner, which equals (20, 20) here only because
    // the area starts at (0, 0).
    const QPoint putBack(20, 20);
    struct Case {
        const char* name;
        QPoint pos;
        QPoint expected;
    };
    const Case cases[] = {
        { "top left corner", { 0, 0 }, { 0, 0 } },
        { "left edge 100 px before the right edge", { 1180, 100 }, { 1180, 100 } },
        { "left edge 99 px before the right edge", { 1181, 100 }, putBack },
        { "top edge 100 px above the bottom", { 100, 700 }, { 100, 700 } },
        { "top edge 99 px above the bottom", { 100, 701 }, putBack },
        { "above the top", { 100, -1 }, putBack },
        { "left of the area", { -5, 100 }, putBack },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TConstrainedForm::AdjustedPos(c.pos, area), c.expected);
    }
    // (0, 0) lies left of an area that starts at x = 1280, so the fallback is 1280 + 20 = 1300 and
    // 0 + 20 = 20. A fixed (20, 20) would land on the wrong display.
    EXPECT_EQ(TConstrainedForm::AdjustedPos({ 0, 0 }, QRect(1280, 0, 1920, 1080)), QPoint(1300, 20))
        << "a second display's work area";
}

class ChromeTest : public ::testing::Test {
protected:
    ChromeTest()
        : frame(new TFrameFormDefault(&form))
    {
        // The drag tests depend on these numbers: from 400 x 700 down to 320 x 610 the form can
        // lose exactly 80 px of width and 90 px of height.
        form.SetMinSize(320, 610);
        frame->init(true, ftBlue, QString());
        form.setGeometry(100, 100, 400, 700);
        form.show();
    }

    // A mouse event on one of the frame's edge handles, at a global position.
    void SendToEdge(unsigned aMask, QEvent::Type aType, const QPoint& aGlobal)
    {
        // Handles are found by object name, "edge" followed by the mask in decimal. A failed
        // ASSERT here leaves only this helper, so the calling test would still run on.
        QWidget* edge = frame->findChild<QWidget*>(QStringLiteral("edge%1").arg(aMask));
        ASSERT_NE(edge, nullptr);
        // Qt reports in buttons what is still held after the event, so a release carries none,
        // while a move carries the held button there and NoButton as its cause.
        const Qt::MouseButtons buttons = aType == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        const Qt::MouseButton button = aType == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        // The local position is mapped afresh for each event because the handle moves along with
        // the window during a drag. sendEvent delivers before it returns, so callers can check the
        // geometry straight away.
        QMouseEvent event(
            aType, edge->mapFromGlobal(QPointF(aGlobal)), QPointF(aGlobal), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(edge, &event);
    }

    // grab() renders the title bar into a pixmap, so the colour comes from what is really painted
    // and not from a stored theme value.
    QColor TitlePixel() const { return frame->TitleBar()->grab().toImage().pixelColor(5, 3); }

    // Must stay declared before frame: members are built in declaration order, and the constructor
    // hands &form to the new frame.
    TConstrainedForm form;
    TFrameFormDefault* frame;
};

TEST_F(ChromeTest, DraggingTheLeftEdgeStopsAtTheMinimumWidthWithTheRightEdgeInPlace)
{
    const QPoint start(100, 400);
    SendToEdge(kResizeLeft, QEvent::MouseButtonPress, start);
    // The left edge goes from 100 to 150 and the width from 400 to 350, so the right side stays at
    // 500.
    SendToEdge(kResizeLeft, QEvent::MouseMove, start + QPoint(50, 0));
    EXPECT_EQ(form.geometry(), QRect(150, 100, 350, 700));
    // Offsets count from the press point, not from the last move: 400 - 81 = 319. The step is
    // refused as a whole and the previous bounds stay; it is not clamped to 320.
    SendToEdge(kResizeLeft, QEvent::MouseMove, start + QPoint(81, 0));
    EXPECT_EQ(form.geometry(), QRect(150, 100, 350, 700)) << "319 px would be below the minimum";
    SendToEdge(kResizeLeft, QEvent::MouseMove, start + QPoint(80, 0));
    EXPECT_EQ(form.geometry(), QRect(180, 100, 320, 700));
    SendToEdge(kResizeLeft, QEvent::MouseButtonRelease, start + QPoint(80, 0));
    // This move still reports the left button as held, so only the release can have ended the
    // drag. A live drag would bring back x = 100 and width 400.
    SendToEdge(kResizeLeft, QEvent::MouseMove, start);
    EXPECT_EQ(form.geometry(), QRect(180, 100, 320, 700)) << "no resize after the button is up";
}

TEST_F(ChromeTest, ResizedBoundsFollowTheEdgesOfTheMask)
{
    // ResizedBounds works on the values passed in and leaves the form alone. An offset along an
    // axis the mask does not name is ignored, as with "right" and its 30 px down. Dragging the top
    // by 40 keeps the bottom at 800: y = 140, height 660. Dragging it by 91 would leave 609, below
    // 610, and gives an empty rectangle.
    const QRect start(100, 100, 400, 700);
    struct Case {
        const char* name;
        unsigned mask;
        QPoint offset;
        QRect expected;
    };
    const Case cases[] = {
        { "right", kResizeRight, { 30, 30 }, { 100, 100, 430, 700 } },
        { "bottom", kResizeBottom, { 30, 30 }, { 100, 100, 400, 730 } },
        { "top", kResizeTop, { 0, 40 }, { 100, 140, 400, 660 } },
        { "top below the minimum height", kResizeTop, { 0, 91 }, {} },
        { "bottom right", kResizeRight | kResizeBottom, { -10, 10 }, { 100, 100, 390, 710 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TFrameFormDefault::ResizedBounds(start, c.offset, c.mask, 320, 610), c.expected);
    }
}

TEST_F(ChromeTest, TheTitleTurnsPaleOnlyAfterTheWindowStaysInactive)
{
    EXPECT_EQ(TitlePixel(), QColor(0x32, 0x95, 0xE6));
    // A brief deactivation, as when a popup of the window itself opens.
    frame->setFormActive(false);
    frame->setFormActive(true);
    // The condition never holds, so the wait lasts its full time and gives a colour change left
    // over from the brief deactivation a chance to show.
    testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(150));
    EXPECT_EQ(TitlePixel(), QColor(0x32, 0x95, 0xE6));

    frame->setFormActive(false);
    EXPECT_EQ(TitlePixel(), QColor(0x32, 0x95, 0xE6)) << "not at once";
    EXPECT_TRUE(testsupport::waitUntil([&] { return TitlePixel() == QColor(0x9B, 0xC9, 0xED); }));
    // Going back to the active colour has no delay, so it is checked without waiting.
    frame->setFormActive(true);
    EXPECT_EQ(TitlePixel(), QColor(0x32, 0x95, 0xE6));
}

TEST_F(ChromeTest, TheRedThemeShowsTheDisconnectedBannerUntilBlueReturns)
{
    QWidget* logo = frame->findChild<QWidget*>(QStringLiteral("imgLogo"));
    ASSERT_NE(logo, nullptr);
    // isVisible() is true only when the parents are shown too, so these checks rely on the fixture
    // having called show().
    EXPECT_FALSE(frame->DisconnectedBanner()->isVisible());
    EXPECT_TRUE(logo->isVisible());

    frame->setFormTheme(ftRed);
    EXPECT_TRUE(frame->DisconnectedBanner()->isVisible());
    EXPECT_FALSE(logo->isVisible());
    EXPECT_EQ(TitlePixel(), QColor(0xEE, 0x40, 0x18));

    frame->setFormTheme(ftBlue);
    EXPECT_FALSE(frame->DisconnectedBanner()->isVisible());
    EXPECT_TRUE(logo->isVisible());
    EXPECT_EQ(TitlePixel(), QColor(0x32, 0x95, 0xE6));

    frame->setFormTheme(ftNone);
    EXPECT_EQ(frame->TitleBar()->height(), 0);
}

TEST_F(ChromeTest, ALongCaptionIsCutWithAnEllipsisAndNeverWidensTheWindow)
{
    QStringList names;
    for (int n = 0; n < 30; ++n)
        names << QStringLiteral("참여자%1").arg(n);
    const QString title = names.join(QStringLiteral(", "));
    frame->init(false, ftGray, title);
    // Runs the layout now; otherwise the geometries below could still be those from before the new
    // title.
    form.layout()->activate();
    auto* caption = frame->findChild<TElidedLabel*>(QStringLiteral("lbCaption"));
    auto* close = frame->findChild<QToolButton*>(QStringLiteral("btnFormClose"));
    ASSERT_TRUE(caption && close);
    EXPECT_EQ(form.width(), 400);
    EXPECT_LE(close->geometry().right(), frame->TitleBar()->width());
    EXPECT_LT(caption->geometry().right(), close->geometry().left());
    const QString shown = caption->ShownText();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("…"))) << shown.toStdString();
    // The cut text, ellipsis included, must fit the label's inner width.
    EXPECT_LE(caption->fontMetrics().horizontalAdvance(shown), caption->contentsRect().width());
    // The whole title is the tooltip, shown as text.
    QTextDocument tip;
    // The tooltip is parsed as rich text, and its plain text must give back the full title.
    tip.setHtml(caption->toolTip());
    EXPECT_EQ(tip.toPlainText(), title);
    // text() keeps the whole title while ShownText() gives the cut one.
    EXPECT_EQ(caption->text(), title);

    frame->init(false, ftGray, QStringLiteral("이영희"));
    EXPECT_EQ(caption->ShownText(), QStringLiteral("이영희"));

    // A title of megabytes is kept and measured as its first line, without
    // the marks that would show "exe.txt" as "txt.exe".
    frame->init(
        false, ftGray, QString::fromUtf8("\u202Eexe.txt") + QStringLiteral("\n참여자, ").repeated(1 << 20));
    // The input is over six million characters, so the stored text itself has to be bounded, not
    // just the painted part. The line break after "exe.txt" comes out as a space.
    EXPECT_LE(caption->text().size(), kShownSummaryChars);
    EXPECT_TRUE(caption->text().startsWith(QStringLiteral("exe.txt 참여자, ")))
        << caption->text().toStdString();
    EXPECT_TRUE(caption->ShownText().startsWith(QStringLiteral("exe.txt")));
}

TEST(SubChromeTest, ADialogTitleBarWithCaptionAndClose)
{
    QWidget dialog(nullptr, Qt::Dialog | Qt::FramelessWindowHint);
    auto* frame = new TFrameFormSubDefault(&dialog);
    frame->init(QStringLiteral("대화 상대 초대"));
    int closed = 0;
    frame->setOnCloseClick([&] { ++closed; });
    dialog.show();
    auto* caption = frame->findChild<QLabel*>(QStringLiteral("lbCaption"));
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->text(), "대화 상대 초대");
    // Checked after show(), so a false here means the button itself is hidden and not merely its
    // parent.
    EXPECT_FALSE(frame->findChild<QToolButton*>(QStringLiteral("btnFormMin"))->isVisible());
    frame->findChild<QToolButton*>(QStringLiteral("btnFormClose"))->click();
    EXPECT_EQ(closed, 1);
    frame->setTitle(QStringLiteral("전달"));
    EXPECT_EQ(caption->text(), "전달");
}

// The window list and the task bar name a dialog as its title bar does; a
// dialog that named its window itself keeps that name.
TEST(SubChromeTest, TheWindowTitleFollowsTheCaptionUnlessTheDialogNamedItsWindow)
{
    // OwnTitle is the name the dialog gives its window, Caption goes to init() and Later to
    // setTitle(); Title and LaterTitle are the window titles expected after each. A line break in
    // a caption becomes a space in the window title.
    const struct {
        const char* OwnTitle;
        const char* Caption;
        const char* Later;
        const char* Title;
        const char* LaterTitle;
    } cases[] = {
        { "", "환경설정", "이영희 (lee@hanul.example)", "환경설정", "이영희 (lee@hanul.example)" },
        { "", "첫 줄\n둘째 줄", "", "첫 줄 둘째 줄", "" },
        { "버전 정보", "프로그램 정보", "정보", "버전 정보", "버전 정보" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Caption);
        QWidget dialog(nullptr, Qt::Dialog | Qt::FramelessWindowHint);
        // Has to come before init(), which must find the dialog's own name already in place to
        // leave it alone.
        dialog.setWindowTitle(QString::fromUtf8(c.OwnTitle));
        auto* frame = new TFrameFormSubDefault(&dialog);
        frame->init(QString::fromUtf8(c.Caption));
        auto* caption = frame->findChild<QLabel*>(QStringLiteral("lbCaption"));
        ASSERT_NE(caption, nullptr);
        EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8(c.Title)) << caption->text().toStdString();
        // By now init() may have titled the window itself. The frame must still replace that
        // title, yet keep one the dialog chose, so a window title being present is not enough to
        // tell the two apart.
        frame->setTitle(QString::fromUtf8(c.Later));
        EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8(c.LaterTitle));
    }
}

TEST(TrayItemTest, TheMenuWorksWithAndWithoutATrayHost)
{
    for (bool tray : { false, true }) {
        SCOPED_TRACE(tray ? "tray" : "no tray");
        // Declared before the item that uses it, so it is also destroyed after it.
        uitest::TFakeDesktop desktop(tray);
        TQtTrayItem item(desktop);
        std::vector<TTrayMenuType> chosen;
        item.setOnTrayMenu([&](TTrayMenuType aType) { chosen.push_back(aType); });
        // The offscreen platform has no tray to show an icon in.
        if (!tray) {
            EXPECT_FALSE(item.IsShown());
        }
        for (TTrayMenuType type : { tmiOpen, tmiLogout, tmiExit })
            item.Action(type)->trigger();
        // Comparing the whole list catches a missing, doubled or swapped callback, and the same
        // result is expected with and without a tray.
        EXPECT_EQ(chosen, (std::vector<TTrayMenuType> { tmiOpen, tmiLogout, tmiExit }));
        EXPECT_EQ(item.Action(tmiOpen)->text(), "Open");
        EXPECT_EQ(item.Action(tmiExit)->text(), "Exit");
    }
}

} // namespace
