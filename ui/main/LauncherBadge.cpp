#include "ui/main/LauncherBadge.h"

#include <QApplication>
#include <QDBusMessage>
#include <QVariantMap>

TLauncherEntryBadge::TLauncherEntryBadge(QDBusConnection aBus)
    : FBus(std::move(aBus))
{
}

void TLauncherEntryBadge::setBadge(int aCount, bool aUrgent)
{
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/com/quenza/LauncherEntry"),
        QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    // Launchers read the count as a 64-bit integer.
    const QVariantMap properties { { QStringLiteral("count"), QVariant::fromValue<qint64>(aCount) },
        { QStringLiteral("count-visible"), aCount >= 1 }, { QStringLiteral("urgent"), aUrgent } };
    signal << QString::fromLatin1(kAppUri) << properties;
    // No session bus (a console run): there is no launcher to tell.
    if (FBus.isConnected())
        FBus.send(signal);
}

void TLauncherEntryBadge::requestAttention(QWidget* aWindow)
{
    // 0: until the window is activated.
    if (aWindow)
        QApplication::alert(aWindow, 0);
}
