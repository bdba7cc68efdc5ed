#pragma once
// What the main screen's tab host reaches outside its window; it hands the
// same services on to the pages that need them.
#include <functional>

class IDesktop;
class ILauncherBadge;
class IUserPrompt;
class QWidget;

struct TTabHostServices {
    IDesktop* Desktop = nullptr; // opener of the download folder; not owned
    ILauncherBadge* Launcher = nullptr; // launcher count and attention; not owned, may be null
    IUserPrompt* Prompt = nullptr; // the more tab's message boxes; not owned, may be null
    // The main form's settings dialog (placed under the mouse, as wide as
    // aCaller) and its about window; unset, the more tab's entries do nothing.
    std::function<void(QWidget* aCaller)> ShowSetting {};
    std::function<void()> ShowAbout {};
};
