/*
 * Starts a private bus with the notification service on it and redirects the session bus address
 * of this process to it until the destructor puts the old one back. Tests then read the service's
 * record and play clicks through control(), which calls the service's test interface over the same
 * bus. start() must succeed first.
 */
#include "tests/companion/NotificationBus.h"

#include <QDBusMessage>
#include <QJsonDocument>

namespace {
constexpr int kCallTimeoutMs = 5000;
const char* const kAddressVariable = "DBUS_SESSION_BUS_ADDRESS";

// The service announces the capabilities given as one comma-separated argument.
QStringList ServiceArguments(const QStringList& aCapabilities)
{
    // { "body", "actions" } becomes the one argument "body,actions"; an empty list passes no
    // argument.
    return aCapabilities.isEmpty() ? QStringList() : QStringList { aCapabilities.join(u',') };
}
} // namespace

bool TNotificationBus::start(QString& aWhy, const QStringList& aCapabilities)
{
    if (!FBus.start(aWhy))
        return false;
    FSavedAddress = qgetenv(kAddressVariable);
    // Set only once the bus is up, so a failed start leaves the environment alone in the
    // destructor.
    FAddressSet = true;
    qputenv(kAddressVariable, FBus.address().toUtf8());
    return FBus.startService(
        QStringLiteral(QUENZA_NOTIFICATION_SERVICE), aWhy, ServiceArguments(aCapabilities));
}

bool TNotificationBus::restartService(QString& aWhy, const QStringList& aCapabilities)
{
    const QString script = QStringLiteral(QUENZA_NOTIFICATION_SERVICE);
    return FBus.stopService(script, aWhy) && FBus.startService(script, aWhy, ServiceArguments(aCapabilities));
}

TNotificationBus::~TNotificationBus()
{
    if (FAddressSet) {
        // Null means the variable was unset, which differs from set but empty.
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
    return FBus.connection().call(message, QDBus::Block, kCallTimeoutMs);
}

QJsonArray TNotificationBus::calls(const QString& aMethod) const
{
    const QDBusMessage reply = control(QStringLiteral("Calls"), {});
    // A failed call reads as an empty record, so callers can poll.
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
    // True means the service answered, not that a program handled the click.
    return control(QStringLiteral("EmitAction"), { aId, aActionKey }).type() == QDBusMessage::ReplyMessage;
}
