#pragma once
// Window chrome of the borderless windows.
//
// TFrameFormDefault: the large resizable windows (main window, chat window):
// a coloured title bar with logo or caption, minimise / maximise / close, a
// "disconnected" banner, a bottom bar with a size grip, four colour themes,
// active and inactive colours, and edge handles for resizing.
// TFrameFormSubDefault: the light title bar of small dialogs. An Enter that
// none of the dialog's controls took (a text field's, a check box's) clicks
// only a default button the dialog names: without one it does nothing, so
// that Enter in a field never confirms the dialog around it. Buttons still
// take Enter while they have the focus.
//
// Moving and resizing go through the window system (startSystemMove /
// startSystemResize), which works on X11 and Wayland alike; where the
// platform offers neither, the frame moves and resizes the window itself.
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>

class QFrame;
class QLabel;
class QPushButton;
class QTimer;
class QToolButton;
class QHBoxLayout;
class TConstrainedForm;
class TElidedLabel;

enum EFormTheme { ftBlue, ftGray, ftRed, ftNone };

// Edge masks of a border resize.
enum : unsigned { kResizeLeft = 1, kResizeTop = 2, kResizeRight = 4, kResizeBottom = 8 };

class TFrameFormDefault : public QWidget {
public:
    // Fills aOwnerForm: give its content to ContentArea().
    explicit TFrameFormDefault(TConstrainedForm* aOwnerForm);

    // Copies the owner's minimum size, sets the logo and the caption and
    // applies the theme; the banner starts hidden.
    void init(bool aLogoVisible, EFormTheme aFormTheme, const QString& aCaption);
    void setFormTheme(EFormTheme aValue);
    EFormTheme FormTheme() const { return FFormTheme; }
    // The owner's activation; going inactive repaints only after 75 ms, so a
    // brief deactivation (a popup of the window itself) never flickers.
    void setFormActive(bool aValue);

    // The area under the title bar where the owner puts its content.
    QWidget* ContentArea() const { return FRetMain; }
    // Puts a button of the owner into the title bar, left of the system
    // buttons; a tool button takes the title buttons' face.
    void AddTitleButton(QWidget* aButton);
    // What the close button does; closing the owner when unset.
    void setOnCloseClick(std::function<void()> aValue) { FOnCloseClick = std::move(aValue); }

    // Starts a border resize of the owner along aResizeMask (kResize* bits) from
    // the global mouse position aGlobalPos.
    void SetMouseDown(unsigned aResizeMask, const QPoint& aGlobalPos);
    // The mouse moved during a resize the frame runs itself.
    void ResizeMouseMove(const QPoint& aGlobalPos);
    void ResizeMouseUp();
    // The bounds a resize gives: the start rectangle with the mouse's offset
    // added to the edges of the mask; empty when the result is smaller than
    // the minimum size.
    static QRect ResizedBounds(
        const QRect& aStart, const QPoint& aOffset, unsigned aMask, int aMinWidth, int aMinHeight);

    QWidget* TitleBar() const;
    QWidget* DisconnectedBanner() const;

protected:
    bool eventFilter(QObject* aWatched, QEvent* aEvent) override;
    void resizeEvent(QResizeEvent* aEvent) override;

private:
    void ApplyTitleColor(const QColor& aColor);
    void UpdateMaxButton();
    void StartMove(const QPoint& aGlobalPos);

    TConstrainedForm* FOwnerForm;
    EFormTheme FFormTheme = ftBlue;
    bool FFormActiva = true;
    QTimer* FTmDeactivateDly = nullptr;
    QColor FTitleInactiveColor;

    // A resize or move the frame runs itself.
    QRect FAnchorGeometry;
    QPoint FAnchorMouse;
    unsigned FResizeMask = 0;
    bool FMoving = false;

    QFrame* FRetApplication;
    QFrame* FRetTop;
    QFrame* FRetTopLine;
    QLabel* FImgLogo;
    TElidedLabel* FLbCaption;
    QHBoxLayout* FLtSysMenu;
    QToolButton* FBtnFormMin;
    QToolButton* FBtnFormMax;
    QToolButton* FBtnFormClose;
    QWidget* FLyDisConnected;
    QWidget* FRetMain;
    QFrame* FRetBottom;
    QWidget* FEdges[4];
    std::function<void()> FOnCloseClick;
};

class TFrameFormSubDefault : public QWidget {
public:
    // Fills aOwnerForm (a dialog): give its content to ContentArea().
    explicit TFrameFormSubDefault(QWidget* aOwnerForm);
    void init(const QString& aCaption, bool aMinimizeVisible = false);
    // Draws the caption; the owner's window title follows it unless the owner
    // set a title of its own.
    void setTitle(const QString& aValue);
    QWidget* ContentArea() const { return FRetMain; }
    void setOnCloseClick(std::function<void()> aValue) { FOnCloseClick = std::move(aValue); }
    // The button that an Enter no control took clicks (drawn as the default).
    void setDefaultButton(QPushButton* aButton);

protected:
    bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

private:
    QWidget* FOwnerForm;
    QFrame* FRetTop;
    QLabel* FLbCaption;
    QToolButton* FBtnFormMin;
    QWidget* FRetMain;
    QPoint FMoveOffset;
    bool FMoving = false;
    std::function<void()> FOnCloseClick;
    QPointer<QPushButton> FDefaultButton;
};
