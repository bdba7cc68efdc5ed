#pragma once
// The chat page frame: hosts the chat page (the decrypted template) in a
// view of the web module (ui/web/WebModule.h) and is the only way the
// program and the page talk.
//
// The page is served by our own scheme handler (quenza://chat/talk.html), so
// its size is not limited the way an HTML string is. The program calls the
// page's functions with script texts built from JSON literals (ChatPageScript.h);
// calls made before the page is ready wait and run in order once it is. The
// page sends its commands through a web channel object; a navigation can never
// carry a command. Links the page navigates to open outside, and only for
// http, https and mailto. Main thread only.
#include "ui/chat/ChatPageScript.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class IUserPrompt;
class IWebView;
class QMimeData;
class QWebEnginePage;

enum TWebInitalizedStep {
    wisOpenBlankPage,
    wisOpenTemplate,
    wisTempleteReady,
    wisTempleteReady1,
    wisTempleteReady2,
    wisTempleteReady3,
    wisTempleteReady4,
    wisTempleteReady5
};

// Settles how the pages' engine starts (how it draws, one renderer process for
// every chat page); call in main() before the QApplication exists. The page's
// URL scheme is registered as the web module loads, with the first page.
void PrepareChatPageStart();

// Settles what the web engine needs to run for this user; call in main()
// before the QApplication exists. Chromium ends the whole process when its
// sandbox is asked to start as root, so for root the sandbox is switched off.
// Returns the warning to log when it was, else an empty text.
QString PrepareChatPageEngine();

class TFrmWebBrowser : public QWidget {
public:
    // aPrompt shows the message box of a template that does not load; aTemplateFolder:
    // where the template file lies (the executable's folder when empty).
    TFrmWebBrowser(IUserPrompt& aPrompt, QWidget* aParent = nullptr, const QString& aTemplateFolder = {});
    ~TFrmWebBrowser() override;

    // Creates the browser control and starts loading the template.
    void Init();
    void Deinit();
    TWebInitalizedStep WebInitializedStep() const { return FStep; }
    bool IsReady() const { return FStep >= wisTempleteReady; }

    // Runs a script text in the page, or keeps it until the page is ready.
    void ExecuteJavascript(const QString& aText);

    void AddTalkMessage(const chatpage::TTalkMessage& aMsg);
    void DelTalkMessage(const QString& aMsgID);
    // Removes every row above the message aMsgID (the page keeps a bounded window of rows).
    void DelTalkMessagesBefore(const QString& aMsgID);
    void UpdateSentFlag(const QString& aMsgID, int aMsgStatus);
    void UpdateMsgDate(const QString& aMsgID, const QString& aNewDate);
    void UpdateReadCnt(const QString& aMsgID, const QString& aValue);
    void UpdateFileDLFlag(const QString& aMsgID, const QString& aDLFlag);
    void UpdateFileProgressBar(const QString& aMsgID, int aValue);
    // The picture (a data URL) of an emoticon row shown with the placeholder, in a box of that size.
    void UpdateEmoticon(const QString& aMsgID, const QString& aImage, int aWidth, int aHeight);
    void DecBulkReadCount(const QString& aFrom, const QString& aTo);
    void insertUserProfileCSS(const QString& aTalkID, const QString& aCSSCode);
    void deleteUserProfileCSS(const QString& aTalkID);
    void ScrollIntoViewAt(int aPosition);
    void ScrollIntoViewBottom();
    void ScrollIntoViewTop();
    void ShowEmoticonPreview(const QString& aPngBase64, int aWidth, int aHeight);
    void HideEmoticonPreview();
    void HideScrollHoldMsg();
    void SearchText(const QString& aText, bool aForward);
    void StopSearch();
    void InitScript(const QString& aMyTalkID);
    void setUseUrlSummary(int aIsUse);
    void IncZoomLevel();
    void DecZoomLevel();
    void InitZoomLevel(int aLevel);
    void ActiveScrollEvent();
    void clearAllMessage();
    // The copy key in the page: what the user selected goes to the clipboard as text.
    void IECopyKeyPressed();

    bool IsMoreMsg() const { return FIsMoreMsg; }
    void setIsMoreMsg(bool aValue);
    bool IsScrollHolding() const { return FIsScrollHolding; }
    void setIsScrollHolding(bool aValue);

    // The page itself (tests read its document through it); null without one.
    QWebEnginePage* Page() const;
    QWidget* GetWB() const;

    // A page command ("webcall:…", aIsCmd true) or a link to open (aIsCmd false).
    std::function<void(const QString& aUrl, bool aIsCmd)> OnWebCmdCall;
    // The page is ready for calls (once).
    std::function<void()> OnWebProfileloading;
    // The template did not load (or the page's process ended before it did):
    // the page stays empty.
    std::function<void()> OnTemplateFailed;
    // A find result: the number of matches and the active one.
    std::function<void(int aCount, int aActiveMatchOrdinal)> OnWebSearch;
    // One file dropped on the page, then the end of the drop.
    std::function<void(const QString& aText, bool aFileAttach, const QString& aMacFilePath)>
        OnFileInputComplete;
    std::function<void()> OnFileInputCompleteEnd;
    // People dragged onto the page: their talk ids joined by ";"; true when handled.
    std::function<bool(const QString& aTalkIds)> OnObjectInputComplete;

private:
    void Dropped(const QMimeData& aMime);
    void SetWebInitializedStep(TWebInitalizedStep aValue);
    void onLoadFinished(bool aOk);
    void onPageCommand(const QString& aText);
    bool onNavigation(const QUrl& aUrl, bool aIsMainFrame);
    void TemplateFailed();
    void onRendererEnded(int aExitCode);

    IUserPrompt& FPrompt;
    QString FTemplateFolder;
    // The browser control; null when the web module could not be loaded.
    IWebView* FView = nullptr;
    TWebInitalizedStep FStep = wisOpenBlankPage;
    // The page's process ended abnormally: the page shows nothing more.
    bool FRendererGone = false;
    QStringList FWaitingCalls;
    bool FIsMoreMsg = false;
    bool FIsScrollHolding = false;
};
