#pragma once
// The session as the organisation chart manager sees it: the session's
// settings store, local store, buddy directory, publish agent and
// notification manager. Exists only while the session owns a chart manager,
// so the parts it hands out are there.
#include "core/orgchart/OrgChartHost.h"

class TTalkMgr;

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
