// A room of 10,000 members set up as the room manager sets one up from the
// store or from a synced invitation: the user, then each member in turn,
// then the joined member lists read once for the store. Once with no window
// on the room, once with a chat window bound to it, whose title follows each
// arrival. Each iteration is one stall of the main thread. Beside it, in the
// same run, the members put into a bare std::map and joined once.
#include "bench/common/BenchMain.h"
#include "core/buddy/BuddyMgr.h"
#include "core/room/ChatRoom.h"
#include "core/room/ChatRoomOwner.h"
#include "core/room/ServerClock.h"
#include "core/store/DbMgr.h"
#include "foundation/settings/TalkClientSetting.h"

#include <QDir>
#include <QGuiApplication>
#include <QStringList>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <stdexcept>

namespace {

constexpr int kMembers = 10000;
const QDateTime kReadDate(QDate(2026, 12, 14), QTime(9, 0));

// The parts of a session a room reaches while its members are set up.
class TBenchRoomOwner : public IChatRoomOwner {
public:
    // The order matters: the buddy manager is built on references to the store and the settings,
    // so both must exist first. All of them work in the temporary folder.
    TBenchRoomOwner()
    {
        // QTemporaryDir gives its path without a trailing separator, so one is added before the
        // path is handed on as a folder.
        const QString folder = FFolder.path() + u'/';
        FSetting = std::make_unique<TTalkClientSetting>(folder, QStringLiteral("00:11:22:33:44:55"));
        FDb = std::make_unique<TDbMgr>(
            folder, QStringLiteral("T1"), QStringLiteral("UUID"), false, QStringLiteral("me@b.com"));
        FBuddies = std::make_unique<TBuddyMgr>(*FDb, *FSetting, QStringLiteral("T1"), false);
    }

