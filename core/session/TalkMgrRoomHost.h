#pragma once
// The session as the room manager sees it (see ChatRoomMgrHost.h): the
// session's own parts, read at the time of each call.
#include "comm/files/HttploadAgent.h"
#include "comm/notilink/MsgNotiMgr.h"
#include "comm/publish/MsgPubAgent.h"
#include "core/buddy/BuddyMgr.h"
#include "core/macro/MacroMgr.h"
#include "core/room/ChatRoomMgr.h"
#include "core/session/TalkMgr.h"
#include "core/store/DbMgr.h"
#include "foundation/base/Logger.h"
#include "foundation/settings/TalkClientSetting.h"

// What the room manager reaches of the session. Made only when every part it
// hands out as a reference exists.
class TTalkMgr::TRoomHost : public IChatRoomMgrHost {
public:
    explicit TRoomHost(TTalkMgr& aTalkMgr)
        : FTalkMgr(aTalkMgr)
    {
    }

    TDbMgr& DBMgr() override { return *FTalkMgr.FDBMgr; }
    TTalkClientSetting& ClientSetting() override { return *FTalkMgr.FClientSetting; }
    TBuddyMgr& BuddyMgr() override { return *FTalkMgr.FBuddyMgr; }
    TClientMsgPubAgent& MsgPubAgent() override { return *FTalkMgr.FMsgPubAgent; }
    TClientHttpDownloadAgent& DownloadAgent() override { return *FTalkMgr.FDownloadAgent; }
    TMsgNotiMgr* MsgNotiMgr() override { return FTalkMgr.FMsgNotiMgr.get(); }
    bool IsMsgSynced() const override { return FTalkMgr.FIsMsgSynced; }
    QString AppSettingPath() const override { return FTalkMgr.FAppSettingPath; }
    QString EmoticonStorePath() const override { return FTalkMgr.FDefaultEmoticonStorePath; }
    int RestPort() const override { return FTalkMgr.FEndpoints.RestPort; }
    QString GetFileStorePath() override { return FTalkMgr.GetFileStorePath(); }
    QString getStoreUniqueFileName(const QString& aPreName, const QString& aExtName) override
    {
        return FTalkMgr.getStoreUniqueFileName(aPreName, aExtName);
    }
    QString Authenticator() override { return FTalkMgr.Authenticator(); }
    void openGWWebPage(const QString& aUrl, const QString&, const QString&, bool) override
    {
        // The groupware pages belong to the organisation chart manager.
        AddLog(lolWarn, QStringLiteral("TTalkMgr.openGWWebPage / no organisation chart manager : ") + aUrl);
    }

private:
    TTalkMgr& FTalkMgr;
};
