#pragma once
// The organisation chart page: the chart of the user's domain as a tree of
// departments and users with a search field above it. Used as the main
// screen's chart tab (view mode), in the add-participants dialog (edit mode:
// ticks) and in the custom chart editor (make mode: departments are added,
// renamed and deleted). The tab host gives it each new chart, the groupware
// URLs and the contacts' profile and presence changes. Main thread only.
#include "core/orgchart/GWPlugInItem.h"
#include "ui/forms/FrameTabBase.h"
#include "ui/orgchart/OrgChartModel.h"
#include "ui/orgchart/OrgChartServices.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

class QAction;
class QLineEdit;
class QListWidget;
class QMenu;
class QTimer;
class QToolButton;
class QTreeView;
class TBuddy;
class TBuddyMgr;
class TChatRoomMgr;
class TOrgChartDelegate;

// What the chart tree reaches of the session: its managers, unset or null
// while it has none. Opening rooms and groupware pages needs all three.
struct TOrgChartSession {
    TOrgChartSource OrgChartMgr;
    std::function<TBuddyMgr*()> BuddyMgr;
    std::function<TChatRoomMgr*()> ChatRoomMgr;
};

class TfmOrgChart : public TFrameTabBase {
public:
    // The ways groupware pages are asked for: mail and SMS.
    enum EGWKind { gwkMail = 1, gwkSMS = 4 };

    TfmOrgChart(QWidget* aOwnerForm, TOrgChartSession aSession, QWidget* aParent = nullptr,
        const TOrgChartServices& aServices = {});
    ~TfmOrgChart() override;

    // Subscribes to the thumbnails of the owner kind, sets the mode and
    // starts reading the chart the session holds on a worker thread, so that
    // a chart of tens of thousands of users holds neither the tab nor a
    // dialog up; until then the tree is empty. aOnBuilt follows once the tree
    // shows the chart, or at once when there is none: the dialogs work on
    // their tree from there. A search typed meanwhile is run again over it.
    void init(
        EUserUIMode aTreeUIMode, EOrgOwnerFrameType aOwnerFrameType, std::function<void()> aOnBuilt = {});
    // Rebuilds the tree; returns the user's own name in the chart.
    QString doOrgChartUpdate(const nlohmann::ordered_json& aChart, bool aIsCustom);
    // Rebuilds the tree from a chart read on a worker thread (see
    // TOrgChartModel::buildInBackground); aOnBuilt gets the user's own name
    // once the tree shows the chart.
    void doOrgChartUpdateInBackground(std::shared_ptr<const nlohmann::ordered_json> aChart, bool aIsCustom,
        TOrgChartModel::TBuiltEvent aOnBuilt);
    void OrgChartApisUpdate(const TGWPluginApis& aApis);
    void updateUserProfile(const TBuddy* aBuddy);
    // Every post of the contact's person takes the contact's position: the
    // chart editor's "직급 변경". A profile change leaves each post its title.
    void takeUserPos(const TBuddy& aBuddy);
    void updateUserState(const TBuddy* aBuddy);
    void userActiveChange(const QString& aUserId, bool aActive);
    void doChangeCheckItem(const QString& aTalkId, bool aChecked);
    // Finds the matches at once; of many, the list shows the first rows at
    // once and the rest over the turns of the event loop that follow, until a
    // new search drops them.
    void doSearch(const QString& aText);
    void doSelectedItemShowChatRoom();
    void doDupleSearchBoxSetFocus();
    TOrgChartTreeViewItem* findOneTreeItemByNodeCode(
        const TOrgChartTreeViewItem* aStart, EFindType aType, const QString& aText) const;
    // Appends the user id of every match, with the node as the object.
    void findAllTreeItemByNodeCode(const TOrgChartTreeViewItem* aStart, EFindType aType, const QString& aText,
        QStringList& aUserIds, std::vector<TOrgChartTreeViewItem*>& aNodes) const;
    TOrgChartTreeViewItem* addEmptyDepart(TOrgChartTreeViewItem* aParent, const QString& aName);
    // The talk ids of the ticked users, joined with ";".
    QString getCheckedTalkIdList() const;
    // The user ids of the active users below the department found by its
    // organisation id (aMatchKind 0) or its name (1), each once.
    void getDepartUserList(QStringList& aList, const QString& aDepartCode, int aMatchKind) const;
    void DoUncheckAll();
    void DeInitForReuse() { }
    void TabChanged(bool aActive) override;

