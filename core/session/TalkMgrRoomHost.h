#pragma once
// The session as the room manager sees it (see ChatRoomMgrHost.h): the
// session's own parts, read at the time of each call.
#include "core/room/ChatRoomMgrHost.h"

class TTalkMgr;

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
    QString AppSettingPath() const override;
    QString EmoticonStorePath() const override;
    int RestPort() const override;
    QString GetFileStorePath() override;
    QString getStoreUniqueFileName(const QString& aPreName, const QString& aExtName) override;
    QString Authenticator() override;
    TKeyPairMaker KeyPairMaker() const override;
    void openGWWebPage(const QString&, const QString&, const QString&, bool) override;

private:
    TTalkMgr& FTalkMgr;
    const TKeyPairMaker FKeyPairMaker;
};
