#pragma once
// The web module: every use of Qt WebEngine, WebChannel and Quick (the chat
// page, the groupware page) is in libquenza-web.so, which the program loads
// when it makes its first web view (ui/forms/WebModuleLoad.h). The login
// screen thus maps none of the web stack.
//
// The program reaches the module only through these classes. The module links
// Qt alone, none of our layers (a second logger or settings would be a copy of
// its own), so what the web code needs of the program comes in as data and
// callbacks. Main thread only.
#include <QByteArray>
#include <QString>

#include <functional>

class QMimeData;
class QUrl;
class QWebEnginePage;
class QWebEngineView;
class QWidget;

// The chat page's own scheme and address, served by the module.
inline constexpr char kChatPageScheme[] = "quenza";
inline constexpr char kChatPageUrl[] = "quenza://chat/talk.html";

// How a navigation came about.
enum class TWebNavigation { Typed, LinkClicked, Redirect, Reload, BackForward, Other };

// The program's side of one view; any of them may be left unset.
struct TWebViewHandlers {
    // Whether the page goes to aUrl; unset: it does.
    std::function<bool(const QUrl& aUrl, TWebNavigation aKind, bool aIsMainFrame)> OnNavigation;
    std::function<void(bool aOk)> OnLoadFinished;
    // The page's process ended abnormally.
    std::function<void(int aExitCode)> OnRendererEnded;
    // An error in the page's script, for the log.
    std::function<void(int aLine, const QString& aMessage)> OnScriptError;
    // With OnDropped set, the view takes only what AcceptsDrop accepts and
    // hands it over instead of letting the engine open it.
    std::function<bool(const QMimeData&)> AcceptsDrop;
    std::function<void(const QMimeData&)> OnDropped;
};

// What a chat page view needs beyond a view's handlers.
struct TChatPageSource {
    // The document of kChatPageUrl, asked at each load of it; empty: not found.
    std::function<QByteArray()> Document;
    // A text the page's script sent through the channel object "bridge".
    std::function<void(const QString&)> OnCommand;
};

// One web view: a widget owned by its parent; deleting the view deletes the widget.
class IWebView {
public:
    virtual ~IWebView() = default;
    virtual QWidget* Widget() = 0;
    // The engine's own objects, for those that link the engine themselves (tests).
    virtual QWebEngineView* View() = 0;
    virtual QWebEnginePage* Page() = 0;
    // Loads aUrl, which is the view's address from now on.
    virtual void SetUrl(const QUrl& aUrl) = 0;
    virtual void RunJavaScript(const QString& aScript) = 0;
    // What the user selected in the page as text; empty without a selection.
    virtual QString SelectedText() = 0;
};

class IWebModule {
public:
    // A chat page view: a profile that keeps nothing on disk and serves
    // kChatPageScheme, scripts unable to open windows or reach the clipboard,
    // files or other sites, no context menu.
    virtual IWebView* NewChatPageView(QWidget* aParent, TWebViewHandlers aHandlers, TChatPageSource aSource)
        = 0;
    // A view of the default profile.
    virtual IWebView* NewWebView(QWidget* aParent, TWebViewHandlers aHandlers) = 0;

protected:
    virtual ~IWebModule() = default;
};

// The module's one exported symbol. The first call settles the engine's
// start (renderer, shared context, the chat page's scheme); call it before
// any web object exists.
#define QUENZA_WEB_MODULE_ENTRY "QuenzaWebModule"
using TWebModuleEntry = IWebModule* (*)();
