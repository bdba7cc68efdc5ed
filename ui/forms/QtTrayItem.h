#pragma once
// The program's item in the desktop's tray: its icon, the tool tip "Sondric"
// and a menu that opens the main window, logs out or exits. It exists only
// where a tray host runs (IDesktop::isSystemTrayAvailable); elsewhere the main
// window stays reachable because closing it minimises instead of hiding.
#include <QObject>

#include <functional>
#include <memory>

class IDesktop;
class QAction;
class QMenu;
class QSystemTrayIcon;

enum TTrayMenuType { tmiCaption, tmiOpen, tmiLogout, tmiExit, tmiMaxCount };

class TQtTrayItem : public QObject {
public:
    using TTrayMenuNotify = std::function<void(TTrayMenuType aMenuType)>;

    // Builds the menu always; shows the icon only where the desktop has a tray.
    explicit TQtTrayItem(IDesktop& aDesktop, QObject* aParent = nullptr);
    ~TQtTrayItem() override;

    void setOnTrayMenu(TTrayMenuNotify aValue) { FOnTrayMenu = std::move(aValue); }
    // The icon is shown in the tray.
    bool IsShown() const;
    // The entry of a menu type (tmiOpen, tmiLogout, tmiExit).
    QAction* Action(TTrayMenuType aMenuType) const;

private:
    void Raise(TTrayMenuType aMenuType);

    std::unique_ptr<QMenu> FMenu;
    QAction* FActions[tmiMaxCount] = {};
    QSystemTrayIcon* FIcon = nullptr;
    TTrayMenuNotify FOnTrayMenu;
};
