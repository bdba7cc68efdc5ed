/*
 * Shows a fixed list of commands and runs the one that is clicked. onItemClick finds the command
 * by the item's pointer and calls its method, which goes on to a callback of the host or the
 * session, or opens a dialog through openDialog. The dialog pointers turn null when a dialog is
 * destroyed, so the same pointer stops a second dialog and tells whether profile changes have a
 * receiver. The domain user manager opens in two steps: showDomainUserManager starts a check in
 * the background, and DomainCheckDone takes its answer.
 */
#include "ui/main/More.h"

#include "core/orgchart/OrgChartMgr.h"
#include "core/session/DomainAdmin.h"
#include "foundation/settings/TalkClientSetting.h"
#include "ui/admin/BroadCastMsg.h"
#include "ui/admin/DomainUserManager.h"
#include "ui/forms/ModalDialog.h"
#include "ui/forms/UiServices.h"
#include "ui/orgchart/OrgChartManager.h"

#include <QCursor>
#include <QListWidget>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QUrl>
#include <QVBoxLayout>

namespace {

constexpr int kItemHeight = 47;
constexpr int kItemPadding = 10;
constexpr int kLineWidth = 300;
const QColor kLineColor = QColor::fromRgb(0xDF, 0xDA, 0xDB);

// An entry: its text inside the padding, a line along its bottom.
class TMoreItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The height is fixed whatever the font or the text; the base class still decides the width.
    QSize sizeHint(const QStyleOptionViewItem& aOption, const QModelIndex& aIndex) const override
    {
        return { QStyledItemDelegate::sizeHint(aOption, aIndex).width(), kItemHeight };
    }
    // The base class's paint is not called, so a selected row looks like the others; hover is the
    // one state drawn.
    void paint(
        QPainter* aPainter, const QStyleOptionViewItem& aOption, const QModelIndex& aIndex) const override
    {
        const QRect row = aOption.rect;
        aPainter->save();
        if (aOption.state & QStyle::State_MouseOver)
            aPainter->fillRect(row, QColor::fromRgb(0xF5, 0xF5, 0xF5));
        aPainter->setPen(aOption.palette.color(QPalette::Text));
        aPainter->setFont(aOption.font);
        aPainter->drawText(row.adjusted(2 * kItemPadding, 0, -2 * kItemPadding, 0),
            Qt::AlignVCenter | Qt::AlignLeft, aIndex.data().toString());
        aPainter->setPen(kLineColor);
        // drawLine includes both end points, hence the - 1: in a row starting at 0 the line covers
        // pixels 10 to 309, which makes 300, however wide the row is.
        aPainter->drawLine(row.left() + kItemPadding, row.bottom(),
            row.left() + kItemPadding + kLineWidth - 1, row.bottom());
        aPainter->restore();
    }
};

} // namespace

TfmMore::TfmMore(TMoreSession aSession, TTabHostServices aServices, QWidget* aParent)
    : TFrameTabBase(aParent)
    , FSession(std::move(aSession))
    , FServices(std::move(aServices))
{
    setObjectName(QStringLiteral("fmMore"));
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::Base, Qt::white);
    setPalette(white);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 18, 0, 15);

    lbPluginList = new QListWidget(this);
    lbPluginList->setObjectName(QStringLiteral("lbPluginList"));
    lbPluginList->setFrameShape(QFrame::NoFrame);
    lbPluginList->setCursor(Qt::PointingHandCursor);
    lbPluginList->setMouseTracking(true);
    lbPluginList->setFocusPolicy(Qt::NoFocus);
    // The view does not take ownership of its delegate; the list frees it as its parent.
    lbPluginList->setItemDelegate(new TMoreItemDelegate(lbPluginList));
    lbPluginList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(lbPluginList);

    // An item built with the list as its parent appends itself and belongs to the list, so the
    // order of these calls is the order on screen.
    auto addItem = [this](const QString& aText) { return new QListWidgetItem(aText, lbPluginList); };
    ListBoxItem1 = addItem(QStringLiteral("전체 메세지 전송"));
    ListBoxItem2 = addItem(QStringLiteral("파일 저장 폴더 열기"));
    ListBoxItem3 = addItem(QStringLiteral("설정"));
    ListBoxItem5 = addItem(QStringLiteral("조직도 설정"));
    ListBoxItem6 = addItem(QStringLiteral("도메인 사용자 관리"));
    ListBoxItem4 = addItem(QStringLiteral("프로그램 정보"));
    connect(lbPluginList, &QListWidget::itemClicked, this, &TfmMore::onItemClick);
}

// The pointer of a dialog that has already closed is null, and deleting null does nothing.
TfmMore::~TfmMore()
{
    // Their requests (the domain notice's, the domain user manager's and the
    // chart editor's sending) read the session, which goes after this tab.
    delete FBroadCastMsg.data();
    delete FDomainUserManager.data();
    delete FOrgChartManager.data();
}

void TfmMore::init()
{
    onOrgChartOptionChangeEvent();
}

void TfmMore::onOrgChartOptionChangeEvent()
{
    // A missing source, a null chart manager and a domain without a custom chart have the same
    // result: the entry is hidden.
    const TOrgChartMgr* charts = FSession.OrgChartMgr ? FSession.OrgChartMgr() : nullptr;
    ListBoxItem5->setHidden(!(charts && charts->IsCustomOrgChart()));
}

