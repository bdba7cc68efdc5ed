// The session as the room manager sees it.
#include "core/session/TalkMgrRoomHost.h"
#include "core/session/TalkMgr.h"

#include "foundation/base/Logger.h"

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

void TTalkMgrRoomHost::openGWWebPage(const QString&, const QString&, const QString&, bool)
{
    // The groupware pages belong to the organisation chart manager; their
    // URLs carry credentials and stay out of the log.
    AddLog(lolWarn, QStringLiteral("TTalkMgr.openGWWebPage / no organisation chart manager"));
}
