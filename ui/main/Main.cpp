#include "ui/main/Main.h"

#include "core/buddy/BuddyMgr.h"
#include "core/orgchart/OrgChartMgr.h"
#include "core/plugin/PluginAppMgr.h"
#include "core/room/ChatRoom.h"
#include "core/room/ChatRoomMgr.h"
#include "foundation/base/Logger.h"
#include "foundation/settings/TalkClientSetting.h"
#include "ui/buddy/UserList.h"
#include "ui/chat/dialogs/RoomDialogs.h"
#include "ui/forms/ModalDialog.h"
#include "ui/forms/UiServices.h"
#include "ui/main/LauncherBadge.h"
#include "ui/main/More.h"
#include "ui/orgchart/GW.h"
#include "ui/orgchart/OrgChart.h"
#include "ui/roomlist/ChatRoomList.h"

#include <QApplication>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kTopBarHeight = 41;
constexpr int kTopBarHeightShown = 42;
constexpr int kTabButtonWidth = 60;
constexpr int kMoreButtonWidth = 50;
// The buddy list, organisation chart, chat list and more are always there.
constexpr int kFixedTabButtons = 4;
constexpr int kBadgeMaxCount = 99;
const QRect kBadgeRect(30, 2, 22, 16);

struct TTabButtonDef {
    const char* Name;
    const char* Hint;
    const char* Page;
};
const TTabButtonDef kTabButtons[tmMaxCount] = {
    { "btnUserList", "친구", "lyUserList" },
    { "btnOrganizationChart", "조직도", "lyOrgChart" },
    { "btnChatList", "대화목록", "lyChatList" },
    { "btnGW", "그룹웨어", "lyGW" },
    { "btnVAChatList", "화상회의", "lyVAChatList" },
    { "btnMore", "더보기", "lyMore" },
};

// The label sits low in the button so that a badge at its top right stays readable.
const char* const kTabButtonStyle = "QToolButton { border: none; color: #9A9A9A; font-size: 11px;"
                                    " padding-top: 14px; }"
                                    "QToolButton:checked { color: #3295E6; font-weight: bold; }";
const char* const kBadgeStyle = "QLabel { background: #FF5A4E; color: white; border-radius: 8px; }";

// A red rounded badge with its number, over the top right of a tab button.
QLabel* MakeBadge(QToolButton* aButton, const char* aName)
{
    auto* badge = new QLabel(aButton);
    badge->setObjectName(QLatin1String(aName));
    badge->setGeometry(kBadgeRect);
    badge->setAlignment(Qt::AlignCenter);
    badge->setWordWrap(false);
    badge->setStyleSheet(QLatin1String(kBadgeStyle));
    QFont font = badge->font();
    font.setPixelSize(11);
    badge->setFont(font);
    badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    badge->hide();
    return badge;
}

} // namespace

