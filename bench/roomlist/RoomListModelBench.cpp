// The chat room list's model with 2,000 rooms: filled as a load fills it, then
// one pushed message applied (the room gets the newest date and text, the
// list reloads, the badge shows), beside a bare QStandardItemModel holding the
// same rows, where the push moves one row to the top and sets its values.
//
// And one repaint of a room row whose last message is 20 MB of text, as the
// list paints it on the main thread (each iteration is one stall of the
// window), beside bare QPainter drawing the row's two visible lines.
#include "bench/common/BenchMain.h"
#include "ui/roomlist/ChatRoomListModel.h"
#include "ui/roomlist/TalkListItemAppearance.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr int kRooms = 2000;
const QDateTime kStart(QDate(2026, 1, 1), QTime(9, 0));
const QDateTime kNow(QDate(2026, 12, 14), QTime(12, 0));

// The rooms as the room manager hands them over: oldest message first.
std::vector<TChatRoomRow> Rooms()
{
    std::vector<TChatRoomRow> rooms;
    for (int i = 0; i < kRooms; ++i) {
        TChatRoomRow r;
        r.RoomId = QStringLiteral("RM$T1001202612%1").arg(i, 8, 10, QLatin1Char('0'));
        r.RecentDate = kStart.addSecs(i * 60);
        r.Title = QStringLiteral("김민수, 이영희, 박지성 %1").arg(i);
        r.TextBottom = QStringLiteral("내일 회의 자료 공유드립니다 %1").arg(i);
        rooms.push_back(std::move(r));
    }
    return rooms;
}

void Load(TChatRoomListModel& aModel, const std::vector<TChatRoomRow>& aRooms)
{
    std::deque<TChatRoomRow> rows;
    for (const TChatRoomRow& room : aRooms) {
        TChatRoomRow row = room;
        row.TextRight = TChatRoomListModel::TimeLabel(row.RecentDate, kNow);
        TChatRoomListModel::InsertByDate(rows, std::move(row));
    }
    aModel.setRows(std::move(rows));
}

void BM_RoomListModel(benchmark::State& aState)
{
    const std::vector<TChatRoomRow> rooms = Rooms();
    for (auto _ : aState) {
        std::vector<TChatRoomRow> source = rooms;
        TChatRoomListModel model;
        Load(model, source);
        TChatRoomRow pushed = source.front();
        source.erase(source.begin());
        pushed.RecentDate = kNow;
        pushed.TextBottom = QStringLiteral("방금 도착한 메시지");
        const QString id = pushed.RoomId;
        source.push_back(std::move(pushed));
        model.setUnreadCount(model.indexOf(id), 1);
        Load(model, source);
        benchmark::DoNotOptimize(model.row(0).RoomId);
    }
}
BENCHMARK(BM_RoomListModel)->Unit(benchmark::kMillisecond);

void BM_BareStandardItemModel(benchmark::State& aState)
{
    const std::vector<TChatRoomRow> rooms = Rooms();
    enum { Id = Qt::UserRole + 1, Date, Bottom, Right, Badge };
    for (auto _ : aState) {
        QStandardItemModel model;
        for (auto it = rooms.rbegin(); it != rooms.rend(); ++it) {
            auto* item = new QStandardItem(it->Title);
            item->setData(it->RoomId, Id);
            item->setData(it->RecentDate, Date);
            item->setData(it->TextBottom, Bottom);
            item->setData(TChatRoomListModel::TimeLabel(it->RecentDate, kNow), Right);
            model.appendRow(item);
        }
        const int last = model.rowCount() - 1;
        QList<QStandardItem*> row = model.takeRow(last);
        row[0]->setData(kNow, Date);
        row[0]->setData(QStringLiteral("방금 도착한 메시지"), Bottom);
        row[0]->setData(TChatRoomListModel::TimeLabel(kNow, kNow), Right);
        row[0]->setData(QStringLiteral("1"), Badge);
        model.insertRow(0, row);
        benchmark::DoNotOptimize(model.item(0)->data(Id));
    }
}
BENCHMARK(BM_BareStandardItemModel)->Unit(benchmark::kMillisecond);

constexpr int kRowWidth = 360;
constexpr qsizetype kHugeMessageChars = 20 * 1024 * 1024;
// What a row shows of the text: far more than its line holds.
constexpr qsizetype kVisibleChars = 300;

QString HugeMessage()
{
    return QStringLiteral("첨부한 회의록을 검토해 주세요.\n").repeated(kHugeMessageChars / 18);
}

QImage RowImage()
{
    QImage row(kRowWidth, TTalkListItemAppearance::kRowHeight, QImage::Format_ARGB32_Premultiplied);
    row.fill(Qt::white);
    return row;
}

void BM_RoomRowRepaintWithHugeMessage(benchmark::State& aState)
{
    TChatRoomListModel model;
    std::deque<TChatRoomRow> rows(1);
    rows[0].RoomId = QStringLiteral("RM$T100120261214");
    rows[0].Title = QStringLiteral("김민수, 이영희, 박지성");
    rows[0].TextBottom = HugeMessage();
    rows[0].TextRight = QStringLiteral("12:00");
    model.setRows(std::move(rows));
    TTalkListItemAppearance appearance;
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, kRowWidth, TTalkListItemAppearance::kRowHeight);
    option.font = QApplication::font();
    QImage row = RowImage();
    for (auto _ : aState) {
        QPainter painter(&row);
        appearance.paint(&painter, option, model.index(0));
    }
    aState.counters["message_MiB"] = double(kHugeMessageChars) / (1024 * 1024);
}
BENCHMARK(BM_RoomRowRepaintWithHugeMessage)->Unit(benchmark::kMillisecond)->MinTime(0.5);

void BM_BareRowRepaint(benchmark::State& aState)
{
    const QString message = HugeMessage();
    const QString title = QStringLiteral("김민수, 이영희, 박지성");
    const int textWidth = TTalkListItemAppearance::TextWidth(kRowWidth);
    QImage row = RowImage();
    for (auto _ : aState) {
        QPainter painter(&row);
        painter.setFont(QApplication::font());
        const QFontMetrics metrics = painter.fontMetrics();
        painter.drawText(QRect(74, 6, textWidth, 18), Qt::AlignLeft | Qt::AlignVCenter,
            metrics.elidedText(title, Qt::ElideRight, textWidth));
        painter.drawText(QRect(74, 28, textWidth, 30), Qt::AlignLeft | Qt::AlignTop,
            metrics.elidedText(message.left(kVisibleChars).simplified(), Qt::ElideRight, textWidth));
    }
}
BENCHMARK(BM_BareRowRepaint)->Unit(benchmark::kMillisecond)->MinTime(0.5);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return benchmain::RunBenchmarks<QApplication>(argc, argv);
}