    TDbMgr& DBMgr() override { return *FDb; }
    TTalkClientSetting& ClientSetting() override { return *FSetting; }
    TBuddyMgr& BuddyMgr() override { return *FBuddies; }
    // Throwing makes a room setup that starts to publish or download fail loudly instead of adding
    // unrelated work to the timing.
    TClientMsgPubAgent& MsgPubAgent() override { throw std::logic_error("no publishing here"); }
    TClientHttpDownloadAgent& DownloadAgent() override { throw std::logic_error("no downloads here"); }
    QString GetFileStorePath() override { return FFolder.path() + u'/'; }
    QString getStoreUniqueFileName(const QString& aPreName, const QString& aExtName) override
    {
        return FFolder.path() + u'/' + aPreName + u'.' + aExtName;
    }
    QString Authenticator() override { return {}; }
    QString TalkRestUrl(const QString& aPath) override { return aPath; }
    TServerClock& ServerClock() override { return FServerClock; }
    // The notifications from here on do nothing, so the figures leave out what a real owner would
    // do in response to a room's changes.
    void ChatRoomModified(TChatRoom&) override { }
    void MsgUnreadCntChanged(const QString&, int) override { }
    void ChatRoomTitleChanged(TChatRoom&) override { }
    void RemoveChatRoom(const QString&) override { }
    void ExitUnanswered(const QString&) override { }
    void PublishUnanswered(const QString&, const QString&) override { }
    TChatRoom* getChatRoom(const QString&) override { return nullptr; }
    TChatRoom* getChatRoomByMembers(const QString&, bool) override { return nullptr; }
    TChatRoom* showChatRoomForm(const QString&, const TSimpleUserList&, bool) override { return nullptr; }
    std::vector<TChatRoom*> getChatRoomList(const TChatRoom*) override { return {}; }
    void ForwardMessageToUsers(const QString&, const QStringList&) override { }
    void ForwardMessageToRooms(const QString&, const QStringList&) override { }
    void closeMsgNoti(const QString&) override { }
    void openGWWebPage(const QString&, const QString&, const QString&, bool) override { }
    const QImage& GroupPicture() override { return FPicture; }
    const QImage& SecretRoomPicture() override { return FPicture; }

private:
    // Members are destroyed in reverse order, so the folder has to stay first: it is removed only
    // after the buddy manager, the store and the settings are gone.
    QTemporaryDir FFolder;
    std::unique_ptr<TTalkClientSetting> FSetting;
    std::unique_ptr<TDbMgr> FDb;
    std::unique_ptr<TBuddyMgr> FBuddies;
    TServerClock FServerClock;
    QImage FPicture { 54, 54, QImage::Format_ARGB32 };
};

TBenchRoomOwner* gOwner = nullptr; // made before the first benchmark

// Adding 100000 keeps each id at six digits for the indexes used here: 0 gives T100000 and 9999
// gives T109999. String order therefore equals numeric order, and the members arrive already
// sorted by id.
QString MemberTalkId(int aIndex)
{
    return QStringLiteral("T%1").arg(100000 + aIndex);
}

// Times the complete setup of a room that is new in each iteration, so no member is already
// present when it is added. The room's destructor runs at the end of the loop body with the clock
// on, so its cost is part of the figure.
void SetUpRoom(benchmark::State& aState, bool aWindowBound)
{
    TBenchRoomOwner& owner = *gOwner;
    const TBuddy& me = *owner.BuddyMgr().Buddy();
    qsizetype stored = 0;
    for (auto _ : aState) {
        TChatRoom room(owner);
        room.setRoomId(QStringLiteral("RM$T120261214090000000"), kReadDate);
        QString caption;
        // Bound before the first addTalkUser, so that no arrival goes by without the handler. It
        // captures the room and the caption by reference and is valid only while both live.
        if (aWindowBound) // what a chat window does with each arrival
            room.OnTalkUserInOutEvent = [&](const QString&, bool) { room.getChatRoomTitle(caption); };
        room.addTalkUser(TChatRoom::makeTalkUser(me.TalkId(), me.UserId(), me.getUserName()), kReadDate);
        for (int i = 0; i < kMembers; ++i)
            room.addTalkUser(TChatRoom::makeTalkUser(MemberTalkId(i), QStringLiteral("user%1@b.com").arg(i),
                                 QStringLiteral("사용자%1").arg(i)),
                kReadDate);
        // Adding the two lengths forces both joined lists to be produced, and the sum goes to
        // DoNotOptimize after the loop so that the work has a visible use.
        stored = room.TalkUserIdList().size() + room.TalkUserIdNameList().size();
        aState.PauseTiming();
        // The caption is declared after the room and so is destroyed before it. Dropping the
        // handler here keeps the room's destructor from calling into a caption that no longer
        // exists.
        room.OnTalkUserInOutEvent = nullptr;
        aState.ResumeTiming();
    }
    benchmark::DoNotOptimize(stored);
    // Counts the members without the user, who is added separately, so one iteration makes 10,001
    // addTalkUser calls.
    aState.counters["members"] = kMembers;
}

void BM_RoomOfTenThousandMembers(benchmark::State& aState)
{
    SetUpRoom(aState, false);
}
BENCHMARK(BM_RoomOfTenThousandMembers)->Unit(benchmark::kMillisecond)->MinTime(0.5);

void BM_RoomOfTenThousandMembersInAnOpenWindow(benchmark::State& aState)
{
    SetUpRoom(aState, true);
}
BENCHMARK(BM_RoomOfTenThousandMembersInAnOpenWindow)->Unit(benchmark::kMillisecond)->MinTime(0.5);

// The baseline does the same storing and joining without a room: no user entry, no dates and no
// events, just 10,000 map entries and two joined strings.
void BM_BareMemberMap(benchmark::State& aState)
{
    qsizetype stored = 0;
    for (auto _ : aState) {
        std::map<QString, std::pair<QString, QString>> members;
        for (int i = 0; i < kMembers; ++i)
            members.emplace(MemberTalkId(i),
                std::make_pair(QStringLiteral("user%1@b.com").arg(i), QStringLiteral("사용자%1").arg(i)));
        QStringList ids, names;
        for (const auto& [talkId, member] : members) {
            ids << talkId + u'#' + member.first;
            names << member.second;
        }
        stored = ids.join(u';').size() + names.join(u';').size();
    }
    benchmark::DoNotOptimize(stored);
    aState.counters["members"] = kMembers;
}
BENCHMARK(BM_BareMemberMap)->Unit(benchmark::kMillisecond)->MinTime(0.5);

} // namespace

int main(int argc, char** argv)
{
    // Falls back to the offscreen platform only when the variable is unset or empty, so the caller
    // can still pick another one. It has to happen before the QGuiApplication is constructed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return benchmain::RunBenchmarksOnEnv<QGuiApplication, TBenchRoomOwner>(argc, argv, gOwner);
}