void TfmMore::onItemClick(QListWidgetItem* aItem)
{
    if (aItem == ListBoxItem1)
        showBroadCastMsg();
    else if (aItem == ListBoxItem2)
        openFileStoreFolder();
    else if (aItem == ListBoxItem3)
        showSetting();
    else if (aItem == ListBoxItem5)
        showOrgChartManager();
    else if (aItem == ListBoxItem6)
        showDomainUserManager();
    else if (aItem == ListBoxItem4)
        showAbout();
}

void TfmMore::updateBuddyProfile(TBuddy* aBuddy)
{
    if (FOrgChartManager)
        FOrgChartManager->updateBuddyProfile(aBuddy);
}

void TfmMore::beginBuddyChanges()
{
    if (FOrgChartManager)
        FOrgChartManager->beginBuddyChanges();
}

void TfmMore::endBuddyChanges()
{
    if (FOrgChartManager)
        FOrgChartManager->endBuddyChanges();
}

void TfmMore::openDialog(QDialog* aDialog, bool aAtMouse)
{
    if (aAtMouse) {
        const QPoint mouse = QCursor::pos();
        // The left edge goes half the tab's width, not the dialog's, to the left of the pointer:
        // with a tab 400 wide and the pointer at x 900 it lies at 700.
        aDialog->move(mouse.x() - width() / 2, mouse.y());
    } else if (QWidget* owner = OwnerForm()) {
        // The size must be settled first, because the centring uses it: an owner centred at (600,
        // 400) and a dialog of 300 x 200 give the top left corner (451, 301).
        aDialog->adjustSize();
        aDialog->move(owner->geometry().center() - aDialog->rect().center());
    }
    OpenModal(aDialog);
}

void TfmMore::showBroadCastMsg()
{
    if (FBroadCastMsg)
        return;
    // Without a parent this dialog is freed by its own closing or by the tab's destructor.
    FBroadCastMsg = new TfrmBroadCastMsg(nullptr, FServices.Prompt);
    FBroadCastMsg->init({ FSession.PrepareBroadCastMsg });
    openDialog(FBroadCastMsg, true);
}

void TfmMore::openFileStoreFolder()
{
    if (FSession.FileStorePath)
        FServices.Desktop->openUrl(QUrl::fromLocalFile(FSession.FileStorePath()));
}

void TfmMore::showSetting()
{
    if (FServices.ShowSetting)
        FServices.ShowSetting(this);
}

void TfmMore::showOrgChartManager()
{
    if (FOrgChartManager)
        return;
    TOrgChartServices services;
    services.Prompt = FServices.Prompt;
    services.ShowProfileDetail = FSession.ShowProfileDetail;
    FOrgChartManager = new TfrmOrgChartManager(OwnerForm(), services);
    FOrgChartManager->init(FSession.OrgChartEditor);
    openDialog(FOrgChartManager, false);
}

void TfmMore::showDomainUserManager()
{
    const TDomainUserServices& domain = FSession.DomainUsers;
    const TTalkClientSetting* setting = domain.ClientSetting ? domain.ClientSetting() : nullptr;
    // Busy() covers the time between a click and the answer, while FDomainUserManager is still
    // null; without it a second click would start a second check.
    if (FDomainUserManager || FDomainCheck.Busy() || !setting || !domain.NewDomainAdmin)
        return;
    std::unique_ptr<TDomainAdmin> admin = domain.NewDomainAdmin();
    if (!admin) {
        ShowNotDomainAdmin();
        return;
    }
    admin->SetAbortFlag(&FDomainCheck.AbortFlag());
    // The worker writes the answer here and the closing callback reads it; both share it because
    // this method's own variables are gone by then.
    auto isAdmin = std::make_shared<bool>(false);
    // The user id is copied before the worker starts, so the worker does not read the setting.
    // admin becomes a shared_ptr because a lambda that holds a unique_ptr cannot be copied, which
    // a std::function requires.
    FDomainCheck.Start(
        [isAdmin, admin = std::shared_ptr<TDomainAdmin>(std::move(admin)), userId = setting->getUserId()] {
            // Any failure of the check, whatever the server said, means no.
            *isAdmin = admin->doUserManage(umtCheck, userId).Ok;
        },
        [this, isAdmin] { DomainCheckDone(*isAdmin); });
}

// Runs back on the main thread, where the dialog may be built.
void TfmMore::DomainCheckDone(bool aIsDomainAdmin)
{
    if (!aIsDomainAdmin) {
        ShowNotDomainAdmin();
        return;
    }
    FDomainUserManager = new TfrmDomainUserManager(OwnerForm(), FServices.Prompt);
    FDomainUserManager->init(FSession.DomainUsers);
    openDialog(FDomainUserManager, false);
}

void TfmMore::ShowNotDomainAdmin()
{
    TMessageBoxPrompt desktopPrompt;
    (FServices.Prompt ? FServices.Prompt : &desktopPrompt)
        ->ShowMessage(this, mtInformation, QStringLiteral("도메인 관리자가 아닙니다."));
}

void TfmMore::showAbout()
{
    if (FServices.ShowAbout)
        FServices.ShowAbout();
}
