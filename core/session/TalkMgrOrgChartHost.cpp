// The session as the organisation chart manager sees it.
#include "core/session/TalkMgrOrgChartHost.h"
#include "core/session/TalkMgr.h"

#include "comm/notilink/MsgNotiMgr.h"
#include "comm/publish/MsgPubAgent.h"
#include "foundation/client/ClientLib.h"
#include "foundation/settings/TalkClientSetting.h"

TTalkClientSetting& TTalkMgrOrgChartHost::ClientSetting()
{
    return *FOwner.ClientSetting();
}

TDbMgr& TTalkMgrOrgChartHost::DBMgr()
{
    return *FOwner.DBMgr();
}

TBuddyMgr& TTalkMgrOrgChartHost::BuddyMgr()
{
    return *FOwner.BuddyMgr();
}

QString TTalkMgrOrgChartHost::TalkHost() const
{
    return FOwner.ClientSetting()->getTalkHost();
}

int TTalkMgrOrgChartHost::RestPort() const
{
    return FOwner.Endpoints().RestPort;
}

void TTalkMgrOrgChartHost::PublishMsg(const nlohmann::ordered_json& aMsg)
{
    if (TClientMsgPubAgent* agent = FOwner.MsgPubAgent())
        agent->RequestMsg(std::make_unique<TMsgPubAgtReqData>(
            aMsg, QString(), FOwner.ClientSetting()->getSessKey(), QString()));
}

void TTalkMgrOrgChartHost::AddNotiMsg(ENotiType aNotiType, const QString& aRoomId, const QString& aNotiTitle,
    const QString& aNotiBody, const QDateTime& aDate, const QImage& aImg)
{
    if (TMsgNotiMgr* notices = FOwner.MsgNotiMgr())
        notices->addNotiMsg(aNotiType, aRoomId, aNotiTitle, aNotiBody, QString(), aDate, aImg, QImage());
}

void TTalkMgrOrgChartHost::CloseMsgNoti(const QString& aRoomId)
{
    if (TMsgNotiMgr* notices = FOwner.MsgNotiMgr())
        notices->closeMsgNoti(aRoomId);
}

void TTalkMgrOrgChartHost::OpenInBrowser(const QUrl& aUrl)
{
    // The manager's self-submitting form pages are local files.
    if (aUrl.isLocalFile())
        ShellFileOpen(aUrl.toLocalFile());
    else
        ShellURLOpen(aUrl.toString(QUrl::FullyEncoded));
}
