#pragma once
// A private D-Bus session bus with the stand-in desktop notification service
// (notification_service.py) on it. While it lives, DBUS_SESSION_BUS_ADDRESS
// points at it, so programs the test starts show their notices there.
#include "tests/support/PrivateBus.h"

#include <QDBusConnection>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

class TNotificationBus {
public:
    TNotificationBus() = default;
    TNotificationBus(const TNotificationBus&) = delete;
    TNotificationBus& operator=(const TNotificationBus&) = delete;
    ~TNotificationBus();

    // False, with the reason, when the bus or the service did not come up.
    // The service announces aCapabilities, or its usual ones when empty.
    bool start(QString& aWhy, const QStringList& aCapabilities = {});
    // Ends the service and starts a new one, as a desktop restarting its
    // notification daemon does: a new owner of the name, whose ids start
    // again from 1 and whose record starts empty.
    bool restartService(QString& aWhy, const QStringList& aCapabilities = {});

    // Every call the service received, oldest first; `method` filters them.
    QJsonArray calls(const QString& aMethod = QString()) const;
    // The processes of the bus and of the service.
    QList<qint64> helperPids() const { return FBus.processIds(); }
    // Plays a click on the notice of that id.
    bool emitAction(uint aId, const QString& aActionKey = QStringLiteral("default")) const;

private:
    QDBusMessage control(const QString& aMethod, const QList<QVariant>& aArguments) const;

    testsupport::PrivateBus FBus;
    QByteArray FSavedAddress;
    bool FAddressSet = false;
};
