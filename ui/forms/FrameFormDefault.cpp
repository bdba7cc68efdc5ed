/*
 * Builds title bars, borders and content areas for borderless windows and turns mouse, keyboard
 * and state events into window actions. Each frame fills its owner's layout and watches the owner
 * and its own title bar through eventFilter. TFrameFormDefault colours its bar by theme and
 * activity; a drag on its edge strips or bar is offered to the window system first, and the frame
 * moves or resizes the owner itself only when that is refused. TFrameFormSubDefault is the variant
 * with fixed colours, which also fits its owner into the work area and sends Enter to one button.
 */
#include "ui/forms/FrameFormDefault.h"

#include "foundation/base/ShownText.h"
#include "ui/forms/ConstrainedForm.h"
#include "ui/forms/ElidedLabel.h"
#include "ui/forms/Logo.h"
#include "ui/forms/PlainText.h"
#include "ui/forms/WindowPlacement.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSizeGrip>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

namespace {

// How long the bar keeps its active colour after the window loses activation.
constexpr int kDeactivateDelayMs = 75;
// 26 pixels for the row of logo and buttons plus 1 for the line below it. A change here must keep
// pace with the fixed button and logo heights.
constexpr int kTitleHeight = 27;
constexpr int kSubTitleHeight = 36;
constexpr int kEdgeThickness = 4;

struct TThemeColors {
    QRgb TitleActive;
    QRgb TitleInactive;
    QRgb Caption;
    QRgb Buttons;
    QRgb TitleLine;
    int BottomHeight;
};

// The default branch would also answer ftNone with the blue set, so callers check for ftNone
// before they ask.
const TThemeColors& ThemeColors(EFormTheme aTheme)
{
    static const TThemeColors kBlue { 0xFF3295E6, 0xFF9BC9ED, 0xFFFFFFFF, 0xFFFFFFFF, 0xFF6F6F6F, 30 };
    static const TThemeColors kGray { 0xFFF2F2F2, 0xFFF2F2F2, 0xFF555664, 0xFF555664, 0xFFAAAEB3, 25 };
    static const TThemeColors kRed { 0xFFEE4018, 0xFFED7E64, 0xFFFFFFFF, 0xFFFFFFFF, 0xFF6F6F6F, 30 };
    switch (aTheme) {
    case ftGray:
        return kGray;
    case ftRed:
        return kRed;
    default:
        return kBlue;
    }
}

// The palette colour alone paints nothing on a plain widget; autoFillBackground makes Qt fill the
// widget with its Window colour before it is painted.
void SetFill(QWidget* aWidget, const QColor& aColor)
{
    QPalette palette = aWidget->palette();
    palette.setColor(QPalette::Window, aColor);
    aWidget->setPalette(palette);
    aWidget->setAutoFillBackground(true);
}

// Both roles are set because labels draw with WindowText and buttons with ButtonText. Child
// widgets inherit the palette, so colouring a container reaches the labels inside it.
void SetTextColor(QWidget* aWidget, const QColor& aColor)
{
    QPalette palette = aWidget->palette();
    palette.setColor(QPalette::WindowText, aColor);
    palette.setColor(QPalette::ButtonText, aColor);
    aWidget->setPalette(palette);
}

// A title bar button drawn in the theme's button colour. On hover it gets a
// veil of that colour behind its glyph: the raised face a style draws there
// is light, and would hide a white glyph.
void SetTitleButtonFace(QToolButton* aButton, const QColor& aGlyph)
{
    // Each arg call fills every place that holds the lowest marker left, so one red value lands in
    // both the hover and the pressed rule. A white glyph gives rgba(255, 255, 255, 48) on hover,
    // about a fifth opaque, and twice that when pressed.
    aButton->setStyleSheet(QStringLiteral("QToolButton { color: %1; background: transparent; border: none; }"
                                          "QToolButton:hover { background: rgba(%2, %3, %4, 48); }"
                                          "QToolButton:pressed { background: rgba(%2, %3, %4, 96); }")
                               .arg(aGlyph.name())
                               .arg(aGlyph.red())
                               .arg(aGlyph.green())
                               .arg(aGlyph.blue()));
}

QToolButton* MakeSysButton(
    QWidget* aParent, const char* aName, const QString& aGlyph, int aWidth, int aHeight)
{
    auto* button = new QToolButton(aParent);
    button->setObjectName(QLatin1String(aName));
    button->setText(aGlyph);
    button->setFixedSize(aWidth, aHeight);
    button->setAutoRaise(true);
    // A click on a title button leaves the keyboard focus where it was in the window's content.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// Translates the frame's own resize bits into the edge flags that QWindow::startSystemResize
// takes. Bits combine, so left and top together give both edges.
Qt::Edges EdgesOf(unsigned aMask)
{
    Qt::Edges edges;
    if (aMask & kResizeLeft)
        edges |= Qt::LeftEdge;
    if (aMask & kResizeTop)
        edges |= Qt::TopEdge;
    if (aMask & kResizeRight)
        edges |= Qt::RightEdge;
    if (aMask & kResizeBottom)
        edges |= Qt::BottomEdge;
    return edges;
}

// A thin handle along one edge of the window that starts a border resize.
class TResizeEdge : public QWidget {
public:
    TResizeEdge(TFrameFormDefault* aFrame, unsigned aMask)
        : QWidget(aFrame)
        , FFrame(aFrame)
        , FMask(aMask)
    {
        setCursor((aMask & (kResizeLeft | kResizeRight)) ? Qt::SizeHorCursor : Qt::SizeVerCursor);
        setObjectName(QStringLiteral("edge%1").arg(aMask));
    }

protected:
    // Qt keeps sending moves to the widget that was pressed until the release, so a drag goes on
    // after the pointer leaves this thin strip. Positions are passed on in global coordinates
    // because the strip itself moves along with the window.
    void mousePressEvent(QMouseEvent* aEvent) override
    {
        if (aEvent->button() == Qt::LeftButton)
            FFrame->SetMouseDown(FMask, aEvent->globalPosition().toPoint());
    }
    void mouseMoveEvent(QMouseEvent* aEvent) override
    {
        FFrame->ResizeMouseMove(aEvent->globalPosition().toPoint());
    }
    void mouseReleaseEvent(QMouseEvent*) override { FFrame->ResizeMouseUp(); }

private:
    TFrameFormDefault* FFrame;
    unsigned FMask;
};

} // namespace

TFrameFormDefault::TFrameFormDefault(TConstrainedForm* aOwnerForm)
    : QWidget(aOwnerForm)
    , FOwnerForm(aOwnerForm)
{
    setObjectName(QStringLiteral("FrameFormDefault"));
    // A widget can have only one layout, so the owner must not have set one of its own before it
    // creates the frame.
    auto* ownerLayout = new QVBoxLayout(aOwnerForm);
    ownerLayout->setContentsMargins(0, 0, 0, 0);
    ownerLayout->addWidget(this);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    FRetApplication = new QFrame(this);
    FRetApplication->setObjectName(QStringLiteral("retApplication"));
    SetFill(FRetApplication, QColor::fromRgba(0xFF55585F));
    outer->addWidget(FRetApplication);

    auto* appLayout = new QVBoxLayout(FRetApplication);
    // The one-pixel margin lets retApplication's dark fill show around the content as the window's
    // border line.
    appLayout->setContentsMargins(1, 1, 1, 1);
    appLayout->setSpacing(0);

    FRetTop = new QFrame(FRetApplication);
    FRetTop->setObjectName(QStringLiteral("retTop"));
    FRetTop->setFixedHeight(kTitleHeight);
    // Presses that the bar's children leave unhandled pass up to the bar, so this one filter also
    // sees drags that begin over such a child.
    FRetTop->installEventFilter(this);
    auto* topLayout = new QVBoxLayout(FRetTop);
    topLayout->setContentsMargins(0, 0, 0, 0);
    topLayout->setSpacing(0);
    auto* titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(10, 0, 7, 0);
    titleRow->setSpacing(4);
    topLayout->addLayout(titleRow, 1);
    FRetTopLine = new QFrame(FRetTop);
    FRetTopLine->setObjectName(QStringLiteral("retTopLine"));
    FRetTopLine->setFixedHeight(1);
    topLayout->addWidget(FRetTopLine);

    FImgLogo = new QLabel(FRetTop);
    FImgLogo->setObjectName(QStringLiteral("imgLogo"));
    FImgLogo->setFixedSize(62, 26);
    FImgLogo->setPixmap(MakeLogoPixmap(QSize(62, 26), Qt::white));
    titleRow->addWidget(FImgLogo);
    // A long caption (a room titled by its members) is cut, never widening the window.
    FLbCaption = new TElidedLabel(FRetTop);
    FLbCaption->setObjectName(QStringLiteral("lbCaption"));
    titleRow->addWidget(FLbCaption, 1);

    FLyDisConnected = new QWidget(FRetTop);
    FLyDisConnected->setObjectName(QStringLiteral("lyDisConnected"));
    auto* bannerLayout = new QHBoxLayout(FLyDisConnected);
    bannerLayout->setContentsMargins(0, 0, 0, 0);
    auto* bannerIcon = new QLabel(QStringLiteral("⚠"), FLyDisConnected);
    bannerIcon->setFixedSize(24, 24);
    bannerLayout->addWidget(bannerIcon);
    auto* bannerText = new QLabel(QStringLiteral("서버와의 연결이 단절되었습니다."), FLyDisConnected);
    bannerText->setObjectName(QStringLiteral("lbDisConnected"));
    bannerLayout->addWidget(bannerText);
    // Set on the container, the colour reaches both the icon and the text label by palette
    // inheritance.
    SetTextColor(FLyDisConnected, Qt::white);
    FLyDisConnected->hide();
    titleRow->addWidget(FLyDisConnected);

    FLtSysMenu = new QHBoxLayout;
    FLtSysMenu->setSpacing(2);
    FBtnFormMin = MakeSysButton(FRetTop, "btnFormMin", QStringLiteral("–"), 14, 26);
    FBtnFormMax = MakeSysButton(FRetTop, "btnFormMax", QStringLiteral("□"), 15, 26);
    FBtnFormClose = MakeSysButton(FRetTop, "btnFormClose", QStringLiteral("✕"), 14, 26);
    FLtSysMenu->addWidget(FBtnFormMin);
    FLtSysMenu->addWidget(FBtnFormMax);
    FLtSysMenu->addWidget(FBtnFormClose);
    titleRow->addLayout(FLtSysMenu);
    appLayout->addWidget(FRetTop);

    FRetMain = new QWidget(FRetApplication);
    FRetMain->setObjectName(QStringLiteral("retMain"));
    SetFill(FRetMain, QColor::fromRgba(0xFFF7F7F7));
    // The stretch of 1 gives the main area all the height that the fixed title and bottom bars
    // leave.
    appLayout->addWidget(FRetMain, 1);

    FRetBottom = new QFrame(FRetApplication);
    FRetBottom->setObjectName(QStringLiteral("retBottom"));
    SetFill(FRetBottom, QColor::fromRgba(0xFFF2F2F2));
    auto* bottomLayout = new QHBoxLayout(FRetBottom);
    bottomLayout->setContentsMargins(0, 0, 0, 0);
    bottomLayout->addStretch(1);
    // The grip resizes the top-level window by its corner, which the edge strips do not offer, as
    // each of them moves a single edge. Its row has no height under ftNone.
    bottomLayout->addWidget(new QSizeGrip(FRetBottom), 0, Qt::AlignBottom | Qt::AlignRight);
    appLayout->addWidget(FRetBottom);

    // The order left, top, right, bottom must match the indexes that resizeEvent uses, or a strip
    // would lie along one edge and resize another.
    const unsigned masks[4] = { kResizeLeft, kResizeTop, kResizeRight, kResizeBottom };
    for (int i = 0; i < 4; ++i)
        FEdges[i] = new TResizeEdge(this, masks[i]);

    connect(FBtnFormMin, &QToolButton::clicked, this, [this] { FOwnerForm->ExecMinimize(); });
    // The glyph is not changed here. It follows the owner's WindowStateChange event in
    // eventFilter, so it also stays right when the window system maximises or restores the window.
    connect(FBtnFormMax, &QToolButton::clicked, this, [this] {
        if (FOwnerForm->isMaximized())
            FOwnerForm->showNormal();
        else
            FOwnerForm->showMaximized();
    });
    connect(FBtnFormClose, &QToolButton::clicked, this, [this] {
        // A handler replaces the close rather than preceding it: the window then stays open unless
        // the handler closes it.
        if (FOnCloseClick)
            FOnCloseClick();
        else
            FOwnerForm->close();
    });
    // UpdateMaxButton and setFormActive run from this filter, so it is installed once the widgets
    // they touch exist.
    FOwnerForm->installEventFilter(this);
}

void TFrameFormDefault::init(bool aLogoVisible, EFormTheme aFormTheme, const QString& aCaption)
{
    FImgLogo->setVisible(aLogoVisible);
    FLbCaption->setFullText(aCaption);
    setFormTheme(aFormTheme);
    // This has to follow setFormTheme, which shows the banner for ftRed.
    FLyDisConnected->hide();
}

void TFrameFormDefault::setFormTheme(EFormTheme aValue)
{
    // Hidden first so that the early return for ftNone leaves neither of them visible; the other
    // themes decide again at the end.
    FLyDisConnected->hide();
    FImgLogo->hide();
    FFormTheme = aValue;
    // The bars are collapsed to no height rather than hidden, and the next real theme restores
    // both heights.
    if (aValue == ftNone) {
        FRetTop->setFixedHeight(0);
        FRetBottom->setFixedHeight(0);
        return;
    }
    const TThemeColors& colors = ThemeColors(aValue);
    FRetTop->setFixedHeight(kTitleHeight);
    FRetBottom->setFixedHeight(colors.BottomHeight);
    SetFill(FRetTopLine, QColor::fromRgba(colors.TitleLine));
    SetTextColor(FLbCaption, QColor::fromRgba(colors.Caption));
    // The owner's buttons too (AddTitleButton).
    for (QToolButton* button : FRetTop->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly))
        SetTitleButtonFace(button, QColor::fromRgba(colors.Buttons));
    FTitleInactiveColor = QColor::fromRgba(colors.TitleInactive);
    // The inactive colour is stored as well as applied, because the deactivation timer reads it
    // later. A theme change while that timer runs therefore ends in the new theme's colour.
    ApplyTitleColor(FFormActiva ? QColor::fromRgba(colors.TitleActive) : FTitleInactiveColor);
    FImgLogo->setVisible(aValue == ftBlue);
    FLyDisConnected->setVisible(aValue == ftRed);
}

