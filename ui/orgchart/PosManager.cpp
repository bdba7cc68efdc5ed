/*
 * Shows the list of position titles in a dialog, either to edit and save it or to choose one
 * title. init sets the mode and fills the list from the chart, or from the built-in titles when
 * the chart gives none. Each list row carries a TPosListItem widget that holds the title and
 * reports its button clicks through callbacks, and the dialog then finds the row by its widget.
 * The titles live only in these widgets until doOK collects them into JSON for the chart manager.
 */
#include "ui/orgchart/PosManager.h"

#include "core/orgchart/OrgChartMgr.h"
#include "ui/forms/FrameFormDefault.h"
#include "ui/forms/PlainText.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using Json = nlohmann::ordered_json;

namespace {

// The button takes no focus, so a click leaves the keyboard focus where it was.
QToolButton* RowButton(QWidget* aParent, const QString& aText)
{
    auto* button = new QToolButton(aParent);
    button->setText(aText);
    button->setFixedWidth(20);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

// In choice mode the row ends up with its label alone, and the three callbacks are never called.
// In make mode they are read at the click, so they can be set after construction, as addRow does.
TPosListItem::TPosListItem(QWidget* aOwner, bool aMakeMode)
    : QWidget(aOwner)
    , FLabel(NewPlainLabel(this, QStringLiteral("직급을 입력하세요.")))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 4, 10, 4);
    layout->addWidget(FLabel, 1);
    if (!aMakeMode)
        return;
    QToolButton* up = RowButton(this, QStringLiteral("∧"));
    QToolButton* down = RowButton(this, QStringLiteral("∨"));
    QToolButton* del = RowButton(this, QStringLiteral("-"));
    for (QToolButton* button : { up, down, del })
        layout->addWidget(button);
    connect(up, &QToolButton::clicked, this, [this] {
        if (OnBtnUpClickEvent)
            OnBtnUpClickEvent(this);
    });
    connect(down, &QToolButton::clicked, this, [this] {
        if (OnBtnDnClickEvent)
            OnBtnDnClickEvent(this);
    });
    connect(del, &QToolButton::clicked, this, [this] {
        if (OnBtnDelClickEvent)
            OnBtnDelClickEvent(this);
    });
}

void TPosListItem::init(const QString& aPosName)
{
    FPosName = aPosName;
    FLabel->setText(aPosName);
}

// Built once, on the first call; the returned reference stays valid until the program ends.
const QStringList& TfrmPosManager::DefaultPositions()
{
    static const QStringList positions { QStringLiteral("회장"), QStringLiteral("대표"),
        QStringLiteral("사장"), QStringLiteral("부사장"), QStringLiteral("전무"), QStringLiteral("상무"),
        QStringLiteral("이사"), QStringLiteral("부장"), QStringLiteral("차장"), QStringLiteral("팀장"),
        QStringLiteral("과장"), QStringLiteral("대리"), QStringLiteral("주임"), QStringLiteral("사원"),
        QStringLiteral("인턴") };
    return positions;
}

TfrmPosManager::TfrmPosManager(QWidget* aOwner, const TOrgChartServices& aServices)
    : QDialog(aOwner, Qt::Dialog | Qt::FramelessWindowHint)
    , FServices(aServices.Completed())
    , FChrome(new TFrameFormSubDefault(this))
{
    setObjectName(QStringLiteral("frmPosManager"));
    resize(360, 460);
    FChrome->init(QStringLiteral("직급 관리자"));
    FChrome->setOnCloseClick([this] { reject(); });
    auto* layout = new QVBoxLayout(FChrome->ContentArea());
    layout->setContentsMargins(10, 10, 10, 10);

    // The entry line has a widget of its own so that init can hide and disable it as one.
    FTopRow = new QWidget(FChrome->ContentArea());
    auto* top = new QHBoxLayout(FTopRow);
    top->setContentsMargins(0, 0, 0, 0);
    edtPosName = new QLineEdit(FTopRow);
    edtPosName->setObjectName(QStringLiteral("edtPosName"));
    edtPosName->setPlaceholderText(QStringLiteral("직급을 입력하세요."));
    btnAdd = new QPushButton(QStringLiteral("추가"), FTopRow);
    btnAdd->setObjectName(QStringLiteral("btnAdd"));
    top->addWidget(edtPosName, 1);
    top->addWidget(btnAdd);
    layout->addWidget(FTopRow);

    ListBox1 = new QListWidget(FChrome->ContentArea());
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    layout->addWidget(ListBox1, 1);
    btnOK = new QPushButton(QStringLiteral("저장"), FChrome->ContentArea());
    btnOK->setObjectName(QStringLiteral("btnOK"));
    layout->addWidget(btnOK);

    connect(btnAdd, &QPushButton::clicked, this, &TfrmPosManager::doAdd);
    connect(edtPosName, &QLineEdit::returnPressed, this, &TfrmPosManager::doAdd);
    connect(btnOK, &QPushButton::clicked, this, &TfrmPosManager::doOK);
    connect(ListBox1, &QListWidget::currentRowChanged, this, [this](int aRow) {
        // When no row is current, the last title chosen is kept.
        if (aRow < 0)
            return;
        if (const auto* item = static_cast<TPosListItem*>(ListBox1->itemWidget(ListBox1->item(aRow))))
            FSelectPosName = item->PosName();
    });
}