    EUserUIMode TreeUIMode() const { return FModel->TreeUIMode(); }
    void setTreeUIMode(EUserUIMode aValue) { FModel->setTreeUIMode(aValue); }
    void setOnItemCheckChangeEvent(TOrgChartModel::TNodeEvent aValue)
    {
        FOnItemCheckChange = std::move(aValue);
    }

    // --- menu actions on the selected node ---
    void doOpenOneToOneRoom();
    void doOpenSecretRoom();
    void doOpenGroupRoom();
    // The user information window of the selected user, modal, by the mouse.
    void doShowUserInfo();
    void doSendGW(EGWKind aKind);
    // A department's "+", "-" or "≡" in make mode (TOrgChartDelegate::EButton).
    void doTreeButton(TOrgChartTreeViewItem* aNode, int aButton);

    // The six lines of the user information window.
    QStringList UserInfoLines(const TOrgChartTreeViewItem& aNode) const;
    // The groupware targets below (or of) a node: user ids for mail, "name|+|number" for SMS.
    QStringList GWTargets(const TOrgChartTreeViewItem& aNode, EGWKind aKind) const;
    // "type=<kind>" and one "&data_list[i]=<value>" per target.
    static QString GWParams(EGWKind aKind, const QStringList& aTargets);
    // A target as it is, but for what would break the parameters (percent-encoded).
    static QString GWParamValue(const QString& aValue);
    // The mobile number without blanks, "-", "(", ")" and "+".
    static QString CleanMobile(const QString& aNumber);

    TOrgChartModel* Model() const { return FModel; }
    TOrgChartTreeViewItem* selectedNode() const;
    void selectNode(const TOrgChartTreeViewItem* aNode);

    // The parts of the form.
    QLineEdit* edtSearch;
    QToolButton* btnSearchClear;
    QListWidget* lbSearchBox;
    QTreeView* tvOrgChart;
    QMenu* pmUserMenu;
    QMenu* pmDepartMenu;

protected:
    bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

private:
    void buildMenus();
    // Asks for a department name (aText at first); aNamed takes a name that
    // is not blank, if aDepart is still in the tree when the user confirms.
    void AskDepartName(TOrgChartTreeViewItem* aDepart, const QString& aCaption, const QString& aPrompt,
        const QString& aText,
        std::function<void(TOrgChartTreeViewItem& aDepart, const QString& aName)> aNamed);
    void takeContacts();
    // What follows each build: the chart's kind, a single top department open.
    void showBuiltTree(bool aIsCustom);
    void applyMenuVisibility();
    void dropSearch();
    // The result rows of one turn.
    void addSearchRows();
    // Result rows and hits waiting for a row, of aRemoved and the nodes below it.
    void dropSearchHitsBelow(const TOrgChartTreeViewItem* aRemoved);
    QString SearchRowText(const TOrgChartTreeViewItem& aNode) const;
    void onExpanded(const QModelIndex& aIndex);
    void onThumbnail(const QString& aTalkId);
    void showMenuAt(const QPoint& aPos);
    bool IsCustomChart() const;
    TBuddy* ContactOf(const TOrgChartTreeViewItem& aNode) const;
    TBuddy* ContactByTalkId(const QString& aTalkId) const;
    // A room with the selected user, or "not registered" when the user has no contact.
    void openRoomWithSelectedUser(bool aSecret);
    void Message(const QString& aText);
    TBuddyMgr* Buddies() const;

    TOrgChartSession FSession;
    TOrgChartServices FServices;
    TOrgChartModel* FModel;
    TOrgChartDelegate* FDelegate;
    TGWPluginApis FGWPluginApis;
    EOrgOwnerFrameType FOwnerFrameType = ooftMain;
    int FProfThumbNailDLSubsID = 0;
    bool FIsCustom = false;
    TOrgChartModel::TNodeEvent FOnItemCheckChange;
    // The hits of the search shown, in order; the first FSearchRowsShown have their rows.
    std::vector<TOrgChartTreeViewItem*> FSearchHits;
    size_t FSearchRowsShown = 0;
    QTimer* FSearchRowsTimer;
    QAction* FActUserInfo;
    QAction* FActRoom;
    QAction* FActVideo;
    QAction* FActSecret;
    QAction* FActSecretSep;
    QAction* FActDial;
    QAction* FActDialSep;
    QAction* FActSMS;
    QAction* FActSMSSep;
    QAction* FActMail;
    QAction* FActGroupRoom;
    QAction* FActGroupSMS;
    QAction* FActGroupSMSSep;
    QAction* FActGroupMail;
};
