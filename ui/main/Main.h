#pragma once
// The main screen of a signed-in session: a row of tab buttons over one page
// per tab (buddy list, organisation chart, chat room list, groupware, video
// meeting, more). It switches the pages, shows the unread and groupware
// badges and the launcher count, and passes the session's contact events to
// the pages that show them. Main thread only.
#include "ui/buddy/UserList.h"
#include "ui/forms/FrameTabBase.h"
#include "ui/main/More.h"
#include "ui/main/TabHostServices.h"
#include "ui/orgchart/OrgChart.h"
#include "ui/roomlist/ChatRoomList.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

class QButtonGroup;
class QLabel;
class QStackedWidget;
class QToolButton;
class TBuddy;
class TGWPlugInItemList;
class TTalkClientSetting;
class TfmGW;

// What the main screen reaches of the session: the managers whose events it
// passes on to its pages, the user's own record and the pages' services.
// Without a session (all unset) it shows the buddy list and the more tab only.
struct TMainScreenSession {
    std::function<TChatRoomMgr*()> ChatRoomMgr;
    TOrgChartSource OrgChartMgr;
    std::function<TBuddyMgr*()> BuddyMgr;
    std::function<const TTalkClientSetting*()> ClientSetting; // the groupware page's sign-in
    // The user takes the name the organisation chart lists him under.
    std::function<void(const QString& aOrgName)> TakeOrgChartUserName;
    TUserListServices UserList;
    TfmUserList::TShowProfileDetail ShowProfileDetail; // from the buddy list
    TOrgChartSession OrgChart;
    TChatRoomListServices ChatRoomList;
    TMoreSession More;
};

enum ETabMenu : std::uint8_t { tmUserList, tmOrgChart, tmChatList, tmGW, tmVAChatList, tmMore, tmMaxCount };

class TfmMain : public QWidget {
public:
    TfmMain(QWidget* aOwnerForm, TMainScreenSession aSession, TTabHostServices aServices, QWidget* aParent);
    ~TfmMain() override;

    // Builds the pages, binds the session's events and shows the buddy list.
    void init();

    ETabMenu TabMenu() const { return FTabMenu; }
    // Leaves the current page and enters aValue's (also when it is the same);
    // a missing page is logged and nothing changes.
    void setTabMenu(ETabMenu aValue);
    void showNextTabMenu();
    // The tab after aCurrent among the shown buttons; none from the video meeting.
    static std::optional<ETabMenu> NextTabMenu(
        ETabMenu aCurrent, bool aOrgChartShown, bool aGWShown, bool aVAShown);
    // A badge's text: empty (hidden) below 1, the number up to 99, then "99+".
    static QString BadgeText(int aCount);
    // Whether the user's name follows the organisation chart's: only for a
    // chart of the organisation (not a custom one) that lists the user under
    // another non-empty name.
    static bool ShouldTakeOrgChartName(bool aIsCustom, const QString& aOrgName, const QString& aTalkName);

    void updateBuddyProfile(TBuddy* aBuddy);
    void updateBuddyState(TBuddy* aBuddy);
    // Around a share of a sync's contact changes: the lists show the share's
    // changes once, at its end.
    void beginBuddyChanges();
    void endBuddyChanges();
    // The total of unread messages of all rooms: tab badge and launcher count.
    void onMsgUnreadTotalCntEvent(int aCnt);
    void onGWMsgCountEvent(int aMsgCount);
    void OnGWMenuItemAllUpdate(TGWPlugInItemList& aItemList);
    void onOrgChartUpdateEvent(const nlohmann::ordered_json& aOrgChart, bool aIsCustom);
    void onPluginUpdateEvent(TGWPlugInItemList& aList);
    // After the chart page rebuilt its tree: aOrgName is the name the chart
    // lists the user under (empty when it does not).
    void takeOrgChartUserName(bool aIsCustom, const QString& aOrgName);
    // Shows the groupware and video-meeting buttons as the domain offers them.
    void doMenuEnableCheck();

    QWidget* OwnerForm() const { return FOwnerForm; }
    TFrameTabBase* TabFrame(ETabMenu aTab) const { return FTabFrames[aTab]; }
    TfmUserList* FrameUserList() const;
    TfmOrgChart* FrameOrgChart() const;
    TfmChatRoomList* FrameChatRoomList() const;
    TfmGW* FrameGW() const;
    TfmMore* FrameMore() const;
    QToolButton* TabButton(ETabMenu aTab) const { return FTabButtons[aTab]; }
    QWidget* PageLayout(ETabMenu aTab) const { return FPageLayouts[aTab]; }

    QWidget* lyMenuIcons;
    QWidget* imgBadgeChat;
    QLabel* lbMsgTotalBadge;
    QWidget* imgBadgeGW;
    QLabel* lbGWTotalBadge;

private:
    void onTabMenuClick(int aTag);
    void setTabFrame(ETabMenu aTab, TFrameTabBase* aFrame);
    void bindOrgChartEvents(bool aBind);
    void bindChatRoomEvents(bool aBind);
    void addSessionPages();
    // Made from a session: its getters are set.
    bool HasSession() const { return static_cast<bool>(FSession.OrgChartMgr); }
    TOrgChartMgr* Charts() const { return FSession.OrgChartMgr ? FSession.OrgChartMgr() : nullptr; }
    // Video-meeting rooms have no page of their own and stay out of the room list.
    static bool IsShownInRoomList(const QString& aRoomId);
    void showGWBadge(int aCount);

    QWidget* FOwnerForm;
    TMainScreenSession FSession;
    TTabHostServices FServices;
    ETabMenu FTabMenu = tmUserList;
    std::array<QPointer<TFrameTabBase>, tmMaxCount> FTabFrames;
    std::array<QToolButton*, tmMaxCount> FTabButtons {};
    std::array<QWidget*, tmMaxCount> FPageLayouts {};
    QWidget* FLayout1;
    QStackedWidget* FPages;
    QButtonGroup* FTabGroup;
};
