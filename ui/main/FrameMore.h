#pragma once
// The "more" tab: a list of commands (broadcast, download folder, settings,
// custom organisation chart, domain users, about). Main thread only.
#include "ui/forms/FrameTabBase.h"

class IDesktop;
class QListWidget;
class QListWidgetItem;
class TTalkMgr;

class TfmMore : public TFrameTabBase {
public:
    TfmMore(TTalkMgr* aTalkMgr, IDesktop& aDesktop, QWidget* aParent);

    // Applies the visibility of the custom chart's entry.
    void init();
    // Shows "조직도 설정" exactly while the domain uses a custom organisation chart.
    void onOrgChartOptionChangeEvent();

    QListWidget* lbPluginList;
    QListWidgetItem* ListBoxItem1; // broadcast
    QListWidgetItem* ListBoxItem2; // download folder
    QListWidgetItem* ListBoxItem3; // settings
    QListWidgetItem* ListBoxItem5; // custom organisation chart
    QListWidgetItem* ListBoxItem6; // domain users
    QListWidgetItem* ListBoxItem4; // about

private:
    void onItemClick(QListWidgetItem* aItem);
    // One method per command; the dialogs open modally from here.
    void showBroadCastMsg();
    void openFileStoreFolder();
    void showSetting();
    void showOrgChartManager();
    void showDomainUserManager();
    void showAbout();

    TTalkMgr* FTalkMgr;
    IDesktop& FDesktop;
};
