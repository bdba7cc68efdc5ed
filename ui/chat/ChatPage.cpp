/*
 * Shows a room's messages on a web page and drives that page with JavaScript calls. Init makes the
 * view and opens the template; FStep then moves from blank page to template to ready, and calls
 * made before the last step wait in FWaitingCalls. Page commands, link clicks and drops come back
 * through the view's handlers and go to the owner's callbacks. If the template fails or the page's
 * process ends, the waiting calls are dropped, and an owner still waiting for the page is told
 * through OnTemplateFailed. The two Prepare functions set environment variables, so they have to
 * run before the engine starts.
 */
#include "ui/chat/ChatPage.h"

#include "foundation/base/Logger.h"
#include "foundation/crypto/PelkoCryptoFmx.h"
#include "foundation/platform/PlatformUtil.h"
#include "ui/chat/template/TemplateEncrypter.h"
#include "ui/forms/TalkIdsDrag.h"
#include "ui/forms/UiServices.h"
#include "ui/forms/WebEngineGraphics.h"
#include "ui/forms/WebModuleLoad.h"

#include <QMimeData>
#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>

#include <unistd.h>

namespace {

QUrl TemplateUrl()
{
    return QUrl(QString::fromLatin1(kChatPageUrl));
}

// The page as the module serves it: the kept template with a fresh script
// nonce per load.
QByteArray ChatPageDocument()
{
    // Called without a folder, this gives the template that SetWebInitializedStep loaded earlier.
    // The nonce is drawn once and put in every {{NONCE}} place, so all of them agree within one
    // load.
    QString page = TChatTemplate::PreloadTemplateFile();
    page.replace(QLatin1String("{{NONCE}}"), TPelkoCryptoFmx::GetRandomBase64String(24));
    return page.toUtf8();
}

bool AcceptsChatDrop(const QMimeData& aMime)
{
    // Only the kind of data is tested here. Dropped later sorts it out and passes on just those
    // URLs that are local files.
    return aMime.hasUrls() || talkidsdrag::HasTalkIds(aMime);
}

} // namespace

