/*
 * Builds the code screen as a column of rows and runs its countdown. The constructor creates the
 * rows for both the code and the password; init then shows those that FLegacyParam asks for, so
 * that field must be set before init is called. A timer redraws the time left, enables the resend
 * button after a while and presses the hidden cancel button when the time is up. FSending is
 * shared by setSending and the timer, so that a tick does not enable resending during a request.
 * The clicks of OK, resend and cancel are not handled here.
 */
#include "ui/main/RequestAuthNum.h"

#include "ui/forms/Logo.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kMaxPasswordLength = 20;
constexpr int kMaxCodeLength = 5;

// Adds a row with an empty horizontal layout to aList. A height of 0 leaves the size to the
// content; a row that is given a height and no content serves as a gap, such as the 16 pixels
// below the logo.
QWidget* AddRow(QWidget* aParent, QVBoxLayout* aList, const char* aName, int aHeight = 0)
{
    auto* row = new QWidget(aParent);
    row->setObjectName(QLatin1String(aName));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    if (aHeight > 0)
        row->setFixedHeight(aHeight);
    aList->addWidget(row);
    return row;
}

// The callout starts hidden and then takes no room in the column; showing it pushes the rows below
// it down. aColor carries its alpha in the top byte.
QFrame* MakeCallout(QWidget* aParent, const char* aName, QRgb aColor)
{
    auto* frame = new QFrame(aParent);
    frame->setObjectName(QLatin1String(aName));
    frame->setFrameShape(QFrame::StyledPanel);
    QPalette palette = frame->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(aColor));
    frame->setPalette(palette);
    // Without this a child widget does not paint its palette's window colour.
    frame->setAutoFillBackground(true);
    frame->hide();
    return frame;
}

QToolButton* MakeIconButton(QWidget* aParent, const QString& aGlyph)
{
    auto* button = new QToolButton(aParent);
    button->setText(aGlyph);
    button->setAutoRaise(true);
    // A click on the icon leaves the keyboard focus in the box where the user is typing.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

QString LeftTimeText(int aSeconds)
{
    return QStringLiteral("남은시간: <b>%1 초</b>").arg(aSeconds);
}

} // namespace

