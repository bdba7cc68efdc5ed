// The Quenza program: one running instance per user, the main window, the
// event loop, and the crash path for any error that escapes an event handler.
#include "core/buddy/BuddyMgr.h"
#include "core/session/SessionEndpoints.h"
#include "core/session/TalkMgr.h"
#include "foundation/base/Logger.h"
#include "foundation/base/QtKorean.h"
#include "foundation/platform/PlatformUtil.h"
#include "ui/chat/ChatPage.h"
#include "ui/main/CrashReport.h"
#include "ui/main/MainForm.h"
#include "ui/main/QuenzaApplication.h"
#include "ui/main/QuitBound.h"
#include "ui/main/SingleInstance.h"

#include <QIcon>
#include <QLoggingCategory>

int main(int argc, char** argv)
{
    // The web engine lists its whole set-up on the terminal at its start; a
    // rule in QT_LOGGING_RULES still brings it back.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
    const QString engineWarning = PrepareChatPageEngine();
    PrepareChatPageStart();
    TQuenzaApplication app(argc, argv);
    InstallQtKoreanTranslations(app);
    QGuiApplication::setDesktopFileName(QStringLiteral("sondric"));
    InitFeatureOfPlatform();
    if (QGuiApplication::windowIcon().isNull())
        QGuiApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("sondric")));

    TSingleInstance instance(TfrmMainForm::GetAppDir());
    if (!instance.Acquire())
        return 0;
    TfrmMainForm form(DesktopMainFormServices());
    // The form has started the log.
    if (!engineWarning.isEmpty())
        AddLog(lolWarn, engineWarning);
    instance.setOnRaiseRequest([&form] { form.BringToForegroundWindow(); });
    // The report goes to the login gateway; the program then leaves through the close mode.
    const TSessionEndpoints gateway = TSessionEndpoints::FromOptions();
    TCrashReport crashReport(gateway.LoginGatewayHost, gateway.LoginGatewayPort,
        std::make_unique<TCrashDialogPrompt>(), [&form] { form.setUIMode(umClose); });
    crashReport.setUserSource([&form]() -> const TBuddy* {
        const TTalkMgr* session = form.TalkMgr();
        const TBuddyMgr* directory = session ? session->BuddyMgr() : nullptr;
        return directory ? directory->Buddy() : nullptr;
    });
    app.setOnException(
        [&crashReport](const QString& aMessage) { crashReport.OnStatckTraceNotify(aMessage, {}); });
    form.show();
    const int exitCode = app.exec();
    BoundTheProgramEnd(exitCode);
    return exitCode;
}
