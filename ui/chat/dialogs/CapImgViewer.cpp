/*
 * Puts an image in a frameless window and collects one answer, which it keeps and reports through
 * a callback. The two buttons, Enter, the title bar, a close from the window system and the
 * countdown all end in Decide, which takes the first answer and refuses later ones. The order is
 * fixed: store the answer, stop the countdown, close the window, then run the callback. The
 * picture is scaled afresh from the kept original on each resize of its label, so repeated
 * resizing does not degrade it.
 */
#include "ui/chat/dialogs/CapImgViewer.h"

#include "ui/chat/dialogs/ImgWindowBar.h"
#include "ui/forms/FrameFormDefault.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// How often the countdown looks at the clock.
constexpr int kCountdownPollMs = 200;
} // namespace

TformCapImgViewer::TformCapImgViewer(QWidget* aOwner, TUiClock aClock)
    : TConstrainedForm(aOwner)
    , FClock(std::move(aClock))
{
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowTitle(QStringLiteral("전송전  캡쳐 이미지 확인"));
    SetMinSize(320, 240);
    FrameFormDefault1 = new TFrameFormDefault(this);
    FrameFormDefault1->init(false, ftGray, QStringLiteral("전송전 스크린 캡쳐 이미지 확인"));
    FrameFormDefault1->setOnCloseClick([this] { setModalResult(mrCancel); });

    QWidget* content = FrameFormDefault1->ContentArea();
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    ImageControl1 = new QLabel(content);
    ImageControl1->setObjectName(QStringLiteral("ImageControl1"));
    ImageControl1->setAlignment(Qt::AlignCenter);
    // Without an explicit minimum a QLabel asks for at least the size of its pixmap, and the
    // window could not be made smaller than the picture on show.
    ImageControl1->setMinimumSize(1, 1);
    ImageControl1->setContentsMargins(10, 10, 10, 10);
    ImageControl1->installEventFilter(this);
    layout->addWidget(ImageControl1, 1);
    const TImgWindowBarButtons buttons = AddImgWindowBar(
        layout, QStringLiteral("전   송"), QStringLiteral("취 소"), [this](QWidget* aBar, QHBoxLayout* aRow) {
            CheckBox1 = new QCheckBox(QStringLiteral("10초후 자동취소"), aBar);
            CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
            aRow->addWidget(CheckBox1);
            auto* ask = new QLabel(QStringLiteral("위 이미지를 전송하시겠습니까?"), aBar);
            ask->setStyleSheet(QStringLiteral("font-weight: bold;"));
            ask->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            aRow->addWidget(ask, 1);
        });
    Button1 = buttons.Button1;
    Button2 = buttons.Button2;

    connect(Button1, &QPushButton::clicked, this, [this] { setModalResult(mrOk); });
    connect(Button2, &QPushButton::clicked, this, [this] { setModalResult(mrCancel); });

    Timer1 = new QTimer(this);
    Timer1->setInterval(kCountdownPollMs);
    connect(Timer1, &QTimer::timeout, this, &TformCapImgViewer::CheckCountdown);
    CheckBox1->setChecked(true);
    CheckBox1Change(true);
    // Connected only after the box was ticked and the handler called by hand, so the countdown is
    // armed once. It runs from construction, not from ShowModal.
    connect(CheckBox1, &QCheckBox::toggled, this, &TformCapImgViewer::CheckBox1Change);
    resize(640, 480);
}

void TformCapImgViewer::setImage(const QImage& aImage)
{
    FImage = aImage;
    ShowScaledImage();
}

void TformCapImgViewer::ShowScaledImage()
{
    if (FImage.isNull()) {
        ImageControl1->clear();
        return;
    }
    // contentsRect leaves out the label's margins; the 1x1 floor keeps the target size from being
    // empty while the label has no room. In a room of 620x400 a 1000x500 image becomes 620x310,
    // while a 300x200 one is shown as it is.
    const QSize room = ImageControl1->contentsRect().size().expandedTo(QSize(1, 1));
    const QImage shown = FImage.width() > room.width() || FImage.height() > room.height()
        ? FImage.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation)
        : FImage;
    ImageControl1->setPixmap(QPixmap::fromImage(shown));
}

bool TformCapImgViewer::eventFilter(QObject* aWatched, QEvent* aEvent)
{
    // The image fits the control whenever the control's size changes.
    if (aWatched == ImageControl1 && aEvent->type() == QEvent::Resize)
        ShowScaledImage();
    return TConstrainedForm::eventFilter(aWatched, aEvent);
}

void TformCapImgViewer::ShowModal()
{
    setWindowModality(Qt::ApplicationModal);
    if (parentWidget()) {
        const QRect owner = parentWidget()->window()->frameGeometry();
        move(owner.center() - rect().center());
    }
    show();
}

bool TformCapImgViewer::Decide(EModalResult aValue)
{
    // mrNone is not an answer, and a stored answer is final: true comes back at most once in the
    // window's life, and whoever gets it must call TellModalResult.
    if (aValue == mrNone || FModalResult != mrNone)
        return false;
    FModalResult = aValue;
    Timer1->stop();
    FCountdownRunning = false;
    return true;
}

void TformCapImgViewer::TellModalResult()
{
    if (FOnModalResult)
        FOnModalResult(FModalResult);
}

void TformCapImgViewer::setModalResult(EModalResult aValue)
{
    if (!Decide(aValue))
        return;
    // close() runs closeEvent at once, where Decide refuses because the answer is already stored,
    // so the callback runs only from here. Delete-on-close is deferred by Qt, which leaves the
    // members valid for the next call.
    close();
    TellModalResult();
}

void TformCapImgViewer::CheckBox1Change(bool aChecked)
{
    // Ticking again starts a new full countdown.
    FCountdownRunning = aChecked;
    if (aChecked) {
        // The deadline is a point on the injected clock, so a late timer tick does not lengthen
        // the countdown by more than the delay itself.
        FDeadline = FClock() + kAutoCancel;
        Timer1->start();
    } else {
        Timer1->stop();
    }
}

void TformCapImgViewer::CheckCountdown()
{
    // The flag is tested besides the timer because this method is public and may be called while
    // the box is unticked.
    if (FCountdownRunning && FClock() >= FDeadline)
        setModalResult(mrCancel);
}

void TformCapImgViewer::keyPressEvent(QKeyEvent* aEvent)
{
    switch (aEvent->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Reached only when the focused child has not consumed the key itself.
        setModalResult(mrOk);
        return;
    default:
        TConstrainedForm::keyPressEvent(aEvent);
    }
}

void TformCapImgViewer::closeEvent(QCloseEvent* aEvent)
{
    // Closed by the window system or the title bar: a cancel.
    const bool decidedNow = Decide(mrCancel);
    TConstrainedForm::closeEvent(aEvent);
    if (decidedNow)
        TellModalResult();
}
