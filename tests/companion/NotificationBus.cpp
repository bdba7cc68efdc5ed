#include "tests/companion/NotificationBus.h"

#include "tests/support/TestSupport.h"

#include <QDBusMessage>
#include <QJsonDocument>

namespace {
constexpr int kStartTimeoutMs = 10000;
constexpr int kCallTimeoutMs = 5000;
const char* const kAddressVariable = "DBUS_SESSION_BUS_ADDRESS";
}

bool TNotificationBus::start(QString& aWhy, const QStringList& aCapabilities)
{
    testsupport::endWithTest(FDaemon);
    FDaemon.setStandardErrorFile(QProcess::nullDevice());
    FDaemon.start(QStringLiteral("dbus-daemon"),
        { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1") });
    if (!FDaemon.waitForStarted(kStartTimeoutMs)) {
        aWhy = QStringLiteral("dbus-daemon did not start: ") + FDaemon.errorString();
        return false;
    }
    while (!FDaemon.canReadLine() && FDaemon.waitForReadyRead(kStartTimeoutMs)) { }
    const QByteArray address = FDaemon.readLine().trimmed();
    if (address.isEmpty()) {
        aWhy = QStringLiteral("dbus-daemon printed no address");
        return false;
    }
    FSavedAddress = qgetenv(kAddressVariable);
    FAddressSet = true;
    qputenv(kAddressVariable, address);

    if (!startService(aWhy, aCapabilities))
        return false;
    FConnectionName = QStringLiteral("notification-bus-test");
    if (!QDBusConnection::connectToBus(QString::fromUtf8(address), FConnectionName).isConnected()) {
        aWhy = QStringLiteral("cannot connect to the private bus");
        return false;
    }
    return true;
}

bool TNotificationBus::startService(QString& aWhy, const QStringList& aCapabilities)
{
    testsupport::endWithTest(FService);
    FService.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments { QStringLiteral(QUENZA_NOTIFICATION_SERVICE) };
    if (!aCapabilities.isEmpty())
        arguments << aCapabilities.join(u',');
    FService.start(QStringLiteral("/usr/bin/python3"), arguments);
    while (!FService.canReadLine() && FService.waitForReadyRead(kStartTimeoutMs)) { }
    if (FService.readLine().trimmed() != "ready") {
        aWhy = QStringLiteral("the stand-in notification service did not start");
        return false;
    }
    return true;
}

bool TNotificationBus::restartService(QString& aWhy, const QStringList& aCapabilities)
{
    FService.terminate();
    if (!FService.waitForFinished(kStartTimeoutMs)) {
        aWhy = QStringLiteral("the stand-in notification service did not end");
        return false;
    }
    return startService(aWhy, aCapabilities);
}

TNotificationBus::~TNotificationBus()
{
    if (!FConnectionName.isEmpty())
        QDBusConnection::disconnectFromBus(FConnectionName);
    for (QProcess* process : { &FService, &FDaemon }) {
        if (process->state() != QProcess::NotRunning) {
            process->terminate();
            if (!process->waitForFinished(kStartTimeoutMs))
                process->kill();
            process->waitForFinished();
        }
    }
    if (FAddressSet) {
        if (FSavedAddress.isNull())
            qunsetenv(kAddressVariable);
        else
            qputenv(kAddressVariable, FSavedAddress);
    }
}

QDBusMessage TNotificationBus::control(const QString& aMethod, const QList<QVariant>& aArguments) const
{
    QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"), QStringLiteral("org.quenza.test.NotificationLog"),
        aMethod);
    message.setArguments(aArguments);
    return QDBusConnection(FConnectionName).call(message, QDBus::Block, kCallTimeoutMs);
}

QJsonArray TNotificationBus::calls(const QString& aMethod) const
{
    const QDBusMessage reply = control(QStringLiteral("Calls"), {});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    QJsonArray found;
    for (const QJsonValue call :
        QJsonDocument::fromJson(reply.arguments().constFirst().toString().toUtf8()).array())
        if (aMethod.isEmpty() || call[QStringLiteral("method")].toString() == aMethod)
            found.append(call);
    return found;
}

bool TNotificationBus::emitAction(uint aId, const QString& aActionKey) const
{
    return control(QStringLiteral("EmitAction"), { aId, aActionKey }).type() == QDBusMessage::ReplyMessage;
}
