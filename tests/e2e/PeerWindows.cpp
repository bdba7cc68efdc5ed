/*
 * Lets a peer program drive real chat windows: the constructor hooks Command into the peer's
 * ExtraCommands, and a command it does not know comes back as nullopt. pageRows and clickFileLink
 * work on the window the room manager holds for the room, so one has to be open first; both reach
 * its page through Eval, which turns an asynchronous script call into a blocking one. What a
 * window wants to open or ask goes out as an event instead of reaching the desktop or a user.
 */
#include "tests/e2e/PeerWindows.h"

#include "core/room/ChatRoomMgr.h"
#include "ui/chat/Chat.h"
#include "ui/chat/ChatPage.h"

#include <QEventLoop>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>

#include <stdexcept>

namespace {

constexpr int kScriptTimeoutMs = 20000;

QString Text(const TPeerSession::TJson& aArgs, const char* aKey)
{
    // A missing key gives an empty string; a key that holds something other than a string makes
    // value() throw.
    return QString::fromStdString(aArgs.value(aKey, ""));
}

// The page's rows as JSON text: the page's own dataset of each row and its bubble's text.
const QString kRowsScript
    = QStringLiteral("JSON.stringify(Array.from(document.querySelectorAll('#msgs .row')).map(r => ({"
                     "msgid: r.dataset.msgid, type: r.dataset.type, readcnt: Number(r.dataset.readcnt || 0),"
                     "text: (r.querySelector('.bubble') || r).textContent})))");

} // namespace

TPeerWindows::TPeerWindows(TPeerSession& aPeer)
    : FPeer(aPeer)
{
    FPeer.ExtraCommands
        = [this](const std::string& aCmd, const TPeerSession::TJson& aArgs) { return Command(aCmd, aArgs); };
}

TPeerWindows::~TPeerWindows()
{
    // The hook captures this object, so it has to go before the object does; the peer is held by
    // reference and must outlive it.
    FPeer.ExtraCommands = nullptr;
}

void TPeerWindows::openUrl(const QUrl& aUrl)
{
    FPeer.Emit({ { "event", "opened" }, { "url", aUrl.toString().toStdString() },
        { "path", aUrl.isLocalFile() ? aUrl.toLocalFile().toStdString() : std::string() } });
}

TModalResult TPeerWindows::ShowMessage(QWidget*, TMsgDlgType, const QString& aText, TMsgDlgButtons aButtons)
{
    FPeer.Emit({ { "event", "prompt" }, { "text", aText.toStdString() } });
    // Only a box whose sole button is OK is answered mrOk; every other set of buttons counts as
    // agreed with mrYes.
    return aButtons == mbOK ? mrOk : mrYes;
}

void TPeerWindows::ShowNotice(QWidget*, TMsgDlgType, const QString& aText)
{
    FPeer.Emit({ { "event", "prompt" }, { "text", aText.toStdString() } });
}

std::optional<TPeerSession::TJson> TPeerWindows::Command(
    const std::string& aCmd, const TPeerSession::TJson& aArgs)
{
    if (aCmd == "openChatWindow") {
        TChatRoomMgr* rooms = FPeer.Session().ChatRoomMgr();
        if (!rooms || !rooms->getChatRoom(Text(aArgs, "room")))
            throw std::runtime_error("no such room");
        // The factory has to be in place before showChatRoomForm; it passes this object in as both
        // desktop and prompt.
        rooms->setChatRoomFormFactory([this](const QString& aRoomId, ERoomType aRoomType) {
            TChatFormServices services = DesktopChatFormServices(*this, *this);
            services.PosSave = [] { return false; };
            return new TfrmChat(std::move(services), aRoomId, aRoomType);
        });
        bool created = false;
        rooms->showChatRoomForm(Text(aArgs, "room"), created, false);
        return TPeerSession::TJson { { "created", created } };
    }
    if (aCmd == "pageRows") {
        TfrmChat& window = WindowOf(aArgs);
        // No script runs before the window is initialised; "ready" false tells the controller to
        // ask again.
        if (!window.Inited())
            return TPeerSession::TJson { { "ready", false }, { "rows", TPeerSession::TJson::array() } };
        return TPeerSession::TJson { { "ready", true },
            { "rows", TPeerSession::TJson::parse(Eval(window, kRowsScript).toString().toStdString()) } };
    }
    if (aCmd == "clickFileLink") {
        const QString id = Text(aArgs, "msgId");
        if (id.contains(u'"') || id.contains(u'\\'))
            throw std::runtime_error("not a message id");
        const bool clicked = Eval(WindowOf(aArgs),
            QStringLiteral("(function(){var a=document.querySelector('#msgs .row[data-msgid=\"%1\"] a.file');"
                           "if(!a)return false;a.click();return true;})()")
                .arg(id))
                                 .toBool();
        if (!clicked)
            throw std::runtime_error("no file link in that row");
        return TPeerSession::TJson::object();
    }
    return std::nullopt;
}

TfrmChat& TPeerWindows::WindowOf(const TPeerSession::TJson& aArgs) const
{
    TChatRoomMgr* rooms = FPeer.Session().ChatRoomMgr();
    // The cast gives null both for a room without a window and for a form of another class.
    auto* window = rooms ? dynamic_cast<TfrmChat*>(rooms->getChatRoomForm(Text(aArgs, "room"))) : nullptr;
    if (!window)
        throw std::runtime_error("no window of that room");
    return *window;
}

QVariant TPeerWindows::Eval(TfrmChat& aWindow, const QString& aScript) const
{
    auto* view = dynamic_cast<TFrameChatViewTalk*>(aWindow.FrameChatView());
    QWebEnginePage* page = view ? view->Browser()->Page() : nullptr;
    if (!page)
        throw std::runtime_error("the window has no page");
    // The page answers on a later turn; the loop keeps the session running meanwhile.
    QEventLoop loop;
    // Optional, because a script may answer with an invalid QVariant: an empty optional means no
    // answer came at all.
    std::optional<QVariant> result;
    page->runJavaScript(aScript, [&](const QVariant& aValue) {
        result = aValue;
        loop.quit();
    });
    // The loop is the timer's context object, so an early answer that ends the loop also drops the
    // pending timeout.
    QTimer::singleShot(kScriptTimeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    if (!result)
        throw std::runtime_error("the page did not answer");
    return *result;
}
