#pragma once
// A signed-in account whose store already holds a history: the stand-in
// server on loopback, one device sign-in through the session, then messages
// spread over rooms written into the account's store file through the store
// (with a small page cache), ten thousand per transaction. With room rows, every room also
// has its row, as the room list reads it.
#include "bench/common/BenchMain.h"
#include "core/session/TalkMgr.h"
#include "core/store/DbMgr.h"
#include "foundation/base/TalkTypes.h"
#include "tests/core/session/SessionTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QDateTime>
#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

namespace benchsession {

// A line of /proc/self/status, in MiB.
inline double StatusMiB(const char* aKey)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(aKey, 0) == 0)
            return std::stod(line.substr(std::strlen(aKey))) / 1024.0;
    return 0;
}

// The peak resident memory of one piece of work, as its rise over the
// residency it starts from: the setup before it (a sign-in, a history written
// into the store) leaves its own high-water mark, which the kernel sets back
// to the current residency on "5" in clear_refs. Freed heap goes back to the
// system first, so that neither side reuses pages the setup left resident.
class TPeakRise {
public:
    TPeakRise()
    {
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        FBaseline = StatusMiB("VmRSS:");
    }
    double MiB() const { return StatusMiB("VmHWM:") - FBaseline; }
    static double Largest(double aSoFar, const TPeakRise& aRun) { return std::max(aSoFar, aRun.MiB()); }

private:
    double FBaseline = 0;
};

struct TStoredSessionEnv {
    TStoredSessionEnv(int aMessages, int aRooms, bool aWithRoomRows)
    {
        using namespace sessiontest;
        AddUsers(server);
        {
            TTalkMgr session(EndpointsOf(server));
            session.doLoginProcessInit(kMe);
            session.doLoginProcess(
                QString::fromStdString(server.authCode(kMe)), kPassword, kDeviceUUID, 0, 0);
            testsupport::waitUntil([&] { return session.IsMsgSynced(); }, std::chrono::seconds(30));
            accountFolder = session.AppSettingPath();
        }
        FillStore(aMessages, aRooms, aWithRoomRows);
    }

    static QString RoomOf(int aIndex) { return QStringLiteral("T%1#user%1@b.com").arg(1000 + aIndex); }

    void FillStore(int aMessages, int aRooms, bool aWithRoomRows)
    {
        constexpr int kPerTransaction = 10000;
        TDbMgr store(accountFolder, sessiontest::kMyTalkId, QString(), false, sessiontest::kMe);
        sqlite3_exec(store.SQLConn(), "PRAGMA cache_size=2000", nullptr, nullptr, nullptr);
        nlohmann::ordered_json msg = sessiontest::PeerMessage(
            "", "U2FsdGVkX1+vupppZksvRf5pq5g5XjFRlipRkwB0K1Y96Qsv2Lm+31cmzaAccAbnQ.");
        int written = 0;
        while (written < aMessages) {
            store.InOneTransaction([&] {
                for (int i = 0; i < kPerTransaction && written < aMessages; ++i, ++written) {
                    msg["id"] = "IDSTORED" + std::to_string(written);
                    msg["from"] = RoomOf(written % aRooms).toStdString();
                    msg["date"] = "2026-01-01 12:00:00.000 00000";
                    if (!store.insertTalkMsg(RoomOf(written % aRooms), msg, msSendOK))
                        return false;
                }
                return true;
            });
        }
        if (!aWithRoomRows)
            return;
        const QDateTime recent = QDateTime::currentDateTime();
        for (int room = 0; room < aRooms; ++room)
            store.updateRoomInfo(RoomOf(room), RoomOf(room), QStringLiteral("사용자%1").arg(room),
                RoomOf(room), QString(), recent, false);
    }

    testsupport::TempHome home;
    testsupport::StandInServer server { { { "authWindowSec", 86400 } } };
    QString accountFolder;
};

// The benchmarks of the program under an offscreen GUI application (the
// session draws contact pictures); aEnv, made by the first benchmark that
// needs it, is freed before the application ends.
template <class TEnv> int RunBenchmarks(int argc, char** argv, TEnv*& aEnv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return benchmain::RunBenchmarksWithEnv<QGuiApplication>(argc, argv, aEnv);
}

} // namespace benchsession
