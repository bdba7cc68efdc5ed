/*
 * Ties a tray icon and its menu to one callback. Menu entries and a click on the icon both end in
 * Raise, which hands the chosen type to the callback, or does nothing while none is set. The menu
 * is built first, so its actions exist even where no icon is made.
 */
#include "ui/forms/QtTrayItem.h"

#include "foundation/base/ProductName.h"
#include "ui/forms/UiServices.h"

#include <QCoreApplication>
#include <QMenu>
#include <QSystemTrayIcon>

TQtTrayItem::TQtTrayItem(IDesktop& aDesktop, QObject* aParent)
    : QObject(aParent)
    , FMenu(std::make_unique<QMenu>(QString::fromLatin1(kProductName) + QStringLiteral(" Menu")))
{
    const std::pair<TTrayMenuType, const char*> entries[]
        = { { tmiOpen, "Open" }, { tmiLogout, "Logout" }, { tmiExit, "Exit" } };
    for (const auto& [type, text] : entries) {
        QAction* action = FMenu->addAction(QString::fromLatin1(text));
        const TTrayMenuType menuType = type;
        connect(action, &QAction::triggered, this, [this, menuType] { Raise(menuType); });
        FActions[type] = action;
    }
    // From here on FIcon may stay null, which IsShown checks for.
    if (!aDesktop.isSystemTrayAvailable())
        return;
    // A missing picture leaves the item without an image; its menu still works.
    FIcon = new QSystemTrayIcon(
        QIcon(QCoreApplication::applicationDirPath() + QStringLiteral("/appicon.png")), this);
    FIcon->setToolTip(QString::fromLatin1(kProductName));
    FIcon->setContextMenu(FMenu.get());
    connect(FIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason aReason) {
        if (aReason == QSystemTrayIcon::Trigger)
            Raise(tmiOpen);
    });
    FIcon->show();
}

TQtTrayItem::~TQtTrayItem()
{
    // Deleted here because the icon points to FMenu: left to the QObject base, it would outlive
    // the menu, which goes with the members.
    delete FIcon;
}

bool TQtTrayItem::IsShown() const
{
    return FIcon && FIcon->isVisible();
}

QAction* TQtTrayItem::Action(TTrayMenuType aMenuType) const
{
    // tmiCaption has no entry and tmiMaxCount lies one past the array; both give null.
    return aMenuType > tmiCaption && aMenuType < tmiMaxCount ? FActions[aMenuType] : nullptr;
}

void TQtTrayItem::Raise(TTrayMenuType aMenuType)
{
    if (FOnTrayMenu)
        FOnTrayMenu(aMenuType);
}
