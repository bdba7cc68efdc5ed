// The organisation chart tab (departments expanded, presence), its search
// list, the user information window opened from it, the custom chart editor
// with its contact list, the position titles and the groupware panel.
#include "tests/screens/ScreenSet.h"

#include "core/buddy/Buddy.h"
#include "core/buddy/BuddyMgr.h"
#include "core/orgchart/GWPlugInItem.h"
#include "core/orgchart/OrgChartMgr.h"
#include "core/session/TalkMgr.h"
#include "foundation/platform/QtImgLib.h"
#include "ui/buddy/UserInfo.h"
#include "ui/buddy/UserList.h"
#include "ui/main/MainForm.h"
#include "ui/main/SessionServices.h"
#include "ui/orgchart/GW.h"
#include "ui/orgchart/OrgChart.h"
#include "ui/orgchart/OrgChartManager.h"
#include "ui/orgchart/PosManager.h"

#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPainter>
#include <QTreeView>

namespace {

// A plug-in icon as the chart carries it: a Base64 PNG.
QString PluginIcon(const QColor& aColor, const QString& aLetter)
{
    QImage icon(32, 32, QImage::Format_ARGB32_Premultiplied);
    // A new QImage starts with undefined pixels, so it is cleared before the tile goes on. The
    // tile keeps 2 pixels free on each side (2 + 28 + 2 = 32), and those margins and the rounded
    // corners stay transparent.
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(aColor);
    painter.drawRoundedRect(QRectF(2, 2, 28, 28), 7, 7);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(15);
    painter.setFont(font);
    painter.drawText(icon.rect(), Qt::AlignCenter, aLetter);
    // Painting ends before the image is encoded, so the encoder reads a finished image that no
    // painter still holds.
    painter.end();
    return TQtImgLib::BitmapToPngBase64(icon);
}

// The chart's tab and dialogs build their trees on a worker: wait for one to show.
void SettleTree(TScreenContext& c, const TfmOrgChart& aChart)
{
    // At most 300 turns of about 20 ms, some 6 seconds. Running out of turns is not reported: the
    // caller goes on with whatever the tree holds by then.
    for (int i = 0; i < 300 && aChart.Model()->IsBuilding(); ++i)
        c.Settle(20);
}

bool RenderOrgChart(TScreenContext& c)
{
    TOrgChartMgr* charts = c.TalkMgr.OrgChartMgr();
    // The chart is asked for again on each turn because Settle runs the event loop, which lets the
    // session's pending work go on between two looks.
    for (int i = 0; i < 300 && !(charts && charts->IsExistOrgChart()); ++i)
        c.Settle(20);
    TfmOrgChart chart(&c.MainForm, OrgChartSessionOf(c.TalkMgr));
    chart.init(tvuView, ooftMain);
    SettleTree(c, chart);
    chart.resize(360, 640);
    chart.show();
    // Expanding reaches only the rows the model already has, so it comes after the wait for the
    // build.
    chart.tvOrgChart->expandAll();
    if (!chart.Model()->TopNodes().empty()) {
        const TOrgChartTreeViewItem* first = chart.Model()->findOne(nullptr, ftAllUser, QString());
        chart.selectNode(first);
    }
    c.Settle(200);
    bool ok = c.Save(chart, QStringLiteral("orgchart"));
    chart.edtSearch->setText(QStringLiteral("ji"));
    c.Settle(100);
    // Save stands before ok, so the search picture is written even when the first one failed.
    return c.Save(chart, QStringLiteral("orgchart-search")) && ok;
}

// "사용자 정보" of 이영희 in the chart, in her special period.
bool RenderUserInfo(TScreenContext& c)
{
    TfmOrgChart chart(&c.MainForm, OrgChartSessionOf(c.TalkMgr));
    chart.init(tvuView, ooftMain);
    SettleTree(c, chart);
    const TOrgChartTreeViewItem* node
        = chart.findOneTreeItemByNodeCode(nullptr, ftTalkId, QStringLiteral("T1002"));
    TBuddy* lee = c.TalkMgr.BuddyMgr()->getBuddy(QStringLiteral("T1002"));
    // Both are checked before the buddy is changed, so this return has nothing to restore.
    if (!node || !lee)
        return false;
    // The buddy belongs to the session, which later sets share, so its own values are kept to be
    // put back.
    const bool wasEE = lee->IsEE();
    const QDateTime start = lee->IsEEStartDate();
    const QDateTime end = lee->IsEEEndDate();
    lee->setIsEE(true);
    // One day either side of the current time keeps the period open on whatever day the program
    // runs.
    lee->setIsEEStartDate(QDateTime::currentDateTime().addDays(-1));
    lee->setIsEEEndDate(QDateTime::currentDateTime().addDays(1));
    chart.selectNode(node);
    chart.doShowUserInfo();
    // Restored before the window is looked for, so the early return below cannot leave the
    // session's buddy changed.
    lee->setIsEE(wasEE);
    lee->setIsEEStartDate(start);
    lee->setIsEEEndDate(end);
    // The chart hands back no window here, so it is searched for among the application's top-level
    // widgets. Hidden ones are passed over, and if several are visible the last one found is
    // taken.
    TfrmUserInfo* window = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* info = dynamic_cast<TfrmUserInfo*>(top); info && info->isVisible())
            window = info;
    if (!window)
        return false;
    c.Settle(50);
    const bool ok = c.Save(*window, QStringLiteral("user-info"));
    window->close();
    return ok;
}

