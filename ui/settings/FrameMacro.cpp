/*
 * Builds the shortcut list of the settings dialog and keeps its rows in step with the macro
 * manager. Rows are identified by room id rather than position: adding, replacing, deleting and
 * opening the member popup each start from the id stored in the row widget. A click on a delete
 * button only records the id and starts a short timer; its handler then removes the macro from the
 * manager and the row from the list. init() supplies the manager, which is kept as a plain pointer
 * and may be null, leaving the list empty.
 */
#include "ui/settings/FrameMacro.h"

#include "core/macro/MacroMgr.h"
#include "foundation/base/ShownText.h"
#include "ui/forms/PlainText.h"

#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// Used for both the row widget and its list item's size hint; the two must agree or rows would be
// clipped or gapped.
constexpr int kRowHeight = 53;
constexpr int kPopupSize = 225;
} // namespace

TMacroItem::TMacroItem(const TMacroInfo& aMacroInfo, QWidget* aParent)
    : QWidget(aParent)
    , FRoomId(aMacroInfo.FRoomId)
{
    setFixedHeight(kRowHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 4, 11, 4);
    auto* left = new QVBoxLayout;
    left->setSpacing(1);
    auto* name = NewPlainLabel(this, aMacroInfo.FMacroName);
    name->setObjectName(QStringLiteral("lbMacroName"));
    name->setStyleSheet(QStringLiteral("font-weight: bold;"));
    left->addWidget(name);
    auto* members = NewPlainLabel(this);
    members->setObjectName(QStringLiteral("lbToList"));
    members->setStyleSheet(QStringLiteral("color: #5E5F64; font-size: 11px;"));
    members->setFixedWidth(180);
    // The text is cut to the label's fixed width of 180, so both numbers have to change together.
    members->setText(
        members->fontMetrics().elidedText(ShownLine(aMacroInfo.FToNameList), Qt::ElideRight, 180));
    left->addWidget(members);
    row->addLayout(left);
    row->addStretch(1);
    auto* shortCut = NewPlainLabel(this, aMacroInfo.FShortKey);
    shortCut->setObjectName(QStringLiteral("lbShortCut"));
    row->addWidget(shortCut);
    row->addSpacing(16);
    FBtnDelete = new QPushButton(QStringLiteral("삭제"), this);
    FBtnDelete->setObjectName(QStringLiteral("btnDelete"));
    FBtnDelete->setFixedSize(41, 22);
    FBtnDelete->setStyleSheet(
        QStringLiteral("QPushButton { color: #8998A5; background: white; border: 1px solid "
                       "#C6C6C6; border-radius: 3px; font-size: 11px; }"));
    row->addWidget(FBtnDelete);
    setStyleSheet(QStringLiteral("TMacroItem { border-bottom: 1px solid #DFDFDF; }"));
}

