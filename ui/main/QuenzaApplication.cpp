/*
 * Sends events through a try block and turns what escapes into a message for the installed
 * handler, or into a log line and an exit.
 */
#include "ui/main/QuenzaApplication.h"

#include "foundation/base/Logger.h"

TQuenzaApplication::TQuenzaApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
}

bool TQuenzaApplication::notify(QObject* aReceiver, QEvent* aEvent)
{
    try {
        return QApplication::notify(aReceiver, aEvent);
    } catch (const std::exception& e) {
        onApplicationException(QString::fromUtf8(e.what()));
    } catch (...) {
        onApplicationException(QStringLiteral("Unknown exception"));
    }
    return false;
}

void TQuenzaApplication::onApplicationException(const QString& aMessage)
{
    if (FOnException) {
        FOnException(aMessage);
        return;
    }
    AddLog(lolError, QStringLiteral("AppException : ") + aMessage);
    // This is QCoreApplication::exit, which returns and makes the loop end with code 1.
    exit(1);
}
