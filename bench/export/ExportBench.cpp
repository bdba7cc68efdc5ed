// Export of one 100,000-message room as an HTML page, against bare SQLite
// reading the same rows and writing the same bytes, in the same run. Besides
// rows per second, each benchmark reports its own peak resident memory (the
// high-water mark is reset as it starts) and how far that peak rose above the
// memory in use at its start.
#include "core/export/ExportLib.h"
#include "core/store/DbMgr.h"
#include "core/store/DbQuery.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sqlite3.h>
#include <string>

namespace {

constexpr int kMessages = 100000;
constexpr int kWriteChunk = 64 * 1024;

const QString kMyTalkId = QStringLiteral("0123");
const QString kMe = QStringLiteral("0123#kim@example.com");
const QString kRoomId = QStringLiteral("RM$0123$bench");

struct TBenchRoom {
    QTemporaryDir dir;
    std::unique_ptr<TDbMgr> store;
    QByteArray page; // the exported page, for the bare writer
};
TBenchRoom* gRoom = nullptr;

// One room of messages made by SQLite itself in one statement: three senders
// in turn, one message a second, bodies of Korean text with characters that
// need escaping.
void Generate(TBenchRoom& room)
{
    room.store = std::make_unique<TDbMgr>(room.dir.path() + '/', kMyTalkId, QString(), false, kMe);
    sqlite3* db = room.store->SQLConn();
    TLockGuard lock(room.store->SqlLock());
    const std::string sql = QStringLiteral(
        "INSERT INTO talkmsg (tm_msgid, tr_roomid, tm_jsonmsg, tm_msgstate, tm_date, tm_msgtype) "
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
        "SELECT 'ID' || i, '%2', json_object('mcmd', 'imsg', 'id', 'ID' || i, "
        "'from', CASE i % 3 WHEN 0 THEN '%3' WHEN 1 THEN '0456#lee@example.com' "
        "ELSE '0789#park@example.com' END, "
        "'fromn', CASE i % 3 WHEN 0 THEN '김철수' WHEN 1 THEN '이영희' ELSE '박소라' END, "
        "'type', 'TEXT', 'scmd', 'wr', 'body', CASE i % 4 "
        "WHEN 0 THEN '안녕하세요, 회의는 3층 회의실에서 합니다. 자료는 <공유 폴더>를 봐 주세요 :)' "
        "WHEN 1 THEN '네 확인했습니다. 보고서 초안은 내일 오전까지 올리겠습니다. ' || i "
        "WHEN 2 THEN '점심 같이 드실 분? 12시에 로비에서 만나요 & \"커피\"도 함께' "
        "ELSE 'The build is green again; release notes are in the wiki.' END), "
        "1, %4 + i / 86400.0, 'wr' FROM n")
                                .arg(kMessages - 1)
                                .arg(kRoomId, kMe)
                                .arg(DateTimeToDbReal(QDateTime(QDate(2024, 1, 1), QTime(0, 0))), 0, 'f', 6)
                                .toStdString();
    ExecSql(db, sql.c_str());
}

// A memory figure of the process in MiB: "VmRSS" (now) or "VmHWM" (the
// peak since the last reset).
double StatusMiB(const std::string& aField)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(aField + ':', 0) == 0)
            return std::stod(line.substr(aField.size() + 1)) / 1024.0;
    return 0;
}

// Makes the peak start again from the memory in use now.
void ResetPeakRss()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Runs one benchmark body per iteration and reports rows/s, bytes/s and memory.
template <typename Body> void Measure(benchmark::State& state, Body body)
{
    ResetPeakRss();
    const double atStart = StatusMiB("VmRSS");
    for (auto _ : state)
        body(state);
    const double peak = StatusMiB("VmHWM");
    state.SetItemsProcessed(state.iterations() * kMessages);
    state.SetBytesProcessed(state.iterations() * gRoom->page.size());
    state.counters["peak_rss_MiB"] = peak;
    state.counters["peak_rise_MiB"] = peak - atStart;
}

QString TargetPath()
{
    return gRoom->dir.filePath(QStringLiteral("room.html"));
}

bool ExportRoom()
{
    const TExportRoomJob job { gRoom->store.get(), TargetPath(), kMe, kRoomId,
        QStringLiteral("김철수;이영희;박소라"), QString(), QString() };
    struct : IExportMsg {
        void UpdateMainProgress(int) override { }
        void InitSubProgress(const QString&) override { }
        void UpdateSubProgress(int) override { }
        void WorkSuccess() override { succeeded = true; }
        void WorkFailure() override { }
        void RoomNotExported(const QString&) override { }
        bool succeeded = false;
    } progress;
    TExportEvtObj evtObj;
    evtObj.ExportIntf = &progress;
    ExportOneRoom(evtObj, job);
    return progress.succeeded;
}

void BM_ExportRoom(benchmark::State& state)
{
    Measure(state, [](benchmark::State& s) {
        if (!ExportRoom())
            s.SkipWithError("export failed");
    });
}

// The same rows read by a bare connection and the same page bytes written
// in pieces to the same file: the floor for the export.
void BM_BareReadAndWrite(benchmark::State& state)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(gRoom->dir.filePath(QStringLiteral("QuenzaV2.db3")).toUtf8().constData(), &db,
        SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db,
        "SELECT tm_jsonmsg, tm_date FROM talkmsg WHERE tr_roomid = ? AND tm_msgtype = 'wr' ORDER BY tm_date",
        -1, &stmt, nullptr);
    const std::string roomId = kRoomId.toStdString();
    const std::string target = TargetPath().toStdString();
    Measure(state, [&](benchmark::State& s) {
        sqlite3_bind_text(stmt, 1, roomId.c_str(), int(roomId.size()), SQLITE_STATIC);
        int rows = 0;
        std::size_t textBytes = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            textBytes += std::size_t(sqlite3_column_bytes(stmt, 0));
            benchmark::DoNotOptimize(sqlite3_column_double(stmt, 1));
            ++rows;
        }
        sqlite3_reset(stmt);
        benchmark::DoNotOptimize(textBytes);
        std::FILE* out = std::fopen(target.c_str(), "wb");
        const QByteArray& page = gRoom->page;
        for (qsizetype at = 0; out && at < page.size(); at += kWriteChunk)
            std::fwrite(page.constData() + at, 1,
                std::size_t(std::min<qsizetype>(kWriteChunk, page.size() - at)), out);
        if (!out || std::fclose(out) != 0 || rows != kMessages)
            s.SkipWithError("bare read or write failed");
    });
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

BENCHMARK(BM_BareReadAndWrite)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ExportRoom)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    TBenchRoom room;
    Generate(room);
    gRoom = &room;
    // The page the bare writer writes: the export's own output.
    if (!ExportRoom()) {
        std::fprintf(stderr, "the first export failed\n");
        return 1;
    }
    QFile page(TargetPath());
    if (!page.open(QIODevice::ReadOnly))
        return 1;
    room.page = page.readAll();
    std::printf("%d messages, page of %.1f MiB\n", kMessages, double(room.page.size()) / (1024.0 * 1024.0));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gRoom = nullptr;
    return 0;
}