TFrameMacro::TFrameMacro(QWidget* aParent)
    : QWidget(aParent)
{
    setObjectName(QStringLiteral("FrameMacro"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    FList = new QListWidget(this);
    FList->setObjectName(QStringLiteral("lbMacroList"));
    FList->setFocusPolicy(Qt::NoFocus);
    FList->setFrameShape(QFrame::NoFrame);
    layout->addWidget(FList);
    connect(FList, &QListWidget::itemClicked, this, [this](QListWidgetItem* aItem) { showMembers(aItem); });

    // The delay lets the button's clicked signal finish before its row is destroyed; deleting the
    // row inside the handler would free the button while it is still emitting.
    FTmMacroDelete = new QTimer(this);
    FTmMacroDelete->setSingleShot(true);
    FTmMacroDelete->setInterval(10);
    connect(FTmMacroDelete, &QTimer::timeout, this, [this] { onMacroDeleteTimer(); });

    // As a Qt::Popup it opens as its own window and closes on a click outside, yet it stays a
    // child of the frame and is freed with it.
    FPopup = new QFrame(this, Qt::Popup);
    FPopup->setObjectName(QStringLiteral("Popup1"));
    FPopup->setStyleSheet(QStringLiteral("#Popup1 { background: white; border: 1px solid #C6C6C6; }"));
    FPopup->resize(kPopupSize, kPopupSize);
    auto* popupLayout = new QVBoxLayout(FPopup);
    popupLayout->setContentsMargins(1, 1, 1, 1);
    FMembers = new QListWidget(FPopup);
    FMembers->setObjectName(QStringLiteral("ListView1"));
    FMembers->setIconSize(QSize(36, 36));
    FMembers->setFrameShape(QFrame::NoFrame);
    popupLayout->addWidget(FMembers);
}

void TFrameMacro::init(TMacroMgr* aMacroMgr)
{
    FMacroMgr = aMacroMgr;
    // Repainting is held back while the rows are rebuilt, and has to be switched on again below.
    FList->setUpdatesEnabled(false);
    FList->clear();
    // The manager keeps its macros by shortcut, so the rows come in that order.
    if (FMacroMgr) {
        for (const auto& [shortKey, info] : FMacroMgr->MacroList())
            addMacro(*info);
    }
    FList->setUpdatesEnabled(true);
}

void TFrameMacro::addMacro(const TMacroInfo& aMacroInfo)
{
    // The manager keeps one macro per room and hands back a room's macro
    // updated when its members changed: that room's row is replaced (its old
    // widget freed by the list), not doubled.
    const int shown = RowOfRoom(aMacroInfo.FRoomId);
    // Constructing the item with the list as parent already appends it, so no addItem() call
    // follows. The widget must be set before anything calls RowOfRoom(), which dereferences the
    // widget of each row.
    QListWidgetItem* item = shown < 0 ? new QListWidgetItem(FList) : FList->item(shown);
    item->setSizeHint(QSize(0, kRowHeight));
    auto* row = new TMacroItem(aMacroInfo, FList);
    FList->setItemWidget(item, row);
    // The id is captured by value, so the pending deletion does not depend on this row widget
    // still existing when the timer fires.
    connect(row->DeleteButton(), &QPushButton::clicked, this, [this, roomId = row->RoomId()] {
        FDeleteMacroRoomId = roomId;
        FTmMacroDelete->start();
    });
}

void TFrameMacro::delMacro(const QString& aRoomId)
{
    const int shown = RowOfRoom(aRoomId);
    // takeItem() only detaches the item and hands over ownership, hence the delete. An unknown
    // room gives -1 and changes nothing.
    if (shown >= 0)
        delete FList->takeItem(shown);
}

int TFrameMacro::RowOfRoom(const QString& aRoomId) const
{
    for (int i = 0; i < FList->count(); ++i)
        if (Item(i)->RoomId() == aRoomId)
            return i;
    return -1;
}

TMacroItem* TFrameMacro::Item(int aRow) const
{
    // Valid because addMacro() puts nothing but TMacroItem widgets into this list.
    return static_cast<TMacroItem*>(FList->itemWidget(FList->item(aRow)));
}

void TFrameMacro::onMacroDeleteTimer()
{
    // The handler is public and can be called directly; stopping the timer then cancels a shot
    // still pending.
    FTmMacroDelete->stop();
    if (FDeleteMacroRoomId.isEmpty())
        return;
    // Taking the id and clearing the field in one step makes a second call without a new click
    // return early.
    const QString roomId = std::exchange(FDeleteMacroRoomId, QString());
    if (FMacroMgr)
        FMacroMgr->delMacro(roomId);
    delMacro(roomId);
}

void TFrameMacro::showMembers(QListWidgetItem* aItem)
{
    // Hidden and emptied first, so that the early returns below cannot leave another macro's
    // members on screen.
    FPopup->hide();
    FMembers->clear();
    const auto* row = static_cast<TMacroItem*>(FList->itemWidget(aItem));
    if (!FMacroMgr || !row)
        return;
    const auto& macros = FMacroMgr->MacroList();
    // The manager's map is keyed by shortcut while the row knows only its room, hence a linear
    // search through the values.
    const auto it = std::find_if(
        macros.begin(), macros.end(), [&](const auto& m) { return m.second->FRoomId == row->RoomId(); });
    if (it == macros.end())
        return;
    for (const TMacroMember& member : FMacroMgr->GetJoinedUserInfo(*it->second))
        new QListWidgetItem(QIcon(QPixmap::fromImage(member.Picture)), member.Name, FMembers);
    const QRect at = FList->visualItemRect(aItem);
    // Places the popup's right edge at the row's left edge. For an unscrolled third row, top 2 *
    // 53 = 106 and left 0, that is the viewport point (-225, 106), then mapped to the screen.
    FPopup->move(FList->viewport()->mapToGlobal(QPoint(at.left() - kPopupSize, at.top())));
    FPopup->show();
}
