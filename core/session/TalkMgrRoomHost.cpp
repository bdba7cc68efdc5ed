// The session as the room manager sees it.
#include "core/session/TalkMgrRoomHost.h"
#include "core/session/TalkMgr.h"

#include "foundation/base/Logger.h"

TDbMgr& TTalkMgrRoomHost::DBMgr()
{
    return *FTalkMgr.FDBMgr;
}

TTalkClientSetting& TTalkMgrRoomHost::ClientSetting()
{
    return *FTalkMgr.FClientSetting;
}

TBuddyMgr& TTalkMgrRoomHost::BuddyMgr()
{
    return *FTalkMgr.FBuddyMgr;
}

TClientMsgPubAgent& TTalkMgrRoomHost::MsgPubAgent()
{
    return *FTalkMgr.FMsgPubAgent;
}

TClientHttpDownloadAgent& TTalkMgrRoomHost::DownloadAgent()
{
    return *FTalkMgr.FDownloadAgent;
}

TMsgNotiMgr* TTalkMgrRoomHost::MsgNotiMgr()
{
    return FTalkMgr.FMsgNotiMgr.get();
}

bool TTalkMgrRoomHost::IsMsgSynced() const
{
    return FTalkMgr.IsMsgSynced();
}

QString TTalkMgrRoomHost::AppSettingPath() const
{
    return FTalkMgr.FAppSettingPath;
}

QString TTalkMgrRoomHost::EmoticonStorePath() const
{
    return FTalkMgr.FDefaultEmoticonStorePath;
}

int TTalkMgrRoomHost::RestPort() const
{
    return FTalkMgr.FEndpoints.RestPort;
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
    return FTalkMgr.FKeyPairMaker;
}

void TTalkMgrRoomHost::openGWWebPage(const QString&, const QString&, const QString&, bool)
{
    // The groupware pages belong to the organisation chart manager; their
    // URLs carry credentials and stay out of the log.
    AddLog(lolWarn, QStringLiteral("TTalkMgr.openGWWebPage / no organisation chart manager"));
}
