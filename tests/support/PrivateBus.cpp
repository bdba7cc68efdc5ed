/*
 * Starts a dbus-daemon as a child process, connects to it under a name of its own, and runs Python
 * services on that bus. start() must succeed first, since startService() hands the address it read
 * to each service and connection() looks up the name it registered. Daemon and services announce
 * themselves by a line on standard output, which is awaited before going on. The destructor ends
 * whatever still runs.
 */
#include "tests/support/PrivateBus.h"

#include "tests/support/TestSupport.h"

#include <QProcessEnvironment>

namespace testsupport {

namespace {
constexpr int kStartTimeoutMs = 10000;

// Asks the process to end and kills it if it hasn't within ten seconds; the last wait collects a
// killed process.
void Stop(QProcess& aProcess)
{
    if (aProcess.state() == QProcess::NotRunning)
        return;
    aProcess.terminate();
    if (!aProcess.waitForFinished(kStartTimeoutMs))
        aProcess.kill();
    aProcess.waitForFinished();
}
} // namespace

bool PrivateBus::start(QString& aWhy)
{
    endWithTest(FDaemon);
    FDaemon.setStandardErrorFile(QProcess::nullDevice());
    FDaemon.start(QStringLiteral("dbus-daemon"),
        { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1") });
    if (!FDaemon.waitForStarted(kStartTimeoutMs)) {
        aWhy = QStringLiteral("dbus-daemon did not start: ") + FDaemon.errorString();
        return false;
    }
    // Waits for a whole line. The loop also ends when nothing arrives for ten seconds or the
    // daemon exits, and the address is then empty.
    while (!FDaemon.canReadLine() && FDaemon.waitForReadyRead(kStartTimeoutMs)) { }
    FAddress = QString::fromUtf8(FDaemon.readLine().trimmed());
    if (FAddress.isEmpty()) {
        aWhy = QStringLiteral("dbus-daemon printed no address");
        return false;
    }
    // The object's own address in hex keeps the names of buses that exist at the same time apart.
    FConnectionName = QStringLiteral("private-bus-test-%1").arg(reinterpret_cast<quintptr>(this), 0, 16);
    if (!QDBusConnection::connectToBus(FAddress, FConnectionName).isConnected()) {
        aWhy = QStringLiteral("cannot connect to the private bus");
        return false;
    }
    return true;
}

bool PrivateBus::startService(const QString& aScript, QString& aWhy, const QStringList& aArguments)
{
    // Put in the list before it starts, so the destructor stops it even when no "ready" comes. A
    // std::list fits because a QProcess can be neither copied nor moved.
    QProcess& service = FServices.emplace_back();
    endWithTest(service);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), FAddress);
    service.setProcessEnvironment(environment);
    service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    service.start(QStringLiteral("/usr/bin/python3"), QStringList { aScript } + aArguments);
    while (!service.canReadLine() && service.waitForReadyRead(kStartTimeoutMs)) { }
    if (service.readLine().trimmed() != "ready") {
        aWhy = QStringLiteral("the stand-in service %1 did not start").arg(aScript);
        return false;
    }
    return true;
}

bool PrivateBus::stopService(const QString& aScript, QString& aWhy)
{
    for (auto service = FServices.begin(); service != FServices.end();) {
        // Services are matched by their first argument, the script path exactly as given to
        // startService(). If none matches, the result is true.
        if (service->arguments().value(0) != aScript) {
            ++service;
            continue;
        }
        service->terminate();
        if (!service->waitForFinished(kStartTimeoutMs)) {
            aWhy = QStringLiteral("the stand-in service %1 did not end").arg(aScript);
            return false;
        }
        service = FServices.erase(service);
    }
    return true;
}

QList<qint64> PrivateBus::processIds() const
{
    // The daemon comes first; a process that isn't running gives 0.
    QList<qint64> ids { FDaemon.processId() };
    for (const QProcess& service : FServices)
        ids << service.processId();
    return ids;
}

QDBusConnection PrivateBus::connection() const
{
    return QDBusConnection(FConnectionName);
}

// The test's connection is dropped and the services are stopped while the daemon still runs.
PrivateBus::~PrivateBus()
{
    if (!FConnectionName.isEmpty())
        QDBusConnection::disconnectFromBus(FConnectionName);
    for (QProcess& service : FServices)
        Stop(service);
    Stop(FDaemon);
}

} // namespace testsupport