bool RenderEditor(TScreenContext& c)
{
    TfrmOrgChartManager editor(&c.MainForm);
    editor.init(OrgChartEditorSessionOf(c.TalkMgr));
    SettleTree(c, *editor.FrameOrgChart());
    // The contact list is sorted on a worker.
    for (int i = 0; i < 300 && !editor.FrameUserList()->Listed(); ++i)
        c.Settle(20);
    editor.FrameOrgChart()->tvOrgChart->expandAll();
    editor.show();
    c.Settle(200);
    bool ok = c.Save(editor, QStringLiteral("orgchart-editor"));
    // The contact list: the buddy list in make mode, searched.
    TfmUserList& contacts = *editor.FrameUserList();
    contacts.edtSearch->setText(QStringLiteral("이"));
    c.Settle(300);
    // With &= the right side is always evaluated, so a failed editor picture does not skip this
    // one. The list is saved alone though it sits in the editor.
    ok &= c.Save(contacts, QStringLiteral("orgchart-editor-contacts"));
    TfrmPosManager positions(&c.MainForm);
    positions.init(OrgChartSessionOf(c.TalkMgr).OrgChartMgr, true);
    // Rows count from 0, so this selects the third title.
    positions.ListBox1->setCurrentRow(2);
    positions.show();
    c.Settle(100);
    return c.Save(positions, QStringLiteral("orgchart-positions")) && ok;
}

bool RenderGroupware(TScreenContext& c)
{
    struct TPlugin {
        int Index;
        const char* Caption;
        QColor Color;
        const char* Letter;
        int Count;
    };
    // The counts cover none, one digit and three digits (0, 7, 120).
    const TPlugin plugins[] = {
        { 1, "메일", QColor(0x32, 0x95, 0xE6), "M", 7 },
        { 2, "전자결재", QColor(0x4C, 0xAF, 0x50), "결", 120 },
        { 3, "일정", QColor(0xF5, 0x9E, 0x0B), "일", 0 },
        { 4, "게시판", QColor(0x8E, 0x5C, 0xD9), "게", 3 },
        { 5, "근태", QColor(0xE0, 0x4F, 0x5F), "근", 0 },
    };
    TGWPlugInItemList list;
    for (const TPlugin& plugin : plugins) {
        auto item = std::make_unique<TGWPlugInItem>();
        item->PluginIndex = plugin.Index;
        item->PluginCaption = QString::fromUtf8(plugin.Caption);
        item->PluginIcon = PluginIcon(plugin.Color, QString::fromUtf8(plugin.Letter));
        // The invalid top-level domain is reserved and never resolves, so the address leads
        // nowhere.
        item->PluginUrl = QStringLiteral("https://gw.example.invalid/plugin");
        item->BadgeCount = plugin.Count;
        // The list takes the item over; item is empty after the move.
        list.Add(std::move(item));
    }
    // The manager is looked up through c at each call, so c has to outlive the panel.
    TfmGW panel(&c.MainForm, TGWServices { [&] { return c.TalkMgr.OrgChartMgr(); } });
    panel.resize(360, 640);
    panel.PluginUpdate(list);
    panel.UpdateAllItems(list);
    panel.show();
    c.Settle(100);
    return c.Save(panel, QStringLiteral("groupware"));
}

// Constructing this object at static start files the set under its name. Each result is kept
// before they are combined, and RenderGroupware is called first in the return, so one failing part
// does not stop the others from writing their pictures.
const TScreenSet kOrgChartScreens("orgchart", [](TScreenContext& c) {
    const bool chart = RenderOrgChart(c);
    const bool userInfo = RenderUserInfo(c);
    const bool editor = RenderEditor(c);
    return RenderGroupware(c) && chart && userInfo && editor;
});

} // namespace
