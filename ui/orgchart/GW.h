#pragma once
// The groupware tab: one button per groupware plug-in (mail, attendance, ...)
// with its icon, caption and badge count. A click opens the plug-in's page in
// the browser through the organisation chart manager; the attendance page
// opens inside the tab instead, over the buttons, until the buttons are
// rebuilt or the tab host hides Panel1. Main thread only.
#include "ui/forms/FrameTabBase.h"

#include <QString>

#include <functional>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QTimer;
class IWebView;
class QWebEngineView;
class TGWPlugInItem;
class TGWPlugInItemList;
class TOrgChartMgr;

// One plug-in button.
class TPluginBtn : public QWidget {
public:
    explicit TPluginBtn(QWidget* aParent);

    QString PluginName() const;
    void setPluginName(const QString& aValue);
    const QString& PluginHint() const { return FPluginHint; }
    void setPluginHint(const QString& aValue);
    const QString& PluginUrl() const { return FPluginUrl; }
    // Also picks a new temporary page file name.
    void setPluginUrl(const QString& aValue);
    const QString& PluginUrlParam() const { return FPluginUrlParam; }
    void setPluginUrlParam(const QString& aValue) { FPluginUrlParam = aValue; }
    int PluginIndex() const { return FPluginIndex; }
    void setPluginIndex(int aValue) { FPluginIndex = aValue; }
    const QString& PluginMethod() const { return FPluginMethod; }
    void setPluginMethod(const QString& aValue) { FPluginMethod = aValue; }
    const QString& EncFileName() const { return FEncFileName; }
    int ReqDir() const { return FReqDir; }
    void setReqDir(int aValue) { FReqDir = aValue; }
    // A Base64 image; an empty text keeps the icon.
    void setIcon(const QString& aBase64);
    // Shows the badge with the count ("99+" from 100 on); below 1 hides it
    // and keeps its last text.
    void setBadgeCount(int aCount);
    bool BadgeVisible() const;
    QString BadgeText() const;

private:
    QLabel* FPluginIcon;
    QLabel* FPluginLabel;
    QLabel* FBadgeLabel;
    QString FPluginHint;
    QString FPluginUrl;
    QString FPluginUrlParam;
    int FPluginIndex = 0;
    QString FPluginMethod;
    QString FEncFileName;
    int FReqDir = 0;
};

// What the groupware page reaches of the session.
struct TGWServices {
    // The session's organisation chart manager; unset or null while it has none.
    std::function<TOrgChartMgr*()> OrgChartMgr;
};

class TfmGW : public TFrameTabBase {
public:
    // The page opened inside the tab rather than in the browser.
    static constexpr const char* kAttendPage = "showAttend4Messenger";

    TfmGW(QWidget* aOwnerForm, TGWServices aServices, QWidget* aParent = nullptr);

    void init() { }
    void PluginUpdate(const TGWPlugInItemList& aList);
    void UpdateAllItems(const TGWPlugInItemList& aList);
    void GWMsgCountEvent(int aCount);
    void addPlugin(const TGWPlugInItem& aItem);

    // The groupware credentials; each keeps its lowercase hexadecimal MD5.
    const QString& UserId() const { return FUserId; }
    void setUserId(const QString& aValue);
    const QString& UserIdMD5() const { return FUserIdMD5; }
    void setUserPw(const QString& aValue);
    const QString& UserPwMD5() const { return FUserPwMD5; }

    // The buttons in list order, and the one a click acts on.
    int ButtonCount() const;
    TPluginBtn* Button(int aRow) const;
    bool ButtonVisible(int aRow) const;
    void clickButton(int aRow);
    // A click's work, 50 ms after it: opens the selected button's page.
    void doShowGW();
    // The mail button: the first whose caption has "메일" or "mail"; null without one.
    TPluginBtn* MailButton() const;
    // The attendance page's browser; null until first shown.
    QWebEngineView* WebBrowser1() const;

    // The parts of the form.
    QListWidget* lbPluginList;
    QWidget* Panel1;

protected:
    void resizeEvent(QResizeEvent* aEvent) override;
    bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

private:
    void showAttendPage(const QString& aUrl);

    TGWServices FServices;
    QString FUserId;
    QString FUserIdMD5;
    QString FUserPw;
    QString FUserPwMD5;
    QTimer* tmShowGW;
    IWebView* FWebBrowser1 = nullptr;
};
