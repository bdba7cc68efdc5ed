#pragma once
// What the room manager needs of the session that owns it. The session
// orchestrator implements it; every part it hands out outlives the manager,
// except the notification manager, which may be missing. Main thread only.
#include <QString>

#include <functional>
#include <memory>

class TBuddyMgr;
class TClientHttpDownloadAgent;
class TClientMsgPubAgent;
class TDbMgr;
class TMsgNotiMgr;
class TPelkoRSA;
class TTalkClientSetting;

class IChatRoomMgrHost {
public:
    // Makes the session's RSA key pair; runs on a worker thread.
    using TKeyPairMaker = std::function<std::unique_ptr<TPelkoRSA>()>;

    virtual ~IChatRoomMgrHost() = default;

    virtual TDbMgr& DBMgr() = 0;
    virtual TTalkClientSetting& ClientSetting() = 0;
    virtual TBuddyMgr& BuddyMgr() = 0;
    virtual TClientMsgPubAgent& MsgPubAgent() = 0;
    virtual TClientHttpDownloadAgent& DownloadAgent() = 0;
    // Null when it could not be made.
    virtual TMsgNotiMgr* MsgNotiMgr() = 0;
    // The first private-table sync of this activation has completed.
    virtual bool IsMsgSynced() const = 0;
    // Asks for a sync of the user's private table (what a request whose
    // answer never came may have left on the server comes back through it).
    virtual void RequestPrivateSync() = 0;
    // The runs of that sync started so far; the session tells the manager
    // each run's number when it ends (TChatRoomMgr::PrivateSyncEnded).
    virtual quint64 PrivateSyncRunsStarted() const = 0;

    virtual QString AppSettingPath() const = 0;
    virtual QString EmoticonStorePath() const = 0;
    // The port of the messaging server's REST paths on the talk host.
    virtual int RestPort() const = 0;
    virtual QString GetFileStorePath() = 0;
    virtual QString getStoreUniqueFileName(const QString& aPreName, const QString& aExtName) = 0;
    virtual QString Authenticator() = 0;
    // How the key pair is made; empty: a pair of the secret rooms' 512-bit size.
    virtual TKeyPairMaker KeyPairMaker() const { return {}; }
    virtual void openGWWebPage(
        const QString& aUrl, const QString& aParam, const QString& aTmpFileName, bool aReqDir)
        = 0;
};
