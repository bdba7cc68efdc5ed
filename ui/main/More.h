#pragma once
// The "more" tab: a list of commands (broadcast, download folder, settings,
// custom organisation chart, domain users, about). Main thread only, but for
// the question whether the user administers the domain, which a worker thread
// of the tab asks before the domain user manager opens.
#include "foundation/thread/BackgroundTask.h"
#include "ui/admin/BroadCastMsg.h"
#include "ui/admin/DomainUserManager.h"
#include "ui/buddy/UserList.h"
#include "ui/forms/FrameTabBase.h"
#include "ui/main/TabHostServices.h"
#include "ui/orgchart/OrgChartManager.h"

#include <QPointer>

class QDialog;
class QListWidget;
class QListWidgetItem;
class TBuddy;

// What the more tab reaches of the session; without it (all unset) the
// entries that need it do nothing.
struct TMoreSession {
    TOrgChartSource OrgChartMgr; // whether the domain uses a custom chart
    TBroadCastServices::TPrepareNotice PrepareBroadCastMsg;
    std::function<QString()> FileStorePath; // the download folder
    TfmUserList::TShowProfileDetail ShowProfileDetail; // from the chart editor's contacts
    TOrgChartEditorSession OrgChartEditor;
    TDomainUserServices DomainUsers; // also asks whether the user administers the domain
};

class TfmMore : public TFrameTabBase {
public:
    // aServices.Desktop must be set; a null Prompt means the message boxes of the desktop.
    TfmMore(TMoreSession aSession, TTabHostServices aServices, QWidget* aParent);
    // Frees the domain notice, the domain user manager and the chart editor
    // still open, which reach the session; their requests and the domain
    // check are cut short.
    ~TfmMore() override;

    // Applies the visibility of the custom chart's entry.
    void init();
    // Shows "조직도 설정" exactly while the domain uses a custom organisation chart.
    void onOrgChartOptionChangeEvent();
    // Passes a changed profile to the custom chart editor while it is open,
    // and the bounds of a share of a sync's changes.
    void updateBuddyProfile(TBuddy* aBuddy);
    void beginBuddyChanges();
    void endBuddyChanges();

    TfrmBroadCastMsg* BroadCastMsg() const { return FBroadCastMsg; }
    TfrmOrgChartManager* OrgChartManager() const { return FOrgChartManager; }
    TfrmDomainUserManager* DomainUserManager() const { return FDomainUserManager; }

    QListWidget* lbPluginList;
    QListWidgetItem* ListBoxItem1; // broadcast
    QListWidgetItem* ListBoxItem2; // download folder
    QListWidgetItem* ListBoxItem3; // settings
    QListWidgetItem* ListBoxItem5; // custom organisation chart
    QListWidgetItem* ListBoxItem6; // domain users
    QListWidgetItem* ListBoxItem4; // about

private:
    void onItemClick(QListWidgetItem* aItem);
    // One method per command. The dialogs are modal and free themselves when
    // closed; no nested event loop runs inside a click.
    void showBroadCastMsg();
    void openFileStoreFolder();
    void showSetting();
    void showOrgChartManager();
    void showDomainUserManager();
    // The domain check's answer: the manager opens, or the user is told no.
    void DomainCheckDone(bool aIsDomainAdmin);
    void ShowNotDomainAdmin();
    void showAbout();
    // Opens aDialog modally, freed on close; at the mouse when aAtMouse, else centred on the main form.
    void openDialog(QDialog* aDialog, bool aAtMouse);

    TMoreSession FSession;
    TTabHostServices FServices;
    QPointer<TfrmBroadCastMsg> FBroadCastMsg; // while it is open
    QPointer<TfrmOrgChartManager> FOrgChartManager; // while it is open
    QPointer<TfrmDomainUserManager> FDomainUserManager; // while it is open
    TBackgroundTask FDomainCheck;
};