// Activation colours the bar at once, deactivation only after a delay. If the window becomes
// active again within 75 ms, the bar has not changed colour in between. Calls that repeat the
// present state do nothing.
void TFrameFormDefault::setFormActive(bool aValue)
{
    if (aValue == FFormActiva)
        return;
    FFormActiva = aValue;
    if (aValue) {
        if (FFormTheme != ftNone)
            ApplyTitleColor(QColor::fromRgba(ThemeColors(FFormTheme).TitleActive));
        return;
    }
    // The timer is made on the first deactivation and reused from then on; the frame owns it as
    // its parent.
    if (!FTmDeactivateDly) {
        FTmDeactivateDly = new QTimer(this);
        FTmDeactivateDly->setSingleShot(true);
        FTmDeactivateDly->setInterval(kDeactivateDelayMs);
        connect(FTmDeactivateDly, &QTimer::timeout, this, [this] {
            // The timer is not stopped on activation, so its end checks the state anew: a window
            // active again by then, or one now without a theme, is left alone.
            if (!FFormActiva && FFormTheme != ftNone)
                ApplyTitleColor(FTitleInactiveColor);
        });
    }
    FTmDeactivateDly->start();
}

// The colour is set here if a theme is already in force, otherwise by the next setFormTheme, so
// buttons may be added before or after it.
void TFrameFormDefault::AddTitleButton(QWidget* aButton)
{
    aButton->setParent(FRetTop);
    if (auto* button = qobject_cast<QToolButton*>(aButton); button && FFormTheme != ftNone)
        SetTitleButtonFace(button, QColor::fromRgba(ThemeColors(FFormTheme).Buttons));
    // Inserting at index 0 puts each new button to the left of those added before it, with
    // minimise, maximise and close staying rightmost.
    FLtSysMenu->insertWidget(0, aButton);
}

