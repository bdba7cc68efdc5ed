/*
 * Talks to the notification service over D-Bus and keeps two hashes, unique id to service id and
 * back, that must change together. present, withdraw and withdrawAll first run followServiceOwner,
 * so the hashes and the cached capabilities are dropped before an id from a former owner could be
 * sent. The two signal slots compare the sender with FServiceOwner for the same reason. Without a
 * session bus these calls return at once.
 */
#include "companion/FreedesktopNotifications.h"

#include "foundation/base/ProductName.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QVariantMap>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// The service's default (25 s) would stall every request behind a hung service.
constexpr int kCallTimeoutMs = 2000;
const QString kDefaultAction = QStringLiteral("default");

// Bodies are plain text; a service that reads markup must not see any.
QString EscapeMarkup(QString aText)
{
    // The ampersand is replaced first; replaced later, it would also hit the ampersands of the
    // entities made for the angle brackets, and those would show up as text.
    return aText.replace(u'&', QLatin1String("&amp;"))
        .replace(u'<', QLatin1String("&lt;"))
        .replace(u'>', QLatin1String("&gt;"));
}

} // namespace

TFreedesktopNotifications::TFreedesktopNotifications(const QDBusConnection& aBus)
    : FBus(aBus)
{
    if (!FBus.isConnected())
        return;
    FBus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
        SLOT(onActionInvoked(uint, QString, QDBusMessage)));
    FBus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
        SLOT(onNotificationClosed(uint, uint, QDBusMessage)));
}

QString TFreedesktopNotifications::UnavailableReason() const
{
    if (FBus.isConnected())
        return QString();
    const QString error = FBus.lastError().message();
    return QStringLiteral("no D-Bus session bus")
        + (error.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(error));
}

QDBusMessage TFreedesktopNotifications::call(const QString& aMethod, const QList<QVariant>& aArguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, aMethod);
    message.setArguments(aArguments);
    return FBus.call(message, QDBus::Block, kCallTimeoutMs);
}

void TFreedesktopNotifications::followServiceOwner()
{
    // The bus itself answers this, never a hung service.
    const QDBusReply<QString> reply = FBus.interface()->serviceOwner(kService);
    const QString owner = reply.isValid() ? reply.value() : QString();
    if (owner == FServiceOwner)
        return;
    FServiceOwner = owner;
    FCapabilities.reset();
    FIdOfName.clear();
    FNameOfId.clear();
}

QStringList TFreedesktopNotifications::capabilities()
{
    if (!FCapabilities) {
        const QDBusMessage reply = call(QStringLiteral("GetCapabilities"), {});
        // A failed call is not cached: this notice goes out without an action, and the next one
        // asks again.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        FCapabilities = reply.arguments().constFirst().toStringList();
    }
    return *FCapabilities;
}

void TFreedesktopNotifications::present(const TMsgNotiInfo& aNotiInfo)
{
    if (!FBus.isConnected())
        return;
    followServiceOwner();
    const QStringList caps = capabilities();
    QStringList actions;
    if (caps.contains(QLatin1String("actions")))
        actions << kDefaultAction << QStringLiteral("열기");
    QVariantMap hints;
    if (aNotiInfo.SoundEnable)
        hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    else
        hints.insert(QStringLiteral("suppress-sound"), true);
    // Read after followServiceOwner, which may have cleared it; 0 asks for a new notice rather
    // than a replacement.
    const uint replacesId = FIdOfName.value(aNotiInfo.UniqueId, 0);
    const QString body
        = caps.contains(QLatin1String("body-markup")) ? EscapeMarkup(aNotiInfo.MsgBody) : aNotiInfo.MsgBody;

    const QDBusMessage reply = call(QStringLiteral("Notify"),
        { QString::fromLatin1(kProductName), replacesId, QString(), aNotiInfo.MsgTitle, body, actions, hints,
            -1 });
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        qWarning("Ardeno: the notification service refused a notice: %s", qPrintable(reply.errorMessage()));
        return;
    }
    // With the name left empty, the next followServiceOwner would take this owner for a new one
    // and drop the id stored below, and clicks would fail the sender test.
    if (FServiceOwner.isEmpty())
        FServiceOwner = reply.service(); // started on demand by this call
    const uint id = reply.arguments().constFirst().toUInt();
    // The service may answer with another id than the one to be replaced. If 7 became 9 and 7
    // stayed here, a late close signal for 7 would make forget drop the name's entry for 9.
    if (replacesId != 0 && replacesId != id)
        FNameOfId.remove(replacesId);
    FIdOfName.insert(aNotiInfo.UniqueId, id);
    FNameOfId.insert(id, aNotiInfo.UniqueId);
}

void TFreedesktopNotifications::withdraw(const QString& aUniqueId)
{
    if (!FBus.isConnected())
        return;
    followServiceOwner();
    close(aUniqueId);
}

void TFreedesktopNotifications::withdrawAll()
{
    if (!FBus.isConnected())
        return;
    followServiceOwner();
    // A copy of the names, because close removes entries from the hash while the loop runs.
    const QList<QString> names = FIdOfName.keys();
    for (const QString& name : names)
        close(name);
}

void TFreedesktopNotifications::close(const QString& aUniqueId)
{
    const auto found = FIdOfName.constFind(aUniqueId);
    if (found == FIdOfName.cend())
        return;
    const uint id = *found;
    // The id is copied out first, as forget erases the entry. Forgetting ahead of the call means
    // the close signal that follows finds nothing left to remove.
    forget(id);
    call(QStringLiteral("CloseNotification"), { id });
}

void TFreedesktopNotifications::forget(uint aId)
{
    const auto found = FNameOfId.constFind(aId);
    if (found == FNameOfId.cend())
        return;
    // found still supplies the name here, so its own entry must be erased second.
    FIdOfName.remove(*found);
    FNameOfId.erase(found);
}

void TFreedesktopNotifications::onActionInvoked(
    uint aId, const QString& aActionKey, const QDBusMessage& aSignal)
{
    // The signal goes to every client of the service: only our ids count,
    // and only from the service run that gave them.
    if (aSignal.service() != FServiceOwner || aActionKey != kDefaultAction || !FNameOfId.contains(aId)
        || !OnClick)
        return;
    // value returns a copy, so the handler may withdraw this notice, which erases the hash entry,
    // and still use the name.
    OnClick(FNameOfId.value(aId));
}

void TFreedesktopNotifications::onNotificationClosed(uint aId, uint, const QDBusMessage& aSignal)
{
    if (aSignal.service() == FServiceOwner)
        forget(aId);
}
