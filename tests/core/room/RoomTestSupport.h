#pragma once
// Fixture of the room tests: user T100 signed in to the stand-in server, the
// account's store on a real file, the buddy directory with two friends, the
// per-user settings, and the publish, upload and download agents working
// against the server. The owner of the rooms is a plain holder of these parts;
// what the session does with publish and transfer results is wired here the
// way the session does it.
#include "comm/files/ClientHttploadAgent.h"
#include "comm/publish/ClientMsgPubAgent.h"
#include "core/buddy/Buddy.h"
#include "core/buddy/BuddyMgr.h"
#include "core/indv/IndvSettings.h"
#include "core/room/ChatRoom.h"
#include "core/room/ServerClock.h"
#include "core/store/DbMgr.h"
#include "foundation/jsonspec/TalkJsonSpec.h"
#include "tests/comm/agent/CommTestSupport.h"
#include "tests/foundation/client/QtPrinters.h"
#include "tests/support/StandInServer.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace roomtest {

using Json = nlohmann::ordered_json;
using testsupport::StandInServer;

inline const QString kMe = QStringLiteral("T100#kim@b.com");
inline const QString kLee = QStringLiteral("T200#lee@b.com");
inline const QString kPark = QStringLiteral("T300#park@b.com");

// Pauses after failures end at once; an upload is waited for as long as a test allows.
class TNoPauseClock : public TAgentClock {
public:
    bool WaitFor(TAutoResetEvent& aEvent, uint32_t aTimeOutMs) override
    {
        if (aTimeOutMs == TAutoResetEvent::Infinite)
            return aEvent.WaitFor();
        const bool uploadWait
            = aTimeOutMs > TAgentWorkThread::kFailPauseMs + TAgentWorkThread::kFailPauseSpreadMs;
        return aEvent.WaitFor(uploadWait ? 20000 : 0);
    }
};

class TTestRoomOwner : public IChatRoomOwner {
public:
    TDbMgr* Db = nullptr;
    TTalkClientSetting* Setting = nullptr;
    TBuddyMgr* Buddies = nullptr;
    TClientMsgPubAgent* Pub = nullptr;
    TClientHttpDownloadAgent* Download = nullptr;
    QString StorePath;
    int RestPort = 0;
    QImage GroupPic { 54, 54, QImage::Format_ARGB32 };
    QImage SecretPic { 54, 54, QImage::Format_ARGB32 };
    std::map<QString, std::unique_ptr<TChatRoom>> Rooms;
    // What the room asked of the manager.
    std::vector<QString> Removed;
    std::vector<QString> ExitsUnanswered;
    std::vector<QString> PublishesUnanswered;
    std::vector<QString> NotiClosed;
    std::vector<QString> TitleChanged;
    std::map<QString, int> UnreadCnt;
    int Modified = 0;
    TServerClock Clock;

