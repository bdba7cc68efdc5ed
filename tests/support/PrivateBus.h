#pragma once
// A private D-Bus daemon for one test, with stand-in services (small Python
// programs) on it. Every process it starts dies with the test, also when the
// test binary itself is killed (they get SIGKILL when their parent ends).
#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <list>

namespace testsupport {

class PrivateBus {
public:
    PrivateBus() = default;
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    // Ends the services, then the daemon.
    ~PrivateBus();

    // False, with the reason, when the daemon did not come up or the test
    // cannot connect to it.
    bool start(QString& aWhy);
    QString address() const { return FAddress; }

    // Runs `/usr/bin/python3 aScript aArguments...` with DBUS_SESSION_BUS_ADDRESS
    // naming this bus and waits for the "ready" line it prints once its names
    // are owned; false, with the reason, when it does not come.
    bool startService(const QString& aScript, QString& aWhy, const QStringList& aArguments = {});
    // Ends the services started from aScript (as a desktop restarting a
    // daemon does); false, with the reason, when one does not end.
    bool stopService(const QString& aScript, QString& aWhy);

    // The processes of the daemon and of the running services.
    QList<qint64> processIds() const;

    // The test's own connection to the bus.
    QDBusConnection connection() const;

private:
    QProcess FDaemon;
    std::list<QProcess> FServices;
    QString FAddress;
    QString FConnectionName;
};

} // namespace testsupport
