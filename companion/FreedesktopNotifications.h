#pragma once
// The desktop's notification service (org.freedesktop.Notifications) as the
// companion uses it: present a notice under its unique id, withdraw one or
// all, and hear clicks. Calls block for at most a short time-out.
//
// Ids and capabilities belong to one run of the service: a restarted service
// numbers its notices anew, so what was learnt from its former owner is
// forgotten before it could replace, close or click another notice.
#include "comm/notilink/MsgNotiInfo.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <functional>
#include <optional>

class QDBusMessage;

class TFreedesktopNotifications : public QObject {
    Q_OBJECT

public:
    explicit TFreedesktopNotifications(const QDBusConnection& aBus);

    // Why nothing can be shown (no session bus), or empty.
    QString UnavailableReason() const;

    // Shows a notice; one shown under the same unique id is replaced.
    void present(const TMsgNotiInfo& aNotiInfo);
    void withdraw(const QString& aUniqueId);
    void withdrawAll();

    // The user clicked the notice shown under that unique id.
    std::function<void(const QString& aUniqueId)> OnClick;

private slots:
    void onActionInvoked(uint aId, const QString& aActionKey, const QDBusMessage& aSignal);
    void onNotificationClosed(uint aId, uint aReason, const QDBusMessage& aSignal);

private:
    QDBusMessage call(const QString& aMethod, const QList<QVariant>& aArguments);
    QStringList capabilities();
    // Forgets ids and capabilities when the service has another owner now.
    void followServiceOwner();
    void close(const QString& aUniqueId);
    void forget(uint aId);

    QDBusConnection FBus;
    QString FServiceOwner; // the unique bus name the ids below came from
    std::optional<QStringList> FCapabilities; // asked once it answers
    QHash<QString, uint> FIdOfName; // unique id -> the service's id
    QHash<uint, QString> FNameOfId;
};