QWidget* TFrameFormDefault::TitleBar() const
{
    return FRetTop;
}

QWidget* TFrameFormDefault::DisconnectedBanner() const
{
    return FLyDisConnected;
}

void TFrameFormDefault::ApplyTitleColor(const QColor& aColor)
{
    SetFill(FRetTop, aColor);
}

void TFrameFormDefault::UpdateMaxButton()
{
    FBtnFormMax->setText(FOwnerForm->isMaximized() ? QStringLiteral("❐") : QStringLiteral("□"));
}

// Moves just the edges named in the mask and returns an empty rectangle when the result would be
// below a minimum. From x 100 and width 400, dragging the left edge by 50 gives x 150 and width
// 350 while the right edge stays at 500; with a minimum width of 360 the result is empty.
QRect TFrameFormDefault::ResizedBounds(
    const QRect& aStart, const QPoint& aOffset, unsigned aMask, int aMinWidth, int aMinHeight)
{
    int left = aStart.x();
    int top = aStart.y();
    int right = aStart.x() + aStart.width();
    int bottom = aStart.y() + aStart.height();
    if (aMask & kResizeLeft)
        left += aOffset.x();
    if (aMask & kResizeTop)
        top += aOffset.y();
    if (aMask & kResizeRight)
        right += aOffset.x();
    if (aMask & kResizeBottom)
        bottom += aOffset.y();
    // An edge dragged far past its opposite can pass this check, as its distance counts without
    // sign. The rectangle then has a negative width or height, and ResizeMouseMove drops it
    // through isValid.
    if (std::abs(bottom - top) < aMinHeight || std::abs(right - left) < aMinWidth)
        return {};
    return QRect(left, top, right - left, bottom - top);
}

