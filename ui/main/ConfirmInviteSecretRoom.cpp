#include "ui/main/ConfirmInviteSecretRoom.h"

#include "ui/forms/FrameFormDefault.h"
#include "ui/forms/PlainText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int kDefaultExpireSecond = 30;
constexpr int kMinExpireSecond = 5;
constexpr int kTickMs = 1000;

QString SecondsText(int aSeconds)
{
    return QString::number(aSeconds) + QStringLiteral("초");
}

QPushButton* MakeButton(QWidget* aParent, const char* aName, const QString& aText, const char* aStyle)
{
    auto* button = new QPushButton(aText, aParent);
    button->setObjectName(QLatin1String(aName));
    button->setFixedSize(54, 28);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QLatin1String(aStyle));
    return button;
}

} // namespace

TfrmComfirmInviteSecretRoom::TfrmComfirmInviteSecretRoom(TUiClock aClock, QWidget* aParent)
    : QDialog(aParent, Qt::Dialog | Qt::FramelessWindowHint)
    , FClock(std::move(aClock))
{
    setObjectName(QStringLiteral("frmConfirmInviteSecretRoom"));
    setFixedSize(264, 250);
    Chrome = new TFrameFormSubDefault(this);
    Chrome->init(QStringLiteral("대화방 초대"));

    auto* content = new QVBoxLayout(Chrome->ContentArea());
    content->setContentsMargins(10, 30, 10, 30);
    lbBeLeftTime = new QLabel(SecondsText(kDefaultExpireSecond), Chrome->ContentArea());
    lbBeLeftTime->setObjectName(QStringLiteral("lbBeLeftTime"));
    lbBeLeftTime->setAlignment(Qt::AlignCenter);
    QFont big = lbBeLeftTime->font();
    big.setPixelSize(36);
    lbBeLeftTime->setFont(big);
    content->addWidget(lbBeLeftTime);

    // Names the inviting user as that user wrote it.
    Text1 = NewPlainLabel(Chrome->ContentArea());
    Text1->setObjectName(QStringLiteral("Text1"));
    Text1->setAlignment(Qt::AlignCenter);
    Text1->setWordWrap(true);
    content->addWidget(Text1, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btnAccept = MakeButton(Chrome->ContentArea(), "btnAccept", QStringLiteral("수락"),
        "QPushButton { background: #3295E6; color: white; border: none; border-radius: 3px; }");
    btnRefuse = MakeButton(Chrome->ContentArea(), "btnRefuse", QStringLiteral("거절"),
        "QPushButton { background: #E9E9E9; color: #8A8A8A; border: none; border-radius: 3px; }");
    buttons->addWidget(btnAccept);
    buttons->addSpacing(8);
    buttons->addWidget(btnRefuse);
    buttons->addStretch(1);
    content->addLayout(buttons);

    FTimer1 = new QTimer(this);
    FTimer1->setInterval(kTickMs);
    connect(FTimer1, &QTimer::timeout, this, &TfrmComfirmInviteSecretRoom::Timer1Timer);
    connect(btnAccept, &QPushButton::clicked, this, [this] { Answer(cftAccept); });
    connect(btnRefuse, &QPushButton::clicked, this, [this] { Answer(cftRefusal); });
    // The title bar's close leaves the answer as it is.
    Chrome->setOnCloseClick([this] { reject(); });
    // However it closed, a countdown left running would answer for the user later.
    connect(this, &QDialog::finished, FTimer1, &QTimer::stop);
}

void TfrmComfirmInviteSecretRoom::setMsg(const QString& aMsg)
{
    Text1->setText(aMsg);
}

void TfrmComfirmInviteSecretRoom::doCloseTimerEnable(int aExpireSecond)
{
    FExpireSecond = aExpireSecond < kMinExpireSecond ? kDefaultExpireSecond : aExpireSecond;
    lbBeLeftTime->setText(SecondsText(aExpireSecond));
    FStartTime = FClock();
    FTimer1->start();
}

void TfrmComfirmInviteSecretRoom::doClose()
{
    FTimer1->stop();
    FConfirmType = cftIgnore;
    reject();
}

void TfrmComfirmInviteSecretRoom::Timer1Timer()
{
    const auto elapsed = int(std::chrono::duration_cast<std::chrono::seconds>(FClock() - FStartTime).count());
    lbBeLeftTime->setText(SecondsText(qMax(0, FExpireSecond - elapsed)));
    if (elapsed > FExpireSecond)
        Answer(cftRefusal);
}

void TfrmComfirmInviteSecretRoom::Answer(EConfirmType aType)
{
    // One answer: a click after the countdown ran out changes nothing.
    if (FConfirmType != cftIgnore)
        return;
    FTimer1->stop();
    FConfirmType = aType;
    done(aType == cftAccept ? QDialog::Accepted : QDialog::Rejected);
}
