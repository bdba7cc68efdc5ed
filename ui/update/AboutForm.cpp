/*
 * Builds a small fixed-size dialog in its constructor and drives it with two one-shot timers:
 * Timer1 closes the dialog, tmClosePop hides only the callout with a check's result. Links go
 * through OpenPage, which joins a path to the current server address, hands it to FDesktop and
 * closes the dialog. The check link leads to CheckUpdate, which stops Timer1, asks
 * TUpdateCheckAgent and, once answered, fills the callout and starts Timer1 again. The update
 * button records its choice in FUpdateYes, which the caller reads after the dialog ends.
 */
#include "ui/update/AboutForm.h"

#include "foundation/base/ProductName.h"
#include "foundation/client/ClientLib.h"
#include "ui/forms/FrameFormDefault.h"
#include "ui/forms/UiServices.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {

constexpr char kTermsPath[] = "/quenza/policy.html";
constexpr char kPrivacyPath[] = "/quenza/privacy.html";
constexpr char kOpenSourcePath[] = "/quenza/opensource.html";
constexpr char kReleaseNotePath[] = "/Sondric/releasenote_mac.html";

// Created on the first call and kept until the program ends, so the pointer a dialog stores in
// FDesktop stays valid for its whole life.
IDesktop& SystemDesktop()
{
    static TQtDesktop desktop;
    return desktop;
}

} // namespace

