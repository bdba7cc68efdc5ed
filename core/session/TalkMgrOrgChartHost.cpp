// The session as the organisation chart manager sees it: the session's
// settings store, local store, buddy directory, publish agent and
// notification manager, and the making of the manager on it. Part of the
// session; nothing else includes it.
#include "core/session/TalkMgr.h"

#include "comm/notilink/MsgNotiMgr.h"
#include "comm/publish/ClientMsgPubAgent.h"
#include "core/buddy/BuddyMgr.h"
#include "core/orgchart/OrgChartHost.h"
#include "core/orgchart/OrgChartMgr.h"
#include "foundation/base/AppOption.h"
#include "foundation/client/ClientLib.h"
#include "foundation/settings/TalkClientSetting.h"

namespace {

// Exists only while the session owns a chart manager, so the parts it hands
// out are there.
class TTalkMgrOrgChartHost : public IOrgChartHost {
public:
    explicit TTalkMgrOrgChartHost(TTalkMgr& aOwner)
        : FOwner(aOwner)
    {
    }

    TTalkClientSetting& ClientSetting() override;
    TDbMgr& DBMgr() override;
    TBuddyMgr& BuddyMgr() override;
    QString TalkHost() const override;
    int RestPort() const override;
    void PublishMsg(const nlohmann::ordered_json& aMsg) override;
    void AddNotiMsg(ENotiType aNotiType, const QString& aRoomId, const QString& aNotiTitle,
        const QString& aNotiBody, const QDateTime& aDate, const QImage& aImg) override;
    void CloseMsgNoti(const QString& aRoomId) override;
    void OpenInBrowser(const QUrl& aUrl) override;

private:
    TTalkMgr& FOwner;
};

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

} // namespace

void TTalkMgr::CreateOrgChartMgr()
{
    if (!FOrgChartHost)
        FOrgChartHost = std::make_unique<TTalkMgrOrgChartHost>(*this);
    FOrgChartMgr = std::make_unique<TOrgChartMgr>(*FOrgChartHost);
    FOrgChartMgr->setOnOrgChartStored([this](int aVersion) { FSyncChain->OrgChartStored(aVersion); });
    FOrgChartMgr->setDownloadRetryPause(FSyncRetryPause);
    FOrgChartMgr->setWebMailHost(AppOption().getStrOption(aotWebMailHost).trimmed());
    FOrgChartMgr->init();
    // A new device's contacts arrive after its chart.
    FBuddyMgr->setOnContactTakesUser([this](TBuddy& aBuddy) {
        if (FOrgChartMgr)
            FOrgChartMgr->matchContactPos(aBuddy);
    });
}
