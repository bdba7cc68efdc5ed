#include "ui/main/CrashReport.h"

#include "core/buddy/Buddy.h"
#include "core/store/ErrorReport.h"
#include "foundation/base/AppOption.h"
#include "foundation/base/Logger.h"
#include "foundation/base/PelkoDateUtil.h"
#include "foundation/base/ProductName.h"
#include "foundation/client/ClientLib.h"
#include "ui/forms/WindowPlacement.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSysInfo>
#include <QVBoxLayout>

namespace {

constexpr int kPadding = 20;
constexpr int kMemoWidth = 408;
constexpr int kMemoHeight = 73;

const char* BoolText(bool aValue)
{
    return aValue ? "True" : "False";
}

QLabel* NoteLabel(const QString& aText, const char* aStyle, QWidget* aParent)
{
    auto* label = new QLabel(aText, aParent);
    label->setWordWrap(true);
    label->setStyleSheet(QLatin1String(aStyle));
    return label;
}

} // namespace

TfrmExceptionAlarm::TfrmExceptionAlarm(QWidget* aOwner)
    : QDialog(aOwner, Qt::Dialog | Qt::FramelessWindowHint)
{
    setFixedSize(kWidth, kHeight);
    setWindowTitle(QString::fromLatin1(kProductName) + QStringLiteral(" 오류 안내"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, kPadding);
    layout->setSpacing(6);

    // The sub-window title bar: the title and a close button, no minimise button.
    auto* titleBar = new QHBoxLayout;
    titleBar->setContentsMargins(kPadding / 2, 4, 4, 0);
    auto* title = new QLabel(windowTitle(), this);
    title->setObjectName(QStringLiteral("lbTitle"));
    auto* close = new QPushButton(QStringLiteral("✕"), this);
    close->setObjectName(QStringLiteral("btnClose"));
    close->setFlat(true);
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    titleBar->addWidget(title, 1);
    titleBar->addWidget(close);
    layout->addLayout(titleBar);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(kPadding, 0, kPadding, 0);
    const char* note = "color: #808080; font-weight: bold;";
    body->addWidget(NoteLabel(QString::fromLatin1(kProductName)
            + QStringLiteral("에서 문제가 발생하여 프로그램을 다시 시작해야 합니다."),
        note, this));
    body->addWidget(
        NoteLabel(QStringLiteral("오류를 보고해주시면 사용자 환경 개선에 많은 도움이 되오니 오류를 "
                                 "보고해주시면 감사하겠습니다."),
            note, this));
    body->addWidget(NoteLabel(QStringLiteral("오류 메시지"), "color: red;", this));
    FMessage = new QPlainTextEdit(this);
    FMessage->setObjectName(QStringLiteral("mmExceptionMessage"));
    FMessage->setReadOnly(true);
    FMessage->setFixedSize(kMemoWidth, kMemoHeight);
    body->addWidget(FMessage);

    auto* buttons = new QHBoxLayout;
    auto* exitButton = new QPushButton(QStringLiteral("종 료"), this);
    exitButton->setObjectName(QStringLiteral("btnExit"));
    auto* reportButton = new QPushButton(QStringLiteral("확 인( 오류보고후 재시작 )"), this);
    reportButton->setObjectName(QStringLiteral("btnReport"));
    reportButton->setDefault(true);
    connect(exitButton, &QPushButton::clicked, this, [this] { done(int(TCrashChoice::Exit)); });
    connect(reportButton, &QPushButton::clicked, this, [this] { done(int(TCrashChoice::Report)); });
    buttons->addStretch(1);
    buttons->addWidget(exitButton);
    buttons->addWidget(reportButton);
    body->addLayout(buttons);
    layout->addLayout(body, 1);

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    FitInWorkArea(*this);
}

void TfrmExceptionAlarm::setMessage(const QString& aMessage)
{
    FMessage->setPlainText(aMessage);
}

TCrashChoice TCrashDialogPrompt::Ask(const QString& aMessage)
{
    TfrmExceptionAlarm dialog;
    dialog.setMessage(aMessage);
    const int result = dialog.exec();
    return result == int(TCrashChoice::Report) || result == int(TCrashChoice::Exit) ? TCrashChoice(result)
                                                                                    : TCrashChoice::Close;
}

nlohmann::ordered_json MakeCrashReport(const QDateTime& aNow, const TBuddy* aMe, const QString& aError)
{
    const TAppOption& options = AppOption();
    nlohmann::ordered_json report = nlohmann::ordered_json::object();
    report["date"] = TPelkoDateUtil::FullDatetimeToStr(aNow).toStdString();
    if (aMe) {
        report["talkid"] = aMe->TalkId().toStdString();
        report["userid"] = aMe->UserId().toStdString();
    }
    report["os"] = QSysInfo::prettyProductName().toStdString();
    report["error"] = aError.toStdString();
    report["d2duse"] = BoolText(options.getBoolOption(aotD2DUse, false));
    report["dx9mode"] = BoolText(options.getBoolOption(aotDX9Mode, true));
    report["advancemode"] = BoolText(options.getBoolOption(aotAdvanceMode, false));
    report["appver"] = GetVersionForDisp().toStdString();
    // Flags of browser variants this program never has.
    report["IsCEFMode"] = "False";
    report["IEVer"] = "0";
    return report;
}

TCrashReport::TCrashReport(QString aGatewayHost, int aGatewayPort, std::unique_ptr<ICrashPrompt> aPrompt,
    std::function<void()> aExitAction)
    : FGatewayHost(std::move(aGatewayHost))
    , FGatewayPort(aGatewayPort)
    , FPrompt(std::move(aPrompt))
    , FExitAction(std::move(aExitAction))
{
}

void TCrashReport::OnStatckTraceNotify(const QString& aMessage, const QString& aDetail)
{
    AddLog(lolError, QStringLiteral("AppException : ") + aMessage);
    // A second error, also one raised while the dialog is open, goes straight to the exit.
    if (!FIsShowingErrReport) {
        FIsShowingErrReport = true;
        if (FPrompt->Ask(aMessage) == TCrashChoice::Report)
            doErrorReport(aDetail.isEmpty() ? aMessage : aDetail);
    }
    FExitAction();
}

void TCrashReport::doErrorReport(const QString& aReportText)
{
    try {
        PostErrorReport(FGatewayHost, FGatewayPort,
            MakeCrashReport(
                QDateTime::currentDateTime(), FUserSource ? FUserSource() : nullptr, aReportText));
    } catch (const std::exception& e) {
        AddLog(lolInfo, ExceptionLogText("TCrashReport.doErrorReport", e));
    }
}
