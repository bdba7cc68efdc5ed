// The web module's views and the engine's start; see WebModule.h.
#include "ui/web/WebModule.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QOpenGLContext>
#include <QPointer>
#include <QQuickWindow>
#include <QSurfaceFormat>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include <memory>

// Exported by QtGui; what Qt and the engine themselves use to find the
// global share context.
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();
QT_END_NAMESPACE

namespace {

// What the engine says at its start when it finds no OpenGL: its GPU side
// looks for an X11 or EGL context behind the shared one, and finds none when
// the views draw in software, which is the point; it then composites in
// software. Only that text says so, and it would read as an error to a user.
constexpr char kNoOpenGlMessage[] = "No suitable graphics backend found";

QtMessageHandler gNextMessageHandler = nullptr;

// Runs on the engine's threads too.
void DropNoOpenGlMessage(QtMsgType aType, const QMessageLogContext& aContext, const QString& aText)
{
    if (aType == QtWarningMsg && aText.trimmed() == QLatin1String(kNoOpenGlMessage))
        return;
    gNextMessageHandler(aType, aContext, aText);
}

// The views draw through Qt Quick's software renderer unless the user picked a
// scene graph backend (see ui/forms/WebEngineGraphics.h). The program put an
// uncreated global share context in place before the application existed;
// it is created here when the views draw through OpenGL after all. When the
// platform offers no OpenGL the engine renders without it.
void StartGraphics()
{
    if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND") && !qEnvironmentVariableIsSet("QSG_RHI_BACKEND"))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QOpenGLContext* shared = qt_gl_global_share_context();
    if (!shared || shared->isValid())
        return;
    // The software backend draws without the RHI, whose API graphicsApi() still names.
    if (QQuickWindow::sceneGraphBackend() == QLatin1String("software")
        || QQuickWindow::graphicsApi() != QSGRendererInterface::OpenGL) {
        gNextMessageHandler = qInstallMessageHandler(DropNoOpenGlMessage);
        return;
    }
    shared->setScreen(QGuiApplication::primaryScreen());
    shared->setFormat(QSurfaceFormat::defaultFormat());
    shared->create();
}

// Allowed until the engine's first profile exists.
void RegisterChatPageScheme()
{
    QWebEngineUrlScheme scheme(kChatPageScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
}

// Serves the chat page (as the program gives it, with a fresh script nonce
// per load) and the web channel's client script; nothing else.
class TChatSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    // Every chat page shows the same document: the latest view's source serves them all.
    std::function<QByteArray()> Document;

    void requestStarted(QWebEngineUrlRequestJob* aJob) override
    {
        const QUrl url = aJob->requestUrl();
        QByteArray body;
        QByteArray mime;
        if (url.host() == QLatin1String("chat") && url.path() == QLatin1String("/talk.html")) {
            if (Document)
                body = Document();
            mime = QByteArrayLiteral("text/html");
        } else if (url.host() == QLatin1String("chat") && url.path() == QLatin1String("/qwebchannel.js")) {
            QFile script(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
            if (script.open(QIODevice::ReadOnly))
                body = script.readAll();
            mime = QByteArrayLiteral("text/javascript");
        }
        if (body.isEmpty()) {
            aJob->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        auto* buffer = new QBuffer(aJob);
        buffer->setData(body);
        aJob->reply(mime, buffer);
    }
};

// The profile of every chat page: nothing kept on disk, our scheme served.
class TChatProfile {
public:
    QWebEngineProfile* Profile(std::function<QByteArray()> aDocument)
    {
        if (!FProfile) {
            FProfile = new QWebEngineProfile(QCoreApplication::instance());
            FProfile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
            FProfile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
            FHandler = new TChatSchemeHandler(FProfile);
            FProfile->installUrlSchemeHandler(kChatPageScheme, FHandler);
        }
        FHandler->Document = std::move(aDocument);
        return FProfile;
    }

private:
    QPointer<QWebEngineProfile> FProfile;
    TChatSchemeHandler* FHandler = nullptr;
};

TWebNavigation NavigationOf(QWebEnginePage::NavigationType aType)
{
    switch (aType) {
    case QWebEnginePage::NavigationTypeTyped:
        return TWebNavigation::Typed;
    case QWebEnginePage::NavigationTypeLinkClicked:
        return TWebNavigation::LinkClicked;
    case QWebEnginePage::NavigationTypeRedirect:
        return TWebNavigation::Redirect;
    case QWebEnginePage::NavigationTypeReload:
        return TWebNavigation::Reload;
    case QWebEnginePage::NavigationTypeBackForward:
        return TWebNavigation::BackForward;
    default:
        return TWebNavigation::Other;
    }
}

class TWebPage : public QWebEnginePage {
public:
    TWebPage(std::shared_ptr<const TWebViewHandlers> aHandlers, QWebEngineProfile* aProfile, QObject* aParent)
        : QWebEnginePage(aProfile, aParent)
        , FHandlers(std::move(aHandlers))
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl& aUrl, NavigationType aType, bool aIsMainFrame) override
    {
        return !FHandlers->OnNavigation || FHandlers->OnNavigation(aUrl, NavigationOf(aType), aIsMainFrame);
    }
    void javaScriptConsoleMessage(
        JavaScriptConsoleMessageLevel aLevel, const QString& aMessage, int aLine, const QString&) override
    {
        if (aLevel == ErrorMessageLevel && FHandlers->OnScriptError)
            FHandlers->OnScriptError(aLine, aMessage);
    }

private:
    std::shared_ptr<const TWebViewHandlers> FHandlers;
};

// The object the chat page's script reaches through the web channel.
class TChatPageBridge : public QObject {
    Q_OBJECT
public:
    TChatPageBridge(std::function<void(const QString&)> aOnCommand, QObject* aParent)
        : QObject(aParent)
        , FOnCommand(std::move(aOnCommand))
    {
    }
    Q_INVOKABLE void cmd(const QString& aText)
    {
        if (FOnCommand)
            FOnCommand(aText);
    }

private:
    std::function<void(const QString&)> FOnCommand;
};

class TWebView : public QWebEngineView, public IWebView {
public:
    TWebView(QWidget* aParent, TWebViewHandlers aHandlers, QWebEngineProfile* aProfile)
        : QWebEngineView(aParent)
        , FHandlers(std::make_shared<TWebViewHandlers>(std::move(aHandlers)))
    {
        auto* page = new TWebPage(FHandlers, aProfile ? aProfile : QWebEngineProfile::defaultProfile(), this);
        setPage(page);
        connect(page, &QWebEnginePage::loadFinished, this, [handlers = FHandlers](bool aOk) {
            if (handlers->OnLoadFinished)
                handlers->OnLoadFinished(aOk);
        });
        connect(page, &QWebEnginePage::renderProcessTerminated, this,
            [handlers = FHandlers](QWebEnginePage::RenderProcessTerminationStatus aStatus, int aExitCode) {
                if (aStatus != QWebEnginePage::NormalTerminationStatus && handlers->OnRendererEnded)
                    handlers->OnRendererEnded(aExitCode);
            });
    }
    ~TWebView() override
    {
        // The program's handlers reach an owner that is going away: none runs
        // while the view and its page are taken apart.
        *FHandlers = {};
    }

    QWidget* Widget() override { return this; }
    QWebEngineView* View() override { return this; }
    QWebEnginePage* Page() override { return page(); }
    void SetUrl(const QUrl& aUrl) override { setUrl(aUrl); }
    void RunJavaScript(const QString& aScript) override { page()->runJavaScript(aScript); }
    QString SelectedText() override { return hasSelection() ? selectedText() : QString(); }

protected:
    void dragEnterEvent(QDragEnterEvent* aEvent) override
    {
        if (FHandlers->OnDropped)
            AcceptDrag(*aEvent);
        else
            QWebEngineView::dragEnterEvent(aEvent);
    }
    void dragMoveEvent(QDragMoveEvent* aEvent) override
    {
        if (FHandlers->OnDropped)
            AcceptDrag(*aEvent);
        else
            QWebEngineView::dragMoveEvent(aEvent);
    }
    void dropEvent(QDropEvent* aEvent) override
    {
        if (!FHandlers->OnDropped) {
            QWebEngineView::dropEvent(aEvent);
            return;
        }
        aEvent->acceptProposedAction();
        FHandlers->OnDropped(*aEvent->mimeData());
    }

private:
    void AcceptDrag(QDragMoveEvent& aEvent)
    {
        if (FHandlers->AcceptsDrop && FHandlers->AcceptsDrop(*aEvent.mimeData()))
            aEvent.acceptProposedAction();
        else
            aEvent.ignore();
    }

    // Shared with the page and the connections, which may outlive this object's body.
    std::shared_ptr<TWebViewHandlers> FHandlers;
};

class TWebModule : public IWebModule {
public:
    TWebModule()
    {
        StartGraphics();
        RegisterChatPageScheme();
    }

    IWebView* NewChatPageView(QWidget* aParent, TWebViewHandlers aHandlers, TChatPageSource aSource) override
    {
        auto* view = new TWebView(aParent, std::move(aHandlers), FChat.Profile(std::move(aSource.Document)));
        QWebEnginePage* page = view->page();
        QWebEngineSettings* settings = page->settings();
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
        settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        auto* channel = new QWebChannel(page);
        channel->registerObject(
            QStringLiteral("bridge"), new TChatPageBridge(std::move(aSource.OnCommand), channel));
        page->setWebChannel(channel);
        view->setContextMenuPolicy(Qt::NoContextMenu);
        return view;
    }

    IWebView* NewWebView(QWidget* aParent, TWebViewHandlers aHandlers) override
    {
        return new TWebView(aParent, std::move(aHandlers), nullptr);
    }

private:
    TChatProfile FChat;
};

} // namespace

extern "C" Q_DECL_EXPORT IWebModule* QuenzaWebModule()
{
    static TWebModule module;
    return &module;
}

#include "WebModule.moc"