TfmRequestAuthNum::TfmRequestAuthNum(TUiClock aClock, QWidget* aParent)
    : QWidget(aParent)
    , FClock(std::move(aClock))
{
    setObjectName(QStringLiteral("fmRequestAuthNum"));
    auto* outer = new QVBoxLayout(this);
    auto* centre = new QWidget(this);
    centre->setFixedWidth(280);
    outer->addWidget(centre, 0, Qt::AlignHCenter | Qt::AlignTop);
    // The stretch takes up the spare height, so the column stays at the top.
    outer->addStretch(1);
    auto* list = new QVBoxLayout(centre);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);

    QWidget* logoRow = AddRow(centre, list, "ListBoxItem4", 70);
    auto* logo = new QLabel(logoRow);
    logo->setPixmap(MakeLogoPixmap(QSize(276, 70), QColor::fromRgba(0xFF3295E6)));
    logoRow->layout()->addWidget(logo);
    AddRow(centre, list, "ListBoxItem8", 16);

    FRowCountdown = AddRow(centre, list, "ListBoxItem1");
    // This text stands until init() writes the first value of the countdown.
    lbBeLeftTime = new QLabel(QStringLiteral("남은시간 : <b>300초</b>"), FRowCountdown);
    lbBeLeftTime->setObjectName(QStringLiteral("lbBeLeftTime"));
    lbBeLeftTime->setTextFormat(Qt::RichText);
    lbBeLeftTime->setAlignment(Qt::AlignCenter);
    lbBeLeftTime->setFixedSize(120, 25);
    lbBeLeftTime->setStyleSheet(QStringLiteral("background-color: #E3EEF6; border-radius: 6px;"));
    FRowCountdown->layout()->addWidget(lbBeLeftTime);
    FRowCountdown->layout()->setAlignment(lbBeLeftTime, Qt::AlignHCenter);
    AddRow(centre, list, "ListBoxItem9", 23);

    FRowCodeLabel = AddRow(centre, list, "ListBoxItem10");
    FRowCodeLabel->layout()->addWidget(new QLabel(QStringLiteral("이메일 인증번호"), FRowCodeLabel));
    QToolButton* info = MakeIconButton(FRowCodeLabel, QStringLiteral("ⓘ"));
    FRowCodeLabel->layout()->addWidget(info);
    // layout() returns a plain QLayout, which has no addStretch; the cast holds because AddRow
    // gives its rows a QHBoxLayout.
    static_cast<QHBoxLayout*>(FRowCodeLabel->layout())->addStretch(1);

    FPopup1 = MakeCallout(centre, "Popup1", 0xFFFFF8C6);
    auto* popup1Layout = new QVBoxLayout(FPopup1);
    auto* popup1Text = new QLabel(
        QStringLiteral("입력하신 이메일로 인증번호가 발송되었습니다. 이메일에서 인증번호를 확인해주세요."),
        FPopup1);
    popup1Text->setWordWrap(true);
    popup1Layout->addWidget(popup1Text);
    list->addWidget(FPopup1);

    FRowCode = AddRow(centre, list, "ListBoxItem3");
    edtAuthNumber = new QLineEdit(FRowCode);
    edtAuthNumber->setObjectName(QStringLiteral("edtAuthNumber"));
    edtAuthNumber->setFixedSize(106, 26);
    edtAuthNumber->setPlaceholderText(QStringLiteral("인증번호 입력"));
    // Longer input is cut at this length, pasted text included.
    edtAuthNumber->setMaxLength(kMaxCodeLength);
    btnRequestAuthReSend = new QPushButton(QStringLiteral("인증번호 재전송"), FRowCode);
    btnRequestAuthReSend->setObjectName(QStringLiteral("btnRequestAuthReSend"));
    btnRequestAuthReSend->setFixedHeight(25);
    FRowCode->layout()->addWidget(edtAuthNumber);
    FRowCode->layout()->addWidget(btnRequestAuthReSend);

    FRowPasswordLabel = AddRow(centre, list, "ListBoxItem11");
    lbPassword = new QLabel(QStringLiteral("비밀번호(그룹웨어 접속)"), FRowPasswordLabel);
    lbPassword->setObjectName(QStringLiteral("lbPassword"));
    FRowPasswordLabel->layout()->addWidget(lbPassword);
    FRowPassword = AddRow(centre, list, "ListBoxItem2");
    edtPassWord = new QLineEdit(FRowPassword);
    edtPassWord->setObjectName(QStringLiteral("edtPassWord"));
    edtPassWord->setFixedSize(203, 26);
    edtPassWord->setEchoMode(QLineEdit::Password);
    edtPassWord->setMaxLength(kMaxPasswordLength);
    FRowPassword->layout()->addWidget(edtPassWord);
    AddRow(centre, list, "ListBoxItem12", 14);

    QWidget* securityRow = AddRow(centre, list, "ListBoxItem6");
    auto* securityBox = new QLineEdit(QStringLiteral("   보안 옵션"), securityRow);
    securityBox->setObjectName(QStringLiteral("Edit1"));
    securityBox->setReadOnly(true);
    securityRow->layout()->addWidget(securityBox);
    // The icon is a part of the box, at its right end; the text stops short of it.
    QToolButton* security = MakeIconButton(securityBox, QStringLiteral("▾"));
    security->setObjectName(QStringLiteral("btnSecurityOptions"));
    // Inside the line edit the button would otherwise inherit the text cursor.
    security->setCursor(Qt::ArrowCursor);
    auto* inBox = new QHBoxLayout(securityBox);
    inBox->setContentsMargins(0, 0, 2, 0);
    inBox->addStretch(1);
    inBox->addWidget(security);
    securityBox->setTextMargins(0, 0, security->sizeHint().width(), 0);

    FPopup2 = MakeCallout(centre, "Popup2", 0xFFEDEDED);
    auto* popup2Layout = new QVBoxLayout(FPopup2);
    chkIsPubPC = new QCheckBox(QStringLiteral("공공장소에서 사용하는 PC"), FPopup2);
    chkIsPubPC->setObjectName(QStringLiteral("chkIsPubPC"));
    chkTerminateOtherSess = new QCheckBox(QStringLiteral("나의 다른 단말기 인증 해제"), FPopup2);
    chkTerminateOtherSess->setObjectName(QStringLiteral("chkTerminateOtherSess"));
    popup2Layout->addWidget(chkIsPubPC);
    popup2Layout->addWidget(chkTerminateOtherSess);
    list->addWidget(FPopup2);

    QWidget* buttonRow = AddRow(centre, list, "ListBoxItem7", 60);
    btnRequestAuthNumCancel = new QPushButton(QStringLiteral("취소"), buttonRow);
    btnRequestAuthNumCancel->setObjectName(QStringLiteral("btnRequestAuthNumCancel"));
    // Stays hidden but enabled: click() works on a hidden button, and that is how the countdown
    // reports its end.
    btnRequestAuthNumCancel->hide();
    btnRequestAuthNumOK = new QPushButton(QStringLiteral("확인"), buttonRow);
    btnRequestAuthNumOK->setObjectName(QStringLiteral("btnRequestAuthNumOK"));
    btnRequestAuthNumOK->setFixedSize(82, 33);
    QFont bold = btnRequestAuthNumOK->font();
    bold.setBold(true);
    btnRequestAuthNumOK->setFont(bold);
    AniIndicator1 = new QProgressBar(buttonRow);
    AniIndicator1->setObjectName(QStringLiteral("AniIndicator1"));
    // A range of 0 to 0 makes Qt show a busy bar without a percentage.
    AniIndicator1->setRange(0, 0);
    AniIndicator1->setTextVisible(false);
    AniIndicator1->setFixedSize(50, 8);
    AniIndicator1->hide();
    auto* buttons = static_cast<QHBoxLayout*>(buttonRow->layout());
    buttons->addStretch(1);
    buttons->addWidget(btnRequestAuthNumCancel);
    buttons->addWidget(btnRequestAuthNumOK);
    buttons->addWidget(AniIndicator1);
    buttons->addStretch(1);

    FTimer1 = new QTimer(this);
    // The timer sets the pace of the redraws and does not measure time; the seconds come from
    // FClock, so late ticks add no error.
    FTimer1->setInterval(1000);
    connect(FTimer1, &QTimer::timeout, this, &TfmRequestAuthNum::Timer1Timer);
    connect(info, &QToolButton::clicked, this, [this] { FPopup1->setVisible(!FPopup1->isVisible()); });
    connect(security, &QToolButton::clicked, this, [this] { FPopup2->setVisible(!FPopup2->isVisible()); });
    // Enter in any box presses OK once; a disabled button ignores repeats.
    for (QLineEdit* edit : { edtAuthNumber, edtPassWord, securityBox })
        connect(edit, &QLineEdit::returnPressed, btnRequestAuthNumOK, &QPushButton::click);
}

