#pragma once
// The unread count on the program's launcher icon and the request for the
// user's attention. Desktops that show launcher counts (dock and panel
// launchers of GNOME, KDE, Unity) listen to the LauncherEntry signal on the
// session bus; the window manager shows the attention request.
#include <QDBusConnection>

class QWidget;

class ILauncherBadge {
public:
    virtual ~ILauncherBadge() = default;
    // The count on the launcher icon; hidden below 1. aUrgent asks the
    // launcher to mark the icon until the user looks.
    virtual void setBadge(int aCount, bool aUrgent) = 0;
    // Marks aWindow as wanting attention until it is activated.
    virtual void requestAttention(QWidget* aWindow) = 0;
};

// com.canonical.Unity.LauncherEntry.Update for the program's desktop file,
// and QApplication::alert.
class TLauncherEntryBadge : public ILauncherBadge {
public:
    static constexpr const char* kAppUri = "application://sondric.desktop";

    explicit TLauncherEntryBadge(QDBusConnection aBus = QDBusConnection::sessionBus());
    void setBadge(int aCount, bool aUrgent) override;
    void requestAttention(QWidget* aWindow) override;

private:
    QDBusConnection FBus;
};
