// The session as the room manager sees it (see ChatRoomMgrHost.h): the
// session's own parts, read at the time of each call, and the making of the
// room manager on it. Part of the session; nothing else includes it.
#include "core/session/TalkMgr.h"

#include "comm/sync/ClientMsgSyncAgent.h"
#include "core/orgchart/OrgChartMgr.h"
#include "core/room/ChatRoomMgr.h"
#include "core/room/ChatRoomMgrHost.h"
#include "foundation/base/Logger.h"
#include "foundation/base/QuenzaError.h"

namespace {

// What the room manager reaches of the session, through the session's public
// getters. Made at each activation, when every part it hands out as a
// reference exists, with the key-pair maker the session holds then.
class TTalkMgrRoomHost : public IChatRoomMgrHost {
public:
    TTalkMgrRoomHost(TTalkMgr& aTalkMgr, TKeyPairMaker aKeyPairMaker)
        : FTalkMgr(aTalkMgr)
        , FKeyPairMaker(std::move(aKeyPairMaker))
    {
    }

    TDbMgr& DBMgr() override;
    TTalkClientSetting& ClientSetting() override;
    TBuddyMgr& BuddyMgr() override;
    TClientMsgPubAgent& MsgPubAgent() override;
    TClientHttpDownloadAgent& DownloadAgent() override;
    TMsgNotiMgr* MsgNotiMgr() override;
    bool IsMsgSynced() const override;
    void RequestPrivateSync() override;
    quint64 PrivateSyncRunsStarted() const override;
    QString AppSettingPath() const override;
    QString EmoticonStorePath() const override;
    int RestPort() const override;
    QString GetFileStorePath() override;
    QString getStoreUniqueFileName(const QString& aPreName, const QString& aExtName) override;
    QString Authenticator() override;
    TKeyPairMaker KeyPairMaker() const override;
    void openGWWebPage(
        const QString& aUrl, const QString& aParam, const QString& aTmpFileName, bool aReqDir) override;

private:
    TTalkMgr& FTalkMgr;
    const TKeyPairMaker FKeyPairMaker;
};

TDbMgr& TTalkMgrRoomHost::DBMgr()
{
    return *FTalkMgr.DBMgr();
}

TTalkClientSetting& TTalkMgrRoomHost::ClientSetting()
{
    return *FTalkMgr.ClientSetting();
}

TBuddyMgr& TTalkMgrRoomHost::BuddyMgr()
{
    return *FTalkMgr.BuddyMgr();
}

TClientMsgPubAgent& TTalkMgrRoomHost::MsgPubAgent()
{
    return *FTalkMgr.MsgPubAgent();
}

TClientHttpDownloadAgent& TTalkMgrRoomHost::DownloadAgent()
{
    return *FTalkMgr.DownloadAgent();
}

TMsgNotiMgr* TTalkMgrRoomHost::MsgNotiMgr()
{
    return FTalkMgr.MsgNotiMgr();
}

bool TTalkMgrRoomHost::IsMsgSynced() const
{
    return FTalkMgr.IsMsgSynced();
}

void TTalkMgrRoomHost::RequestPrivateSync()
{
    FTalkMgr.RequestPrivateSync();
}

quint64 TTalkMgrRoomHost::PrivateSyncRunsStarted() const
{
    const TClientMsgSyncAgent* agent = FTalkMgr.MsgSyncAgent();
    return agent ? agent->getIMRunsStarted() : 0;
}

QString TTalkMgrRoomHost::AppSettingPath() const
{
    return FTalkMgr.AppSettingPath();
}

QString TTalkMgrRoomHost::EmoticonStorePath() const
{
    return FTalkMgr.DefaultEmoticonStorePath();
}

int TTalkMgrRoomHost::RestPort() const
{
    return FTalkMgr.Endpoints().RestPort;
}

QString TTalkMgrRoomHost::GetFileStorePath()
{
    return FTalkMgr.GetFileStorePath();
}

QString TTalkMgrRoomHost::getStoreUniqueFileName(const QString& aPreName, const QString& aExtName)
{
    return FTalkMgr.getStoreUniqueFileName(aPreName, aExtName);
}

QString TTalkMgrRoomHost::Authenticator()
{
    return FTalkMgr.Authenticator();
}

TTalkMgrRoomHost::TKeyPairMaker TTalkMgrRoomHost::KeyPairMaker() const
{
    return FKeyPairMaker;
}

void TTalkMgrRoomHost::openGWWebPage(
    const QString& aUrl, const QString& aParam, const QString& aTmpFileName, bool aReqDir)
{
    // The chart manager is made after the room manager: it is looked up at the click.
    if (TOrgChartMgr* charts = FTalkMgr.OrgChartMgr()) {
        charts->openGWWebPage(aUrl, aParam, aTmpFileName, aReqDir, QStringLiteral("get"));
        return;
    }
    // Groupware URLs carry credentials and stay out of the log.
    AddLog(lolWarn, QStringLiteral("TTalkMgr.openGWWebPage / no organisation chart manager"));
}

} // namespace

void TTalkMgr::CreateChatRoomMgr()
{
    if (!FDBMgr || !FBuddyMgr || !FMsgPubAgent || !FDownloadAgent)
        throw EQuenzaError(QStringLiteral("the store, the buddy directory or an agent is missing"));
    FRoomHost = std::make_unique<TTalkMgrRoomHost>(*this, FKeyPairMaker);
    FChatRoomMgr = std::make_unique<TChatRoomMgr>(*FRoomHost);
}