// aHeight counts for a visible row only; a hidden one is set to height 0 as well.
void TfmRequestAuthNum::SetRow(QWidget* aRow, bool aVisible, int aHeight)
{
    aRow->setFixedHeight(aVisible ? aHeight : 0);
    aRow->setVisible(aVisible);
}

// lpDefault shows the code box with the countdown, lpAll the password box without it, and another
// value the password box with the countdown. Calling it again in a mode with a countdown starts
// the time anew.
void TfmRequestAuthNum::init()
{
    btnRequestAuthReSend->setEnabled(false);
    const bool code = FLegacyParam == lpDefault;
    SetRow(FRowCountdown, FLegacyParam != lpAll, 25);
    SetRow(FRowPassword, !code, 34);
    SetRow(FRowCode, code, 34);
    SetRow(FRowCodeLabel, code, 19);
    SetRow(FRowPasswordLabel, !code, 24);
    // Without a countdown the method ends here, before the start time is set and the timer
    // started.
    if (FLegacyParam == lpAll)
        return;
    FStartTime = FClock();
    lbBeLeftTime->setText(LeftTimeText(kAuthTimeLimitSec));
    FTimer1->start();
}

void TfmRequestAuthNum::ShowWaitMesage()
{
    AniIndicator1->show();
}

// Disabling OK also stops Enter, which goes through the button's click. When sending ends, the
// condition for resending is worked out afresh, so the button need not wait for the next tick and
// stays off where no countdown runs.
void TfmRequestAuthNum::setSending(bool aValue)
{
    FSending = aValue;
    btnRequestAuthNumOK->setEnabled(!aValue);
    btnRequestAuthReSend->setEnabled(!aValue && CountdownRunning() && ElapsedSeconds() > kResendAfterSec);
}

bool TfmRequestAuthNum::CountdownRunning() const
{
    return FTimer1->isActive();
}

int TfmRequestAuthNum::ElapsedSeconds() const
{
    // The cast drops fractions: 59.9 seconds count as 59. A test for more than 59 therefore turns
    // true at 60 full seconds.
    return int(std::chrono::duration_cast<std::chrono::seconds>(FClock() - FStartTime).count());
}

// At exactly kAuthTimeLimitSec the label reads 0 and the screen still waits; the end comes with
// the next full second. A request on its way holds back the resend button but not this end.
void TfmRequestAuthNum::Timer1Timer()
{
    const int elapsed = ElapsedSeconds();
    lbBeLeftTime->setText(LeftTimeText(kAuthTimeLimitSec - elapsed));
    if (elapsed > kResendAfterSec && !FSending)
        btnRequestAuthReSend->setEnabled(true);
    if (elapsed > kAuthTimeLimitSec) {
        // Stopped before the click, so that no further tick can press cancel again, even if
        // handling the click runs an event loop of its own.
        FTimer1->stop();
        btnRequestAuthNumCancel->click();
    }
}