// aDesktop is kept as a plain pointer and not owned, so it must outlive the dialog. aSettings is
// copied.
TAboutForm::TAboutForm(QWidget* aOwner, IDesktop* aDesktop, const TUpdateSettings& aSettings)
    : QDialog(aOwner, Qt::Dialog | Qt::FramelessWindowHint)
    , FDesktop(aDesktop ? aDesktop : &SystemDesktop())
    , FSettings(aSettings)
{
    setObjectName(QStringLiteral("AboutForm"));
    setWindowTitle(QStringLiteral("버전 정보"));
    setFixedSize(290, 290);
    // The frame comes before the links, because MakeLink parents its labels to
    // FChrome->ContentArea().
    FChrome = new TFrameFormSubDefault(this);
    FChrome->init(QStringLiteral("프로그램 정보"));
    QWidget* content = FChrome->ContentArea();

    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(16, 14, 16, 12);
    layout->setSpacing(4);

    auto* head = new QHBoxLayout;
    auto* picture = new QLabel(content);
    picture->setObjectName(QStringLiteral("imgUserProfilePic"));
    picture->setFixedSize(58, 58);
    picture->setPixmap(QPixmap(QStringLiteral(":/buddy/Png_AdminProf54.png"))
                           .scaled(58, 58, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    head->addWidget(picture);
    auto* names = new QVBoxLayout;
    lbTitle = new QLabel(QString::fromLatin1(kProductName), content);
    lbTitle->setObjectName(QStringLiteral("lbTitle"));
    QFont bold = lbTitle->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.3);
    lbTitle->setFont(bold);
    names->addWidget(lbTitle);
    lbVersion = new QLabel(content);
    lbVersion->setObjectName(QStringLiteral("lbVersion"));
    names->addWidget(lbVersion);
    lbReleaseNote = MakeLink(QStringLiteral("릴리즈 내역 보기"), "lbReleaseNote", kReleaseNotePath);
    names->addWidget(lbReleaseNote);
    head->addLayout(names, 1);
    layout->addLayout(head);

    layout->addSpacing(8);
    auto* notice = new QLabel(QStringLiteral("Copyright © Pelko Corp."), content);
    notice->setObjectName(QStringLiteral("lbNotice"));
    layout->addWidget(notice);
    auto* rights = new QLabel(QStringLiteral("All Rights Reserved."), content);
    rights->setObjectName(QStringLiteral("lbRights"));
    layout->addWidget(rights);
    layout->addSpacing(8);

    auto* links = new QHBoxLayout;
    lbTerms = MakeLink(QStringLiteral("이용 약관"), "lbTerms", kTermsPath);
    lbPrivacy = MakeLink(QStringLiteral("개인정보 취급방침"), "lbPrivacy", kPrivacyPath);
    lbOpenSource = MakeLink(QStringLiteral("오픈소스 라이센스"), "lbOpenSource", kOpenSourcePath);
    links->addWidget(lbTerms);
    links->addWidget(lbPrivacy);
    links->addWidget(lbOpenSource);
    links->addStretch(1);
    layout->addLayout(links);

    CalloutRectangle1 = new QFrame(content);
    CalloutRectangle1->setObjectName(QStringLiteral("CalloutRectangle1"));
    CalloutRectangle1->setStyleSheet(QStringLiteral(
        "#CalloutRectangle1 { background: #FFFDE7; border: 1px solid #C8C8C8; border-radius: 4px; }"));
    auto* callout = new QVBoxLayout(CalloutRectangle1);
    txtUpdInfo = new QLabel(CalloutRectangle1);
    txtUpdInfo->setObjectName(QStringLiteral("txtUpdInfo"));
    txtUpdInfo->setAlignment(Qt::AlignCenter);
    callout->addWidget(txtUpdInfo);
    btnUpdate = new QPushButton(QStringLiteral("업데이트"), CalloutRectangle1);
    btnUpdate->setObjectName(QStringLiteral("btnUpdate"));
    callout->addWidget(btnUpdate, 0, Qt::AlignHCenter);
    layout->addWidget(CalloutRectangle1);
    // Hidden until ShowUpdateText has a result to show; a hidden widget takes no room in the
    // layout.
    CalloutRectangle1->hide();
    layout->addStretch(1);

    auto* bottom = new QHBoxLayout;
    lbUpdateCheck = new QLabel(QStringLiteral("<a href=\"#\">업데이트 체크</a>"), content);
    lbUpdateCheck->setObjectName(QStringLiteral("lbUpdateCheck"));
    lbUpdateCheck->setFocusPolicy(Qt::StrongFocus);
    lbUpdateCheck->setCursor(Qt::PointingHandCursor);
    bottom->addWidget(lbUpdateCheck);
    bottom->addStretch(1);
    btnClose = new QPushButton(QStringLiteral("닫 기"), content);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    FChrome->setDefaultButton(btnClose);
    bottom->addWidget(btnClose);
    layout->addLayout(bottom);

    Timer1 = new QTimer(this);
    Timer1->setSingleShot(true);
    Timer1->setInterval(kAutoCloseMs);
    tmClosePop = new QTimer(this);
    tmClosePop->setSingleShot(true);
    // Only a starting value: ShowUpdateText sets the interval anew before each start.
    tmClosePop->setInterval(kPopWithoutUpdateMs);

    connect(Timer1, &QTimer::timeout, this, &QDialog::accept);
    connect(tmClosePop, &QTimer::timeout, CalloutRectangle1, &QWidget::hide);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
    FChrome->setOnCloseClick([this] { accept(); });
    connect(lbUpdateCheck, &QLabel::linkActivated, this, [this] { CheckUpdate(); });
    connect(btnUpdate, &QPushButton::clicked, this, [this] {
        // Set before accept(), since whatever runs when the dialog finishes may read UpdateYes()
        // at once.
        FUpdateYes = true;
        accept();
    });
}

// aPath is captured as a bare pointer and read on a later click, so it must outlive the label; the
// constants above do. The text is escaped so that it cannot be taken for markup, and the "#"
// target is ignored: the lambda decides which page opens.
QLabel* TAboutForm::MakeLink(const QString& aText, const char* aName, const char* aPath)
{
    auto* label = new QLabel(
        QStringLiteral("<a href=\"#\">%1</a>").arg(aText.toHtmlEscaped()), FChrome->ContentArea());
    label->setObjectName(QLatin1String(aName));
    label->setFocusPolicy(Qt::StrongFocus);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    label->setCursor(Qt::PointingHandCursor);
    connect(label, &QLabel::linkActivated, this, [this, aPath] { OpenPage(aPath); });
    return label;
}

// The agent's settings win over those given to the constructor, the same choice ExistsUpdate
// makes, so links and checks use one server. The agent is looked up on each call, so one created
// while the dialog is open counts too.
TUpdateSettings TAboutForm::Settings() const
{
    TUpdateCheckAgent* agent = TUpdateCheckAgent::Instance();
    return agent ? agent->Settings() : FSettings;
}

void TAboutForm::OpenPage(const char* aPath)
{
    // The paths begin with a slash and FromOptions strips trailing ones from ServerUrl, so the
    // joined address has a single slash between them.
    FDesktop->openUrl(QUrl(Settings().ServerUrl + QLatin1String(aPath)));
    accept();
}

void TAboutForm::showEvent(QShowEvent* aEvent)
{
    QDialog::showEvent(aEvent);
    // Cleared on each show, so a dialog shown again does not report an earlier choice.
    FUpdateYes = false;
    lbVersion->setText(QStringLiteral("Version ") + GetVersionForDisp());
    Timer1->start();
}

void TAboutForm::keyPressEvent(QKeyEvent* aEvent)
{
    if (aEvent->key() == Qt::Key_Escape) {
        // Escape ends with Rejected while the close button, links and Timer1 accept, so the
        // dialog's result does not tell whether an update was chosen; only UpdateYes() does.
        reject();
        return;
    }
    QDialog::keyPressEvent(aEvent);
}

void TAboutForm::CheckUpdate()
{
    // One check at a time: a click during a check is dropped, not queued.
    if (FChecking)
        return;
    // The dialog stays while the server answers, however long that takes;
    // it closes ten seconds after the answer.
    FChecking = true;
    Timer1->stop();
    // The check answers on the main loop; the dialog may be gone by then.
    QPointer<TAboutForm> self(this);
    // With an empty ServerUrl the answer comes inside this call, so FChecking, Timer1 and self
    // must be set up before it. FSettings counts only while there is no agent.
    TUpdateCheckAgent::ExistsUpdate(
        [self](EUpdateCheck aAnswer) {
            if (!self)
                return;
            self->FChecking = false;
            if (aAnswer == ucFailed)
                self->ShowUpdateCheckFailed();
            else
                self->ShowUpdateBox(aAnswer == ucUpdate);
            // Counts the full interval from the answer: with an update found, the callout hides
            // after 6000 ms and the dialog closes at 10000 ms.
            self->Timer1->start();
        },
        FSettings);
}

void TAboutForm::ShowUpdateBox(bool aExists)
{
    if (aExists)
        ShowUpdateText(QStringLiteral("업데이트가 존재합니다"), true, kPopWithUpdateMs);
    else
        ShowUpdateText(QStringLiteral("업데이트가 없습니다"), false, kPopWithoutUpdateMs);
}

void TAboutForm::ShowUpdateCheckFailed()
{
    ShowUpdateText(QString::fromUtf8(kUpdateCheckFailedText), false, kPopWithoutUpdateMs);
}

// Each result passes through here and replaces the one before. Starting tmClosePop again restarts
// its count, so a second result gets its full time even if the first is still showing.
void TAboutForm::ShowUpdateText(const QString& aText, bool aButton, int aPopMs)
{
    txtUpdInfo->setText(aText);
    // Without the button the text gets 16 pixels below it; the margin is set both ways because the
    // label is reused between results.
    txtUpdInfo->setContentsMargins(0, 0, 0, aButton ? 0 : 16);
    btnUpdate->setVisible(aButton);
    tmClosePop->setInterval(aPopMs);
    CalloutRectangle1->show();
    tmClosePop->start();
}