// When the window system accepts the resize it runs the whole drag, and the mask stays 0 so that
// ResizeMouseMove does nothing. Otherwise the starting geometry and mouse position are kept for
// the frame's own resize.
void TFrameFormDefault::SetMouseDown(unsigned aResizeMask, const QPoint& aGlobalPos)
{
    QWindow* window = FOwnerForm->windowHandle();
    if (window && window->startSystemResize(EdgesOf(aResizeMask)))
        return;
    FAnchorGeometry = FOwnerForm->geometry();
    FAnchorMouse = aGlobalPos;
    FResizeMask = aResizeMask;
}

void TFrameFormDefault::ResizeMouseMove(const QPoint& aGlobalPos)
{
    if (FResizeMask == 0)
        return;
    // The bounds are computed from the geometry at the press, not from the last step. Refused
    // steps thus add no drift, and the edge meets the pointer again once the size is allowed.
    const QRect bounds = ResizedBounds(FAnchorGeometry, aGlobalPos - FAnchorMouse, FResizeMask,
        FOwnerForm->MinWidth(), FOwnerForm->MinHeight());
    if (bounds.isValid())
        FOwnerForm->setGeometry(bounds);
}

void TFrameFormDefault::ResizeMouseUp()
{
    FResizeMask = 0;
}