void TfrmPosManager::init(TOrgChartSource aCharts, bool aIsMakeMode)
{
    // The source is stored rather than the manager, which is asked for again at each use because
    // it can be null.
    FCharts = std::move(aCharts);
    // Must be set before the first addRow, which passes it to the row widgets to decide on their
    // buttons.
    FIsMakeMode = aIsMakeMode;
    FInited = true;
    btnOK->setText(aIsMakeMode ? QStringLiteral("저장") : QStringLiteral("선택"));
    FTopRow->setVisible(aIsMakeMode);
    FTopRow->setEnabled(aIsMakeMode);
    // Also leaves no current row, so the addRow calls below append and the titles keep their
    // order.
    ListBox1->clear();
    const TOrgChartMgr* charts = FCharts ? FCharts() : nullptr;
    // value() throws on JSON that is not an object, so the type is tested first. A missing
    // "poslist" reads as an empty array.
    if (charts && charts->OrgChartJson().is_object()) {
        const Json posList = charts->OrgChartJson().value("poslist", Json::array());
        if (posList.is_array())
            for (const Json& item : posList)
                addRow(QString::fromStdString(item.value("pos", std::string())));
    }
    // Covers a missing manager, a chart without titles and an empty list alike.
    if (ListBox1->count() == 0)
        for (const QString& pos : DefaultPositions())
            addRow(pos);
}

void TfrmPosManager::addRow(const QString& aPosName)
{
    // A new title goes in above the selected row, or at the end when none is selected: with row 2
    // selected it becomes row 2 and the old one moves to 3.
    const int selected = ListBox1->currentRow();
    auto* row = new QListWidgetItem;
    // The list lays rows out by the item's size hint and not by the widget's, so the height is
    // given here.
    row->setSizeHint(QSize(0, 40));
    if (selected >= 0)
        ListBox1->insertItem(selected, row);
    else
        ListBox1->addItem(row);
    auto* item = new TPosListItem(ListBox1, FIsMakeMode);
    item->init(aPosName);
    // The row is looked up at each click, since inserting and deleting shift the rows after the
    // widget was made.
    item->OnBtnUpClickEvent = [this](TPosListItem* aItem) { swapRows(rowOf(aItem), rowOf(aItem) - 1); };
    item->OnBtnDnClickEvent = [this](TPosListItem* aItem) { swapRows(rowOf(aItem), rowOf(aItem) + 1); };
    item->OnBtnDelClickEvent = [this](TPosListItem* aItem) {
        ListBox1->setCurrentRow(rowOf(aItem));
        // Later: the row's own button is still handling its click.
        QTimer::singleShot(10, this, [this] { delete ListBox1->takeItem(ListBox1->currentRow()); });
    };
    // The item has to be in the list before a widget can be set on it; the list then owns the
    // widget.
    ListBox1->setItemWidget(row, item);
}

// Searches the rows in order, as a widget does not know its row; -1 when it is in none.
int TfrmPosManager::rowOf(const TPosListItem* aItem) const
{
    for (int i = 0; i < ListBox1->count(); ++i)
        if (ListBox1->itemWidget(ListBox1->item(i)) == aItem)
            return i;
    return -1;
}

void TfrmPosManager::swapRows(int aRow, int aOther)
{
    // Makes "up" on the first row and "down" on the last do nothing: row 0 asks for -1, and the
    // last of 15 rows asks for 15.
    if (aRow < 0 || aOther < 0 || aRow >= ListBox1->count() || aOther >= ListBox1->count())
        return;
    auto* first = static_cast<TPosListItem*>(ListBox1->itemWidget(ListBox1->item(aRow)));
    auto* second = static_cast<TPosListItem*>(ListBox1->itemWidget(ListBox1->item(aOther)));
    // Only the titles change places. The items and their widgets stay, because taking an item out
    // of the list would lose the widget set on it.
    const QString name = first->PosName();
    first->init(second->PosName());
    second->init(name);
}

QStringList TfrmPosManager::Positions() const
{
    QStringList positions;
    for (int i = 0; i < ListBox1->count(); ++i)
        positions.append(static_cast<TPosListItem*>(ListBox1->itemWidget(ListBox1->item(i)))->PosName());
    return positions;
}

// Serves both the button and the Enter key. Empty text adds nothing, and a title already in the
// list is added again.
void TfrmPosManager::doAdd()
{
    if (!edtPosName->text().isEmpty())
        addRow(edtPosName->text());
    edtPosName->clear();
}

void TfrmPosManager::doOK()
{
    if (FIsMakeMode) {
        Json posList = Json::array();
        const QStringList positions = Positions();
        // The order on screen becomes "idx", counted from 0: titles A and B give
        // {"idx":0,"pos":"A"} and {"idx":1,"pos":"B"}.
        for (int i = 0; i < positions.size(); ++i)
            posList.push_back({ { "idx", i }, { "pos", positions[i].toStdString() } });
        if (TOrgChartMgr* charts = FCharts ? FCharts() : nullptr)
            charts->setPosList(std::move(posList));
        FServices.Prompt->ShowMessage(this, mtInformation, QStringLiteral("저장하였습니다."));
    }
    // Choice mode comes straight here and leaves the chart's list unchanged.
    accept();
}
