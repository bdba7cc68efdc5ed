#pragma once
// The session as the room manager sees it (see ChatRoomMgrHost.h): the
// session's own parts, read at the time of each call. Included where the
// session frees its room and macro managers.
#include "core/macro/MacroMgr.h"
#include "core/room/ChatRoomMgr.h"
#include "core/session/TalkMgr.h"
#include "foundation/base/Logger.h"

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
    bool IsMsgSynced() const override { return FTalkMgr.IsMsgSynced(); }
    QString AppSettingPath() const override { return FTalkMgr.FAppSettingPath; }
    QString EmoticonStorePath() const override { return FTalkMgr.FDefaultEmoticonStorePath; }
    int RestPort() const override { return FTalkMgr.FEndpoints.RestPort; }
    QString GetFileStorePath() override { return FTalkMgr.GetFileStorePath(); }
    QString getStoreUniqueFileName(const QString& aPreName, const QString& aExtName) override
    {
        return FTalkMgr.getStoreUniqueFileName(aPreName, aExtName);
    }
    QString Authenticator() override { return FTalkMgr.Authenticator(); }
    TKeyPairMaker KeyPairMaker() const override { return FTalkMgr.FKeyPairMaker; }
    void openGWWebPage(const QString&, const QString&, const QString&, bool) override
    {
        // The groupware pages belong to the organisation chart manager; their
        // URLs carry credentials and stay out of the log.
        AddLog(lolWarn, QStringLiteral("TTalkMgr.openGWWebPage / no organisation chart manager"));
    }

private:
    TTalkMgr& FTalkMgr;
};
