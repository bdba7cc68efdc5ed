#pragma once
// The screenshot program's registry. Each area of the program adds a file here
// with one set of screens, rendered after the sign-in walk in name order:
//
//   static const TScreenSet kBuddyScreens("buddy", [](TScreenContext& c) {
//       ...
//       return c.Save(widget, QStringLiteral("buddy-list"));
//   });
//
// A set gets the main form signed in as the demo user (the demo organisation
// seeded into a stand-in server, its sync finished) and leaves it in its main
// screen for the next set.
#include <QImage>
#include <QString>

#include <chrono>
#include <functional>

class QWidget;
class TTalkMgr;
class TfrmMainForm;
class IUserPrompt;
class IDesktop;
namespace testsupport {
class StandInServer;
}

struct TScreenContext {
    TfrmMainForm& MainForm;
    TTalkMgr& TalkMgr;
    testsupport::StandInServer& Server;
    // The clock the windows read: move it for countdowns.
    std::chrono::steady_clock::time_point& Now;
    IUserPrompt& Prompt;
    IDesktop& Desktop;

    // Writes <out>/<aName>.png; false (and a message) when it cannot.
    std::function<bool(QWidget& aWidget, const QString& aName)> Save;
    // Runs pending events and the windows' short timers for about aMs.
    std::function<void(int aMs)> Settle;
};

class TScreenSet {
public:
    using TRender = std::function<bool(TScreenContext&)>;
    TScreenSet(const char* aName, TRender aRender);
};

// Chat windows show their page offscreen without Chromium's sandbox and GPU;
// the page's scheme is registered at static start, before the application
// exists. A set that opens a chat window names this so the start runs.
extern const bool kChatPagePrepared;

// The demo organisation's team room, which several sets open.
inline const QString kTeamRoom = QStringLiteral("RM$T100520261201093000000");

// The demo's picture, a sky, two hills and a sun, drawn at any size of 16:10.
QImage DemoLandscape(int aWidth);

// The window with an open popup drawn over it or beside it, where it stands (a
// popup is a window of its own).
bool SaveWithPopup(TScreenContext& c, QWidget& aWindow, QWidget& aPopup, const QString& aName);
// The window with the notice the program shows over it (IUserPrompt::ShowNotice) saying aText.
bool SaveWithNotice(TScreenContext& c, QWidget& aWindow, const QString& aText, const QString& aName);
// The chat room list over the session's rooms, shown as its tab holds it, handed to aSave.
bool WithRoomList(TScreenContext& c, const std::function<bool(QWidget& aList)>& aSave);