TfmMain::TfmMain(
    QWidget* aOwnerForm, TMainScreenSession aSession, TTabHostServices aServices, QWidget* aParent)
    : QWidget(aParent)
    , FOwnerForm(aOwnerForm)
    , FSession(std::move(aSession))
    , FServices(aServices)
{
    setObjectName(QStringLiteral("fmMain"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    FLayout1 = new QWidget(this);
    FLayout1->setObjectName(QStringLiteral("Layout1"));
    FLayout1->setFixedHeight(kTopBarHeight);
    FLayout1->setAutoFillBackground(true);
    FLayout1->setStyleSheet(QStringLiteral("#Layout1 { background: #F0F0F0; border-top: 1px solid #C7C5C5;"
                                           " border-bottom: 1px solid #DFDADB; }"));
    FLayout1->setAttribute(Qt::WA_StyledBackground);
    auto* bar = new QHBoxLayout(FLayout1);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->addStretch(1);
    lyMenuIcons = new QWidget(FLayout1);
    lyMenuIcons->setObjectName(QStringLiteral("lyMenuIcons"));
    auto* icons = new QHBoxLayout(lyMenuIcons);
    icons->setContentsMargins(0, 0, 0, 0);
    icons->setSpacing(0);
    bar->addWidget(lyMenuIcons);
    bar->addStretch(1);
    layout->addWidget(FLayout1);

    FPages = new QStackedWidget(this);
    FPages->setObjectName(QStringLiteral("lyTabContent"));
    layout->addWidget(FPages, 1);

    FTabGroup = new QButtonGroup(this);
    FTabGroup->setExclusive(true);
    for (int tab = tmUserList; tab < tmMaxCount; ++tab) {
        auto* button = new QToolButton(lyMenuIcons);
        button->setObjectName(QLatin1String(kTabButtons[tab].Name));
        button->setText(QString::fromUtf8(kTabButtons[tab].Hint));
        button->setCheckable(true);
        button->setFixedSize(tab == tmMore ? kMoreButtonWidth : kTabButtonWidth, kTopBarHeight);
        button->setCursor(Qt::PointingHandCursor);
        button->setFocusPolicy(Qt::NoFocus);
        button->setStyleSheet(QLatin1String(kTabButtonStyle));
        icons->addWidget(button);
        FTabGroup->addButton(button, tab);
        FTabButtons[tab] = button;

        auto* page = new QWidget(FPages);
        page->setObjectName(QLatin1String(kTabButtons[tab].Page));
        auto* pageLayout = new QVBoxLayout(page);
        pageLayout->setContentsMargins(0, 0, 0, 0);
        FPages->addWidget(page);
        FPageLayouts[tab] = page;
    }
    imgBadgeChat = lbMsgTotalBadge = MakeBadge(FTabButtons[tmChatList], "lbMsgTotalBadge");
    imgBadgeGW = lbGWTotalBadge = MakeBadge(FTabButtons[tmGW], "lbGWTotalBadge");
}

TfmMain::~TfmMain()
{
    // The orchestrator outlives the screen: its events must not reach it.
    bindOrgChartEvents(false);
    bindChatRoomEvents(false);
    if (TfmChatRoomList* chatList = FrameChatRoomList())
        chatList->setMsgUnreadTotalCntEvent({});
    for (QPointer<TFrameTabBase>& frame : FTabFrames) {
        delete frame.data();
        frame = nullptr;
    }
}

TfmUserList* TfmMain::FrameUserList() const
{
    return dynamic_cast<TfmUserList*>(FTabFrames[tmUserList].data());
}

TfmOrgChart* TfmMain::FrameOrgChart() const
{
    return dynamic_cast<TfmOrgChart*>(FTabFrames[tmOrgChart].data());
}

TfmChatRoomList* TfmMain::FrameChatRoomList() const
{
    return dynamic_cast<TfmChatRoomList*>(FTabFrames[tmChatList].data());
}

TfmGW* TfmMain::FrameGW() const
{
    return dynamic_cast<TfmGW*>(FTabFrames[tmGW].data());
}

TfmMore* TfmMain::FrameMore() const
{
    return dynamic_cast<TfmMore*>(FTabFrames[tmMore].data());
}

void TfmMain::setTabFrame(ETabMenu aTab, TFrameTabBase* aFrame)
{
    aFrame->setOwnerForm(FOwnerForm);
    FPageLayouts[aTab]->layout()->addWidget(aFrame);
    FTabFrames[aTab] = aFrame;
}

void TfmMain::init()
{
    imgBadgeGW->hide();
    connect(FTabGroup, &QButtonGroup::idClicked, this, &TfmMain::onTabMenuClick);
    bindChatRoomEvents(true);

    auto* userList = new TfmUserList(FSession.UserList, FPageLayouts[tmUserList]);
    setTabFrame(tmUserList, userList);
    userList->setOnShowProfileDetail(FSession.ShowProfileDetail);
    userList->init(tvuView);

    bindOrgChartEvents(true);
    // The chart, the room list and the groupware panel show a session's data.
    if (HasSession())
        addSessionPages();

    if (FServices.Desktop) {
        auto* more = new TfmMore(FSession.More, FServices, FPageLayouts[tmMore]);
        setTabFrame(tmMore, more);
        more->init();
    }

    doMenuEnableCheck();
    setTabMenu(tmUserList);
    for (QToolButton* button : FTabButtons)
        button->setToolTip(button->text());
}

void TfmMain::addSessionPages()
{
    TOrgChartMgr* charts = FSession.OrgChartMgr();
    auto* orgChart = new TfmOrgChart(FOwnerForm, FSession.OrgChart, FPageLayouts[tmOrgChart]);
    setTabFrame(tmOrgChart, orgChart);
    orgChart->init(tvuView, ooftMain);
    if (charts && charts->IsExistOrgChart())
        orgChart->OrgChartApisUpdate(charts->GWPluginApis());

    auto* chatList = new TfmChatRoomList(FOwnerForm, FSession.ChatRoomList, FPageLayouts[tmChatList]);
    chatList->setMsgUnreadTotalCntEvent([this](int aTotal) { onMsgUnreadTotalCntEvent(aTotal); });
    chatList->setRoomTitleEditor(&OpenRoomTitleEditor);
    chatList->setRoomInfoDialog([](QWidget* aParent, const QPoint& aPos, TChatRoom& aRoom) {
        auto* dialog = new TfrmChatRoomInfo(aParent);
        dialog->init(&aRoom);
        dialog->move(aPos);
        OpenModal(dialog);
    });
    setTabFrame(tmChatList, chatList);
    chatList->init();

    auto* gw = new TfmGW(FOwnerForm, TGWServices { FSession.OrgChartMgr }, FPageLayouts[tmGW]);
    if (const TTalkClientSetting* setting = FSession.ClientSetting ? FSession.ClientSetting() : nullptr) {
        gw->setUserId(setting->getUserId());
        gw->setUserPw(setting->getUserPw());
    }
    setTabFrame(tmGW, gw);
    gw->init();
    if (charts) {
        gw->PluginUpdate(charts->GWPluginList());
        onGWMsgCountEvent(charts->MsgCount().GWMailCnt);
    }
}

bool TfmMain::IsShownInRoomList(const QString& aRoomId)
{
    return getRoomType(aRoomId) != rtVM;
}

void TfmMain::bindChatRoomEvents(bool aBind)
{
    TChatRoomMgr* rooms = FSession.ChatRoomMgr ? FSession.ChatRoomMgr() : nullptr;
    if (!rooms)
        return;
    if (!aBind) {
        rooms->OnChatRoomAddEvent = nullptr;
        rooms->OnChatRoomModEvent = nullptr;
        rooms->OnChatRoomDelEvent = nullptr;
        rooms->OnMsgUnreadCntEvent = nullptr;
        rooms->OnChatRoomTitleUpdateEvent = nullptr;
        return;
    }
    const auto roomChanged = [this](TChatRoom& aRoom) {
        TfmChatRoomList* chatList = FrameChatRoomList();
        if (chatList && IsShownInRoomList(aRoom.RoomId()))
            chatList->onChatRoomModEvent(aRoom);
    };
    rooms->OnChatRoomAddEvent = roomChanged;
    rooms->OnChatRoomModEvent = roomChanged;
    rooms->OnChatRoomDelEvent = [this](const QString& aRoomId) {
        TfmChatRoomList* chatList = FrameChatRoomList();
        if (chatList && IsShownInRoomList(aRoomId))
            chatList->onChatRoomDelEvent(aRoomId);
    };
    rooms->OnMsgUnreadCntEvent = [this](const QString& aRoomId, int aMsgCnt) {
        TfmChatRoomList* chatList = FrameChatRoomList();
        if (chatList && IsShownInRoomList(aRoomId))
            chatList->OnMsgUnreadCntEvent(aRoomId, aMsgCnt);
    };
    // Titles reach the list for every kind of room.
    rooms->OnChatRoomTitleUpdateEvent = [this](TChatRoom& aRoom) {
        if (TfmChatRoomList* chatList = FrameChatRoomList())
            chatList->updateChatRoomTitle(aRoom);
    };
}

void TfmMain::bindOrgChartEvents(bool aBind)
{
    TOrgChartMgr* charts = Charts();
    if (!charts)
        return;
    if (!aBind) {
        charts->setOnOrgChartUpdateEvent({});
        charts->setOnPluginApiUpdateEvent({});
        charts->setOnGWMsgCountEvent({});
        charts->setOnGWPlugInItemUpdate({});
        charts->setOnPluginUpdateEvent({});
        charts->setOnShowMessage({});
        return;
    }
    charts->setOnPluginApiUpdateEvent([this](const TGWPluginApis& aApis) {
        if (TfmOrgChart* orgChart = FrameOrgChart())
            orgChart->OrgChartApisUpdate(aApis);
    });
    charts->setOnPluginUpdateEvent([this](TGWPlugInItemList& aList) { onPluginUpdateEvent(aList); });
    charts->setOnOrgChartUpdateEvent([this](const nlohmann::ordered_json& aOrgChart, bool aIsCustom) {
        onOrgChartUpdateEvent(aOrgChart, aIsCustom);
    });
    charts->setOnGWMsgCountEvent([this](int aMsgCount) { onGWMsgCountEvent(aMsgCount); });
    charts->setOnGWPlugInItemUpdate(
        [this](TGWPlugInItemList& aItemList) { OnGWMenuItemAllUpdate(aItemList); });
    // Groupware pages open from the chat windows too: the box goes over the window in use.
    if (FServices.Prompt)
        charts->setOnShowMessage([this](const QString& aText) {
            QWidget* active = QApplication::activeWindow();
            FServices.Prompt->ShowMessage(active ? active : FOwnerForm, mtWarning, aText, mbOK);
        });
}

void TfmMain::doMenuEnableCheck()
{
    const TOrgChartMgr* charts = Charts();
    const bool gw = charts && charts->IsExistGWPlugin();
    const bool va = TPlugInAppIntf::getPluginAppInfo(patVA) != nullptr;
    FTabButtons[tmGW]->setVisible(gw);
    FTabButtons[tmVAChatList]->setVisible(va);
    lyMenuIcons->setFixedWidth(kTabButtonWidth * (kFixedTabButtons + (gw ? 1 : 0) + (va ? 1 : 0)));
}

void TfmMain::onTabMenuClick(int aTag)
{
    if (aTag < tmUserList || aTag >= tmMaxCount) {
        AddLog(lolError, QStringLiteral("TfmMain.onTabMenuClick / TabMenu range over! Tag : %1").arg(aTag));
        return;
    }
    if (TfmGW* gw = FrameGW(); gw && gw->Panel1->isVisible())
        gw->Panel1->hide();
    setTabMenu(ETabMenu(aTag));
}

void TfmMain::setTabMenu(ETabMenu aValue)
{
    FLayout1->setFixedHeight(kTopBarHeightShown);
    if (!FTabFrames[FTabMenu]) {
        AddLog(lolError,
            QStringLiteral("TfmMain.setTabMenu / FTabFrams[FTabMenu] is nil! FTabMenu : %1").arg(FTabMenu));
        FTabButtons[FTabMenu]->setChecked(true);
        return;
    }
    if (!FTabFrames[aValue]) {
        AddLog(
            lolError, QStringLiteral("TfmMain.setTabMenu / FTabFrams[Value] is nil! Value : %1").arg(aValue));
        // The clicked button of a missing page must not look chosen.
        FTabButtons[FTabMenu]->setChecked(true);
        return;
    }
    FTabFrames[FTabMenu]->TabChanged(false);
    FTabMenu = aValue;
    FTabButtons[aValue]->setChecked(true);
    FPages->setCurrentWidget(FPageLayouts[aValue]);
    FTabFrames[aValue]->TabChanged(true);
}

std::optional<ETabMenu> TfmMain::NextTabMenu(
    ETabMenu aCurrent, bool aOrgChartShown, bool aGWShown, bool aVAShown)
{
    switch (aCurrent) {
    case tmUserList:
        return aOrgChartShown ? tmOrgChart : tmChatList;
    case tmOrgChart:
        return tmChatList;
    case tmChatList:
        return aGWShown ? tmGW : aVAShown ? tmVAChatList : tmMore;
    case tmGW:
        return tmMore;
    case tmMore:
        return tmUserList;
    default:
        return std::nullopt;
    }
}

void TfmMain::showNextTabMenu()
{
    const auto next = NextTabMenu(FTabMenu, !FTabButtons[tmOrgChart]->isHidden(),
        !FTabButtons[tmGW]->isHidden(), !FTabButtons[tmVAChatList]->isHidden());
    if (next)
        setTabMenu(*next);
}

QString TfmMain::BadgeText(int aCount)
{
    if (aCount < 1)
        return {};
    return aCount <= kBadgeMaxCount ? QString::number(aCount) : QStringLiteral("99+");
}

bool TfmMain::ShouldTakeOrgChartName(bool aIsCustom, const QString& aOrgName, const QString& aTalkName)
{
    return !aIsCustom && !aOrgName.isEmpty() && aOrgName != aTalkName;
}

void TfmMain::updateBuddyProfile(TBuddy* aBuddy)
{
    AddLog(lolDebug, QStringLiteral("TfmMain.updateBuddyProfile"));
    if (!aBuddy)
        return;
    if (TfmUserList* userList = FrameUserList())
        userList->updateBuddyProfile(aBuddy);
    if (TfmOrgChart* orgChart = FrameOrgChart())
        orgChart->updateUserProfile(aBuddy);
    if (TfmChatRoomList* chatList = FrameChatRoomList())
        chatList->updateBuddyProfile(*aBuddy);
    if (TfmMore* more = FrameMore())
        more->updateBuddyProfile(aBuddy);
}

void TfmMain::updateBuddyState(TBuddy* aBuddy)
{
    if (!aBuddy)
        return;
    if (TfmUserList* userList = FrameUserList())
        userList->updateBuddyState(aBuddy);
    if (TfmOrgChart* orgChart = FrameOrgChart())
        orgChart->updateUserState(aBuddy);
    if (TfmChatRoomList* chatList = FrameChatRoomList())
        chatList->updateBuddyState(*aBuddy);
}

void TfmMain::beginBuddyChanges()
{
    if (TfmUserList* userList = FrameUserList())
        userList->beginBuddyChanges();
    if (TfmChatRoomList* chatList = FrameChatRoomList())
        chatList->beginBuddyChanges();
    if (TfmMore* more = FrameMore())
        more->beginBuddyChanges();
}

void TfmMain::endBuddyChanges()
{
    if (TfmUserList* userList = FrameUserList())
        userList->endBuddyChanges();
    if (TfmChatRoomList* chatList = FrameChatRoomList())
        chatList->endBuddyChanges();
    if (TfmMore* more = FrameMore())
        more->endBuddyChanges();
}

void TfmMain::onMsgUnreadTotalCntEvent(int aCnt)
{
    const QString text = BadgeText(aCnt);
    lbMsgTotalBadge->setText(text);
    imgBadgeChat->setVisible(!text.isEmpty());
    if (!FServices.Launcher)
        return;
    if (text.isEmpty()) {
        FServices.Launcher->setBadge(0, false);
        return;
    }
    FServices.Launcher->setBadge(aCnt, true);
    FServices.Launcher->requestAttention(window());
}

void TfmMain::showGWBadge(int aCount)
{
    const QString text = BadgeText(aCount);
    lbGWTotalBadge->setText(text);
    imgBadgeGW->setVisible(!text.isEmpty());
}

void TfmMain::onGWMsgCountEvent(int aMsgCount)
{
    showGWBadge(aMsgCount);
    if (TfmGW* gw = FrameGW())
        gw->GWMsgCountEvent(aMsgCount);
}

void TfmMain::OnGWMenuItemAllUpdate(TGWPlugInItemList& aItemList)
{
    showGWBadge(aItemList.GetTotalBadgeCount());
    if (TfmGW* gw = FrameGW())
        gw->UpdateAllItems(aItemList);
}

void TfmMain::onPluginUpdateEvent(TGWPlugInItemList& aList)
{
    if (TfmGW* gw = FrameGW())
        gw->PluginUpdate(aList);
    doMenuEnableCheck();
}

void TfmMain::onOrgChartUpdateEvent(const nlohmann::ordered_json& aOrgChart, bool aIsCustom)
{
    if (TfmMore* more = FrameMore())
        more->onOrgChartOptionChangeEvent();
    doMenuEnableCheck();
    TOrgChartMgr* charts = Charts();
    TfmOrgChart* orgChart = FrameOrgChart();
    if (!orgChart || !charts || aOrgChart.is_null()) {
        takeOrgChartUserName(aIsCustom, QString());
        return;
    }
    // A large organisation's chart is read off the main thread; the user's
    // name in it is known once the tab shows it.
    orgChart->doOrgChartUpdateInBackground(charts->SharedOrgChartJson(), aIsCustom,
        [this, aIsCustom](const QString& aOrgName) { takeOrgChartUserName(aIsCustom, aOrgName); });
}

void TfmMain::takeOrgChartUserName(bool aIsCustom, const QString& aOrgName)
{
    const TBuddyMgr* buddies = FSession.BuddyMgr ? FSession.BuddyMgr() : nullptr;
    if (!buddies)
        return;
    const QString talkName = buddies->Buddy()->getUserName();
    if (!ShouldTakeOrgChartName(aIsCustom, aOrgName, talkName))
        return;
    AddLog(lolDebug, QStringLiteral("Talk UserName : %1, Org UserName : %2").arg(talkName, aOrgName));
    FSession.TakeOrgChartUserName(aOrgName);
}