void PrepareChatPageStart()
{
    // How the views draw is settled before the application exists.
    PrepareWebEngineGraphics();
    // Every chat window shows a page of this one scheme: the windows share one
    // renderer process instead of one each. The engine reads its flags when it starts.
    const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    // Flags already set are kept and the new one is added after them; a second call changes
    // nothing. With no flags set, trimmed() removes the leading space.
    if (!flags.contains("--process-per-site"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", (flags + " --process-per-site").trimmed());
}

QString PrepareChatPageEngine()
{
    // Chromium does not start as root with its sandbox on, so only that case turns it off. An
    // empty result means nothing was changed: either an ordinary user, or the variable was already
    // set from outside.
    if (::geteuid() != 0 || qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        return {};
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    const QString warning
        = QStringLiteral("Running as root: the chat page's web engine runs without its sandbox");
    qWarning("%s", qPrintable(warning));
    return warning;
}

TFrmWebBrowser::TFrmWebBrowser(IUserPrompt& aPrompt, QWidget* aParent, const QString& aTemplateFolder)
    : QWidget(aParent)
    , FPrompt(aPrompt)
    , FTemplateFolder(aTemplateFolder)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

TFrmWebBrowser::~TFrmWebBrowser()
{
    Deinit();
}

void TFrmWebBrowser::Init()
{
    // Init may be called again: the old view and its waiting calls go first.
    Deinit();
    // Set directly to the first step, because SetWebInitializedStep acts only on a change and the
    // call at the end has to count as one.
    FStep = wisOpenBlankPage;
    FRendererGone = false;
    IWebModule* web = LoadedWebModule();
    if (!web) {
        // Without the engine the page stays empty, as without its template.
        FStep = wisOpenTemplate;
        TemplateFailed();
        return;
    }
    // The handlers can outlive this widget. The guarded pointer turns null when it is deleted;
    // after that navigation is refused and other events are ignored.
    QPointer<TFrmWebBrowser> self(this);
    TWebViewHandlers handlers;
    handlers.OnNavigation = [self](const QUrl& aUrl, TWebNavigation, bool aIsMainFrame) {
        return self && self->onNavigation(aUrl, aIsMainFrame);
    };
    handlers.OnLoadFinished = [self](bool aOk) {
        if (self)
            self->onLoadFinished(aOk);
    };
    handlers.OnRendererEnded = [self](int aExitCode) {
        if (self)
            self->onRendererEnded(aExitCode);
    };
    handlers.OnScriptError = [](int aLine, const QString& aMessage) {
        AddLog(lolInfo, QStringLiteral("TFrmWebBrowser / page line %1 : %2").arg(aLine).arg(aMessage));
    };
    handlers.AcceptsDrop = AcceptsChatDrop;
    handlers.OnDropped = [self](const QMimeData& aMime) {
        if (self)
            self->Dropped(aMime);
    };
    TChatPageSource source;
    source.Document = ChatPageDocument;
    source.OnCommand = [self](const QString& aText) {
        if (self)
            self->onPageCommand(aText);
    };
    FView = web->NewChatPageView(this, std::move(handlers), std::move(source));
    layout()->addWidget(FView->Widget());
    // Comes last because this step loads an address into FView, which has to exist by then.
    SetWebInitializedStep(wisOpenTemplate);
}

void TFrmWebBrowser::Dropped(const QMimeData& aMime)
{
    // People dragged from the lists of this program come first; then files.
    if (talkidsdrag::HasTalkIds(aMime) && OnObjectInputComplete
        && OnObjectInputComplete(talkidsdrag::InviteList(aMime)))
        return;
    // Also reached when the drop held contacts but the callback was missing or returned false.
    QStringList paths;
    for (const QUrl& url : aMime.urls())
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    // With three files, OnFileInputComplete runs three times and OnFileInputCompleteEnd once after
    // them. A drop without local files calls neither.
    if (!OnFileInputComplete || paths.isEmpty())
        return;
    for (const QString& path : paths)
        OnFileInputComplete(path, true, QString());
    if (OnFileInputCompleteEnd)
        OnFileInputCompleteEnd();
}

void TFrmWebBrowser::Deinit()
{
    // With no view there is nothing to do, so Init and the destructor can both call this at any
    // time. The waiting calls were meant for the page that goes, so they are dropped with it.
    if (!FView)
        return;
    delete FView;
    FView = nullptr;
    FWaitingCalls.clear();
}

void TFrmWebBrowser::SetWebInitializedStep(TWebInitalizedStep aValue)
{
    if (aValue == FStep)
        return;
    FStep = aValue;
    if (FStep == wisOpenTemplate) {
        // Loading the template here also fills the copy that ChatPageDocument serves, so it has to
        // happen before SetUrl asks for the page. An empty template counts as a failure.
        if (TChatTemplate::PreloadTemplateFile(FTemplateFolder).isEmpty()) {
            TemplateFailed();
            return;
        }
        FView->SetUrl(TemplateUrl());
    } else if (FStep == wisTempleteReady) {
        // Waiting calls run in the order they were made, and before the owner hears that the page
        // is ready, so whatever the owner then calls comes after them.
        const QStringList waiting = std::exchange(FWaitingCalls, {});
        for (const QString& call : waiting)
            FView->RunJavaScript(call);
        if (OnWebProfileloading)
            OnWebProfileloading();
    }
}

void TFrmWebBrowser::onLoadFinished(bool aOk)
{
    // Only the template's own load moves the page on; the page never navigates
    // anywhere else, and the count of later notifications stays at its last step.
    if (FStep != wisOpenTemplate || FRendererGone)
        return;
    if (aOk)
        SetWebInitializedStep(wisTempleteReady);
    else
        TemplateFailed();
}

void TFrmWebBrowser::TemplateFailed()
{
    // The page these calls waited for will not come. The step stays at wisOpenTemplate.
    FWaitingCalls.clear();
    FPrompt.ShowMessage(this, mtWarning, QStringLiteral("템플릿파일 로드 실패!!!"));
    if (OnTemplateFailed)
        OnTemplateFailed();
}

void TFrmWebBrowser::onRendererEnded(int aExitCode)
{
    if (FRendererGone)
        return;
    // Set before the message is shown, so script calls that arrive meanwhile are dropped. The flag
    // also keeps a second report from showing the message again; Init clears it.
    FRendererGone = true;
    FWaitingCalls.clear();
    AddLog(
        lolError, QStringLiteral("TFrmWebBrowser / the page's process ended, exit code %1").arg(aExitCode));
    FPrompt.ShowMessage(
        this, mtWarning, QStringLiteral("대화 화면을 표시하지 못했습니다. 대화창을 닫고 다시 열어 주세요."));
    // A room still waiting for its page goes on without it, as without a template.
    if (!IsReady() && OnTemplateFailed)
        OnTemplateFailed();
}

bool TFrmWebBrowser::onNavigation(const QUrl& aUrl, bool aIsMainFrame)
{
    // True lets the view go to the address. That happens only for the template in the main frame,
    // before the page is ready; frames inside the page are refused.
    if (!aIsMainFrame)
        return false;
    // The comparison relies on the steps being declared in the order they are passed through.
    if (FStep < wisTempleteReady && aUrl == TemplateUrl())
        return true;
    const QString scheme = aUrl.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")
        || scheme == QLatin1String("mailto")) {
        // A link is handed to the owner while the page stays where it is. The false marks it as a
        // link; onPageCommand passes true for the page's own commands. Other schemes are dropped
        // without a word.
        if (OnWebCmdCall)
            OnWebCmdCall(aUrl.toString(QUrl::FullyEncoded), false);
    }
    return false;
}

void TFrmWebBrowser::onPageCommand(const QString& aText)
{
    // The text is passed on whole, with its "webcall:" prefix, so the receiver has to expect it.
    if (aText.startsWith(QLatin1String("webcall:"))) {
        if (OnWebCmdCall)
            OnWebCmdCall(aText, true);
        return;
    }
    // Text that is neither a command nor a find result gives no count and is ignored.
    if (const std::optional<int> count = chatpage::ParseFindTextCallback(aText); count && OnWebSearch)
        OnWebSearch(*count, 1);
}

void TFrmWebBrowser::ExecuteJavascript(const QString& aText)
{
    // A call has three possible ends: dropped without a view or after its process ended, kept
    // while the page loads, or run at once. The text runs as script exactly as given, so callers
    // have to quote the values in it.
    if (!FView || FRendererGone)
        return;
    if (!IsReady()) {
        FWaitingCalls.append(aText);
        return;
    }
    FView->RunJavaScript(aText);
}

QWebEnginePage* TFrmWebBrowser::Page() const
{
    return FView ? FView->Page() : nullptr;
}

QWidget* TFrmWebBrowser::GetWB() const
{
    return FView ? FView->Widget() : nullptr;
}

using chatpage::JsCall;
using chatpage::JsString;

void TFrmWebBrowser::AddTalkMessage(const chatpage::TTalkMessage& aMsg)
{
    ExecuteJavascript(chatpage::AddTalkMessageCall(aMsg));
    // The message is added first; if it belongs at the bottom while scrolling is held, the page
    // also gets a preview with the sender's id and name. Messages placed elsewhere bring no
    // preview.
    if (aMsg.ShowWay == swBottom && FIsScrollHolding)
        ExecuteJavascript(chatpage::ScrollHoldCall(aMsg.TalkID, aMsg.TalkUserName,
            chatpage::PagePreview(aMsg.MsgType, aMsg.BodyText, aMsg.FileName)));
}

void TFrmWebBrowser::DelTalkMessage(const QString& aMsgID)
{
    // Here and in the calls below, text goes through JsString and numbers go in as plain digits.
    // New calls should do the same, since the result is run as script.
    ExecuteJavascript(JsCall("DelTalkMessage", { JsString(aMsgID) }));
}

void TFrmWebBrowser::DelTalkMessagesBefore(const QString& aMsgID)
{
    ExecuteJavascript(JsCall("DelTalkMessagesBefore", { JsString(aMsgID) }));
}

void TFrmWebBrowser::UpdateSentFlag(const QString& aMsgID, int aMsgStatus)
{
    ExecuteJavascript(JsCall("UpdateSentFlag", { JsString(aMsgID), QString::number(aMsgStatus) }));
}

void TFrmWebBrowser::UpdateMsgDate(const QString& aMsgID, const QString& aNewDate)
{
    ExecuteJavascript(JsCall("UpdateMsgDate", { JsString(aMsgID), JsString(aNewDate) }));
}

void TFrmWebBrowser::UpdateReadCnt(const QString& aMsgID, const QString& aValue)
{
    ExecuteJavascript(JsCall("UpdateReadCnt", { JsString(aMsgID), JsString(aValue) }));
}

void TFrmWebBrowser::UpdateFileDLFlag(const QString& aMsgID, const QString& aDLFlag)
{
    ExecuteJavascript(JsCall("UpdateFileDLFlag", { JsString(aMsgID), JsString(aDLFlag) }));
}

void TFrmWebBrowser::UpdateFileProgressBar(const QString& aMsgID, int aValue)
{
    ExecuteJavascript(JsCall("UpdateFileProgressBar", { JsString(aMsgID), QString::number(aValue) }));
    // Reaching 100 also marks the file as downloaded: 99 moves only the bar, 100 moves the bar and
    // sets the flag to "Y".
    if (aValue > 99)
        UpdateFileDLFlag(aMsgID, QStringLiteral("Y"));
}

void TFrmWebBrowser::UpdateEmoticon(const QString& aMsgID, const QString& aImage, int aWidth, int aHeight)
{
    ExecuteJavascript(JsCall("UpdateEmoticon",
        { JsString(aMsgID), JsString(aImage), QString::number(aWidth), QString::number(aHeight) }));
}

void TFrmWebBrowser::DecBulkReadCount(const QString& aFrom, const QString& aTo)
{
    ExecuteJavascript(JsCall("DecBulkReadCount", { JsString(aFrom), JsString(aTo) }));
}

void TFrmWebBrowser::insertUserProfileCSS(const QString& aTalkID, const QString& aCSSCode)
{
    ExecuteJavascript(JsCall("insertUserProfileCSS", { JsString(aTalkID), JsString(aCSSCode) }));
}

void TFrmWebBrowser::deleteUserProfileCSS(const QString& aTalkID)
{
    ExecuteJavascript(JsCall("deleteUserProfileCSS", { JsString(aTalkID) }));
}

void TFrmWebBrowser::ScrollIntoViewAt(int aPosition)
{
    // The position is sent as a string, unlike the sizes and counts in other calls, so the page's
    // function receives text.
    ExecuteJavascript(JsCall("ScrollIntoViewAt", { JsString(QString::number(aPosition)) }));
}

void TFrmWebBrowser::ScrollIntoViewBottom()
{
    ExecuteJavascript(JsCall("ScrollIntoViewBottom"));
}

void TFrmWebBrowser::ScrollIntoViewTop()
{
    ExecuteJavascript(JsCall("ScrollIntoViewTop"));
}

void TFrmWebBrowser::ShowEmoticonPreview(const QString& aPngBase64, int aWidth, int aHeight)
{
    ExecuteJavascript(chatpage::EmoticonPreviewCall(aPngBase64, aWidth, aHeight));
}

void TFrmWebBrowser::HideEmoticonPreview()
{
    // JavaScript names are case sensitive, and some of the page's functions, like this one, start
    // with a small letter although the method here does not.
    ExecuteJavascript(JsCall("hideEmoticonPreview"));
}

void TFrmWebBrowser::HideScrollHoldMsg()
{
    ExecuteJavascript(JsCall("hideScrollHoldMsg"));
}

void TFrmWebBrowser::SearchText(const QString& aText, bool aForward)
{
    // Nothing is returned here: the page reports a find count later as a command, which
    // onPageCommand hands to OnWebSearch.
    ExecuteJavascript(chatpage::SearchCall(aText, aForward));
}

void TFrmWebBrowser::StopSearch()
{
    ExecuteJavascript(JsCall("stopSearch"));
}

void TFrmWebBrowser::InitScript(const QString& aMyTalkID)
{
    ExecuteJavascript(JsCall("InitMyTalkID", { JsString(aMyTalkID) }));
}

void TFrmWebBrowser::setUseUrlSummary(int aIsUse)
{
    ExecuteJavascript(JsCall("SetUseUrlSummary", { QString::number(aIsUse) }));
}

void TFrmWebBrowser::IncZoomLevel()
{
    // Only a step is sent and no level is recorded here, so an owner that keeps its own level has
    // to change it along with the page. InitZoomLevel sends a whole level instead.
    ExecuteJavascript(JsCall("IncZoomLevel"));
}

void TFrmWebBrowser::DecZoomLevel()
{
    ExecuteJavascript(JsCall("DecZoomLevel"));
}

void TFrmWebBrowser::InitZoomLevel(int aLevel)
{
    ExecuteJavascript(JsCall("InitZoomLevel", { QString::number(aLevel) }));
}

void TFrmWebBrowser::ActiveScrollEvent()
{
    // The page's function has another name than this method, so a search for one does not find the
    // other.
    ExecuteJavascript(JsCall("ActiveScrollEventForNoneIE"));
}

void TFrmWebBrowser::clearAllMessage()
{
    ExecuteJavascript(JsCall("ClearAllMessage"));
}

void TFrmWebBrowser::IECopyKeyPressed()
{
    if (!FView)
        return;
    // The selection is read from the view, not by script, so this does not wait for the page to be
    // ready. An empty selection leaves the clipboard as it was.
    if (const QString selected = FView->SelectedText(); !selected.isEmpty())
        TQtClipboard::SetText(selected);
}

void TFrmWebBrowser::setIsMoreMsg(bool aValue)
{
    // Only a change reaches the page, so setting the same value again after each load of messages
    // costs no script call.
    if (aValue == FIsMoreMsg)
        return;
    FIsMoreMsg = aValue;
    ExecuteJavascript(JsCall(aValue ? "ShowPrevLoadButton" : "HidePrevLoadButton"));
}

void TFrmWebBrowser::setIsScrollHolding(bool aValue)
{
    if (aValue == FIsScrollHolding)
        return;
    FIsScrollHolding = aValue;
    // Turning holding on sends nothing by itself; a preview appears with the next message at the
    // bottom, through AddTalkMessage. Turning it off removes one that may still be showing.
    if (!aValue)
        HideScrollHoldMsg();
}