// For a move, FAnchorMouse holds the pointer's offset within the window, whereas a resize keeps a
// global position there. With the window at (200, 100) and a press at (260, 110) the offset is
// (60, 10); a pointer at (300, 150) then puts the window at (240, 140).
void TFrameFormDefault::StartMove(const QPoint& aGlobalPos)
{
    QWindow* window = FOwnerForm->windowHandle();
    if (window && window->startSystemMove())
        return;
    FAnchorMouse = aGlobalPos - FOwnerForm->pos();
    FMoving = true;
}

bool TFrameFormDefault::eventFilter(QObject* aWatched, QEvent* aEvent)
{
    if (aWatched == FOwnerForm) {
        if (aEvent->type() == QEvent::ActivationChange)
            setFormActive(FOwnerForm->isActiveWindow());
        else if (aEvent->type() == QEvent::WindowStateChange)
            UpdateMaxButton();
        // The owner's events are only observed; returning false lets the owner handle them as
        // usual.
        return false;
    }
    if (aWatched == FRetTop) {
        // Only mouse events are cast, once their type is known.
        const auto mouse = [aEvent] { return static_cast<QMouseEvent*>(aEvent); };
        switch (aEvent->type()) {
        case QEvent::MouseButtonPress:
            if (mouse()->button() == Qt::LeftButton)
                StartMove(mouse()->globalPosition().toPoint());
            return true;
        case QEvent::MouseMove:
            if (FMoving)
                FOwnerForm->move(mouse()->globalPosition().toPoint() - FAnchorMouse);
            // A move is consumed only while the frame itself drags the window.
            return FMoving;
        case QEvent::MouseButtonRelease:
            FMoving = false;
            return true;
        case QEvent::MouseButtonDblClick:
            // Going through the button gives the double click the same toggle between maximised
            // and normal, and no effect while the button is disabled.
            FBtnFormMax->click();
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(aWatched, aEvent);
}

// Lays the strips over the frame's borders. At 800 by 600 the right strip starts at x 796 and the
// bottom one at y 596.
void TFrameFormDefault::resizeEvent(QResizeEvent* aEvent)
{
    QWidget::resizeEvent(aEvent);
    const int w = width();
    const int h = height();
    FEdges[0]->setGeometry(0, 0, kEdgeThickness, h);
    FEdges[1]->setGeometry(0, 0, w, kEdgeThickness);
    FEdges[2]->setGeometry(w - kEdgeThickness, 0, kEdgeThickness, h);
    FEdges[3]->setGeometry(0, h - kEdgeThickness, w, kEdgeThickness);
    // The strips overlap the content, so they must lie on top to get the mouse. In a corner the
    // strip raised later wins: the bottom strip takes both lower corners.
    for (QWidget* edge : FEdges)
        edge->raise();
}

// ---------------------------------------------------------------------------

TFrameFormSubDefault::TFrameFormSubDefault(QWidget* aOwnerForm)
    : QWidget(aOwnerForm)
    , FOwnerForm(aOwnerForm)
{
    setObjectName(QStringLiteral("FrameFormSubDefault"));
    auto* ownerLayout = new QVBoxLayout(aOwnerForm);
    ownerLayout->setContentsMargins(0, 0, 0, 0);
    ownerLayout->addWidget(this);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* application = new QFrame(this);
    application->setObjectName(QStringLiteral("retApplication"));
    SetFill(application, QColor::fromRgba(0xFF5F5855));
    outer->addWidget(application);
    auto* appLayout = new QVBoxLayout(application);
    appLayout->setContentsMargins(1, 1, 1, 1);
    appLayout->setSpacing(0);

    FRetTop = new QFrame(application);
    FRetTop->setObjectName(QStringLiteral("retTop"));
    // 35 pixels for the row of caption and buttons plus 1 for the line under it.
    FRetTop->setFixedHeight(kSubTitleHeight);
    SetFill(FRetTop, QColor::fromRgba(0xFFF8F8F8));
    FRetTop->installEventFilter(this);
    // The bar's events serve dragging; the owner's bring the Show and Enter cases of eventFilter.
    FOwnerForm->installEventFilter(this);
    auto* topLayout = new QVBoxLayout(FRetTop);
    topLayout->setContentsMargins(0, 0, 0, 0);
    topLayout->setSpacing(0);
    auto* titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(9, 0, 9, 0);
    topLayout->addLayout(titleRow, 1);
    auto* line = new QFrame(FRetTop);
    line->setFixedHeight(1);
    SetFill(line, QColor::fromRgba(0xFFAAADB2));
    topLayout->addWidget(line);

    FLbCaption = NewPlainLabel(FRetTop);
    FLbCaption->setObjectName(QStringLiteral("lbCaption"));
    SetTextColor(FLbCaption, QColor::fromRgba(0xFF555664));
    titleRow->addWidget(FLbCaption, 1);
    FBtnFormMin = MakeSysButton(FRetTop, "btnFormMin", QStringLiteral("–"), 14, 35);
    auto* close = MakeSysButton(FRetTop, "btnFormClose", QStringLiteral("✕"), 14, 35);
    titleRow->addWidget(FBtnFormMin);
    titleRow->addWidget(close);
    appLayout->addWidget(FRetTop);

    FRetMain = new QWidget(application);
    FRetMain->setObjectName(QStringLiteral("retMain"));
    SetFill(FRetMain, Qt::white);
    appLayout->addWidget(FRetMain, 1);

    connect(FBtnFormMin, &QToolButton::clicked, this, [this] { FOwnerForm->showMinimized(); });
    connect(close, &QToolButton::clicked, this, [this] {
        if (FOnCloseClick)
            FOnCloseClick();
        else
            FOwnerForm->close();
    });
}

void TFrameFormSubDefault::init(const QString& aCaption, bool aMinimizeVisible)
{
    setTitle(aCaption);
    FBtnFormMin->setVisible(aMinimizeVisible);
}

// With an empty window title, setTitle("A") names both window and caption "A", and a later
// setTitle("B") renames both, since the window title still equals the old caption. Had the dialog
// named its window "C" in between, only the caption would change.
void TFrameFormSubDefault::setTitle(const QString& aValue)
{
    const QString shown = ShownLine(aValue);
    // The window list and the task bar name the dialog as its title bar does,
    // unless the dialog gave its window a title of its own.
    const QString title = FOwnerForm->windowTitle();
    if (title.isEmpty() || title == FLbCaption->text())
        FOwnerForm->setWindowTitle(shown);
    // The caption is replaced last because the comparison above needs its old text.
    FLbCaption->setText(shown);
}

// The button must not be null. The latest call decides which button eventFilter clicks on Enter.
void TFrameFormSubDefault::setDefaultButton(QPushButton* aButton)
{
    FDefaultButton = aButton;
    aButton->setDefault(true);
}

bool TFrameFormSubDefault::eventFilter(QObject* aWatched, QEvent* aEvent)
{
    // A dialog fits into its screen's work area before it is mapped.
    if (aWatched == FOwnerForm && aEvent->type() == QEvent::Show)
        FitInWorkArea(*FOwnerForm);
    // An Enter reaches the dialog itself only when no control took it.
    if (aWatched == FOwnerForm && aEvent->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(aEvent)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // A hidden or disabled button is not clicked, so Enter cannot start an action that the
            // user could not click.
            if (FDefaultButton && FDefaultButton->isVisible() && FDefaultButton->isEnabled())
                FDefaultButton->click();
            // Enter is consumed even when nothing was clicked. If the owner is a QDialog, its own
            // Enter handling, which presses the default button, would otherwise run as well.
            return true;
        }
    }
    if (aWatched != FRetTop)
        return QWidget::eventFilter(aWatched, aEvent);
    // Only mouse events are cast, once their type is known.
    const auto mouse = [aEvent] { return static_cast<QMouseEvent*>(aEvent); };
    switch (aEvent->type()) {
    case QEvent::MouseButtonPress:
        if (mouse()->button() == Qt::LeftButton) {
            QWindow* window = FOwnerForm->windowHandle();
            // FMoving becomes true only if the window system did not take over the move, so the
            // two never move the window together.
            FMoving = !(window && window->startSystemMove());
            FMoveOffset = mouse()->globalPosition().toPoint() - FOwnerForm->pos();
        }
        return true;
    case QEvent::MouseMove:
        if (FMoving)
            FOwnerForm->move(mouse()->globalPosition().toPoint() - FMoveOffset);
        // Moves that do not drag the window go on to the bar as usual.
        return FMoving;
    case QEvent::MouseButtonRelease:
        FMoving = false;
        return true;
    default:
        return QWidget::eventFilter(aWatched, aEvent);
    }
}