    TDbMgr& DBMgr() override { return *Db; }
    TTalkClientSetting& ClientSetting() override { return *Setting; }
    TBuddyMgr& BuddyMgr() override { return *Buddies; }
    TClientMsgPubAgent& MsgPubAgent() override { return *Pub; }
    TClientHttpDownloadAgent& DownloadAgent() override { return *Download; }
    QString GetFileStorePath() override { return StorePath; }
    QString getStoreUniqueFileName(const QString& aPreName, const QString& aExtName) override
    {
        return StorePath + aPreName + QStringLiteral("1.") + aExtName;
    }
    QString Authenticator() override { return Setting->Authenticator(); }
    QString TalkRestUrl(const QString& aPath) override
    {
        return QStringLiteral("http://%1:%2%3").arg(StandInServer::host()).arg(RestPort).arg(aPath);
    }
    TServerClock& ServerClock() override { return Clock; }
    void ChatRoomModified(TChatRoom&) override { ++Modified; }
    void MsgUnreadCntChanged(const QString& aRoomId, int aMsgCnt) override { UnreadCnt[aRoomId] = aMsgCnt; }
    void ChatRoomTitleChanged(TChatRoom& aChatRoom) override { TitleChanged.push_back(aChatRoom.RoomId()); }
    void RemoveChatRoom(const QString& aRoomId) override { Removed.push_back(aRoomId); }
    void ExitUnanswered(const QString& aRoomId) override { ExitsUnanswered.push_back(aRoomId); }
    void PublishUnanswered(const QString&, const QString& aMsgId) override
    {
        PublishesUnanswered.push_back(aMsgId);
    }
    TChatRoom* getChatRoom(const QString& aRoomId) override
    {
        const auto it = Rooms.find(aRoomId);
        return it == Rooms.end() ? nullptr : it->second.get();
    }
    TChatRoom* getChatRoomByMembers(const QString& aTalkUserIds, bool aOnlyGroupRoom) override
    {
        QStringList wanted = aTalkUserIds.split(u';', Qt::SkipEmptyParts);
        wanted.sort();
        for (auto& [id, room] : Rooms) {
            QStringList members = room->TalkUserIdList().split(u';', Qt::SkipEmptyParts);
            members.sort();
            if (members == wanted && (!aOnlyGroupRoom || room->GetChatRoomType() == rtGroup))
                return room.get();
        }
        return nullptr;
    }
    TChatRoom* showChatRoomForm(const QString& aRoomId, const TSimpleUserList& aUsers, bool) override
    {
        if (TChatRoom* room = getChatRoom(aRoomId))
            return room;
        QStringList ids;
        for (const TSimpleUser& user : aUsers)
            ids << user.TalkId + u'#' + user.UserId;
        return &AddRoom(QStringLiteral("RM$T100%1").arg(Rooms.size()), ids);
    }
    std::vector<TChatRoom*> getChatRoomList(const TChatRoom* aExclude) override
    {
        std::vector<TChatRoom*> list;
        for (auto& [id, room] : Rooms)
            if (room.get() != aExclude)
                list.push_back(room.get());
        std::stable_sort(list.begin(), list.end(),
            [](const TChatRoom* a, const TChatRoom* b) { return a->RecentDate() < b->RecentDate(); });
        return list;
    }
    void ForwardMessageToUsers(const QString&, const QStringList&) override { }
    void ForwardMessageToRooms(const QString&, const QStringList&) override { }
    void closeMsgNoti(const QString& aRoomId) override { NotiClosed.push_back(aRoomId); }
    void openGWWebPage(const QString&, const QString&, const QString&, bool) override { }
    const QImage& GroupPicture() override { return GroupPic; }
    const QImage& SecretRoomPicture() override { return SecretPic; }

    // A room of these talk-user ids and the user, set up as the manager does it.
    TChatRoom& AddRoom(const QString& aRoomId, const QStringList& aMembers)
    {
        auto room = std::make_unique<TChatRoom>(*this);
        room->setRoomId(aRoomId, Db->getUnreadMsgDate(aRoomId));
        for (const QString& member : QStringList(kMe) + aMembers) {
            const TSimpleUser user(member, QString());
            const TBuddy* buddy = Buddies->getBuddy(user.TalkId);
            room->addTalkUser(
                TChatRoom::makeTalkUser(user.TalkId, user.UserId, buddy ? buddy->getUserName() : user.UserId),
                Db->getOtherMsgReadDate(aRoomId, member));
        }
        return *(Rooms[aRoomId] = std::move(room));
    }
};

class RoomTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TBuddyMgr::loadAdminProfile(); }
    static void TearDownTestSuite() { TBuddyMgr::FreeAdminProfile(); }

    RoomTest()
        : user(server, "kim@b.com", "T100")
        , pub(StandInServer::host(), server.httpPort(), "/talkex/publishmsg")
    {
        server.addUser("lee@b.com", "T200");
        server.addUser("park@b.com", "T300");
        user.setting->setTalkHost(StandInServer::host());
        QDir().mkpath(AccountFolder());
        QDir().mkpath(DownloadFolder());
        db = std::make_unique<TDbMgr>(AccountFolder(), "T100", "UUID", false, "kim@b.com");
        buddies = std::make_unique<TBuddyMgr>(*db, *user.setting, "T100", false);
        AddFriend("T200", "이순신", "lee@b.com");
        AddFriend("T300", "박지성", "park@b.com");
        TIndvSettings::Init(*db, *user.setting, server.httpPort());

        owner.Db = db.get();
        owner.Setting = user.setting.get();
        owner.Buddies = buddies.get();
        owner.Pub = &pub;
        owner.Download = &download;
        owner.StorePath = DownloadFolder();
        owner.RestPort = server.httpPort();
        WireAgents();
    }

    // Each agent calls another from its worker: all stop before any is freed.
    ~RoomTest() override
    {
        upload.SetActive(false);
        download.SetActive(false);
        pub.SetActive(false);
        owner.Rooms.clear();
        TIndvSettings::Deinit();
    }

    QString AccountFolder() const { return work.filePath("account/"); }
    QString DownloadFolder() const { return work.filePath("downloads/"); }

    void AddFriend(const QString& aTalkId, const char* aName, const char* aUserId)
    {
        const Json profile = { { "pver", 1 }, { "pname", aName }, { "userid", aUserId } };
        buddies->parseProfile(aTalkId, fstFriend, &profile, dsOnline, usOnLine);
    }

    // What the session does with publish and transfer results.
    void WireAgents()
    {
        upload.setOnUploadThreadStatus([this](std::unique_ptr<THttpFileStatusMsgObj> aMsg) {
            pub.FileUploadThreadNotify(std::move(aMsg));
        });
        upload.setOnProgress([this](TClientHttploadAgent&, std::unique_ptr<THttpFileStatusMsgObj> aMsg) {
            if (TChatRoom* room = owner.getChatRoom(aMsg->RoomID))
                room->fileUploadStatusChange(std::move(aMsg));
        });
        download.setOnProgress([this](TClientHttploadAgent&, std::unique_ptr<THttpFileStatusMsgObj> aMsg) {
            if (TChatRoom* room = owner.getChatRoom(aMsg->RoomID))
                room->fileDownloadStatusChange(std::move(aMsg));
        });
        upload.SetActive(true);
        download.SetActive(true);

        pub.RestClient().BindToSetting(*user.setting);
        pub.setTalkID(user.account.talkId);
        pub.setUserID(user.account.userId);
        pub.setStID(user.account.stid);
        pub.setSessKey(user.account.sessKey);
        pub.setAuthenticator(user.setting->Authenticator());
        pub.setFileAccessAuthReqHost(StandInServer::host());
        pub.setClock(std::make_shared<TNoPauseClock>());
        pub.setOnFileUploadCallBack(
            [this](const QString& aMsgID, const QString& aTalkID, const QString& aRoomID,
                const QString& aFilePath, const QString& aSTID, const QString& aAuth, const QString& aSessKey,
                const QString& aReqAuthUrl, const QString& aSecretKey, int aFileType) {
                upload.PostFile(aMsgID, aTalkID, aRoomID, aFilePath, aSTID, aAuth, aSessKey, aReqAuthUrl,
                    aSecretKey, aFileType);
            });
        // Publishing thread.
        pub.setOnMsgPublishingUpdate([this](const Json& aMsg) {
            if (aMsg.value("scmd", "") != "wr")
                return;
            const QString id = QString::fromStdString(aMsg.value("id", ""));
            const int state = StoredState(id);
            {
                const std::lock_guard lock(answeredLock);
                stateWhenAnswered[id] = state;
            }
            db->updateTalkMsg(getRoomIdByJsonMsg(aMsg, kMe), id, msSendOK);
        });
        pub.setOnWorkComplete([this](const TAgtReqStatus& aStatus, bool) {
            const auto& status = dynamic_cast<const TMsgPubAgtStatus&>(aStatus);
            TChatRoom* room = owner.getChatRoom(status.RoomID);
            const bool failed = !status.getWorkResult() && (status.SCMD == u"wr" || status.SCMD == u"iv");
            if (failed)
                db->updateTalkMsg(status.RoomID, status.MsgID, msSendFail);
            if (!room)
                return;
            if (status.SCMD == u"wr" || failed)
                room->msgWRPubComplete(status);
            else if (status.getWorkResult() && status.SCMD == u"iv")
                room->msgIVPubComplete(status);
            else if (status.getWorkResult() && status.SCMD == u"rd")
                room->fixMsgReadLastDate(TPelkoDateUtil::FullStrToDateTime(status.Body));
        });
        pub.SetActive(true);
        pub.SetConnectedSignal();
    }

    // Follows the room's publish completions.
    void Watch(TChatRoom& aRoom)
    {
        aRoom.OnMsgPubCompleteEvent
            = [this](const QString& aMsgId, const QDateTime& aDate, EMsgStatus aStatus) {
                  completed[aMsgId] = aStatus;
                  completedDate[aMsgId] = aDate;
              };
    }
    // The outcome reported for the message, once it came.
    std::optional<EMsgStatus> WaitCompleted(const QString& aMsgId)
    {
        testsupport::waitUntil([&] { return completed.count(aMsgId) > 0; }, std::chrono::seconds(30));
        const auto it = completed.find(aMsgId);
        return it == completed.end() ? std::nullopt : std::optional<EMsgStatus>(it->second);
    }

    // The stored state of the message as the server's answer to its last
    // publish came, before the answer was stored: what the message was while
    // it went. -1 when no answer came.
    int StateWhenAnswered(const QString& aMsgId)
    {
        const std::lock_guard lock(answeredLock);
        const auto it = stateWhenAnswered.find(aMsgId);
        return it == stateWhenAnswered.end() ? -1 : it->second;
    }

    // The stored state of a message; -1 when it is not stored.
    int StoredState(const QString& aMsgId)
    {
        TLockGuard lock(db->SqlLock());
        TDbQuery query(db->SQLConn(), "select tm_msgstate from talkmsg where tm_msgid = :id");
        query.BindText(":id", aMsgId);
        return query.Next() ? int(query.Int(0)) : -1;
    }

    // The copy of the message in T200's table of the server, or null.
    Json ServerMsg(const QString& aMsgId) const
    {
        const Json table = server.call("/table/get", { { "talkid", "T200" }, { "tbl", "im" } });
        for (const Json& m : table["messages"])
            if (m.value("id", "") == aMsgId.toStdString())
                return m;
        return nullptr;
    }

    // A message of a peer as the sync stores it.
    Json PeerMsg(const QString& aId, const QString& aFrom, const QString& aTo, const QDateTime& aDate,
        const char* aType = "TEXT", const QString& aBody = QStringLiteral("hello"))
    {
        return { { "id", aId.toStdString() }, { "from", aFrom.toStdString() }, { "to", aTo.toStdString() },
            { "scmd", "wr" }, { "type", aType }, { "body", aBody.toStdString() }, { "rcnt", 2 },
            { "date", TPelkoDateUtil::FullDatetimeToStr(aDate).toStdString() } };
    }

    // The log position after the last entry so far.
    long LogEnd() const
    {
        const Json log = server.log();
        return log.empty() ? 0 : log.back()["n"].get<long>() + 1;
    }

    static QString IdOf(const Json& aMsg) { return QString::fromStdString(aMsg.value("id", "")); }

    StandInServer server;
    commtest::SignedInUser user;
    QTemporaryDir work;
    std::unique_ptr<TDbMgr> db;
    std::unique_ptr<TBuddyMgr> buddies;
    TTestRoomOwner owner;
    std::map<QString, EMsgStatus> completed;
    std::map<QString, QDateTime> completedDate;
    std::mutex answeredLock;
    std::map<QString, int> stateWhenAnswered; // written on the publishing thread
    TClientHttpUploadAgent upload;
    TClientHttpDownloadAgent download;
    TClientMsgPubAgent pub;
};

} // namespace roomtest
