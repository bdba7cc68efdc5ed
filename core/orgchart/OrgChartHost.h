#pragma once
// What the organisation chart manager needs of the session that owns it. The
// session orchestrator implements it; every part it hands out outlives the
// manager. Main thread only, except where noted.
#include "comm/notilink/MsgNotiInfo.h"

#include <QDateTime>
#include <QString>
#include <QUrl>
#include <nlohmann/json.hpp>

class QImage;
class TBuddyMgr;
class TDbMgr;
class TTalkClientSetting;

class IOrgChartHost {
public:
    virtual ~IOrgChartHost() = default;

    // The settings store; taken at creation and read from the timer threads
    // too (its readers are locked).
    virtual TTalkClientSetting& ClientSetting() = 0;
    virtual TDbMgr& DBMgr() = 0;
    virtual TBuddyMgr& BuddyMgr() = 0;

    // Where the messaging server's REST paths are; read once, at creation.
    virtual QString TalkHost() const = 0;
    virtual int RestPort() const = 0;

    // Queues a message on the session's publish agent.
    virtual void PublishMsg(const nlohmann::ordered_json& aMsg) = 0;

    // The session's notification manager.
    virtual void AddNotiMsg(ENotiType aNotiType, const QString& aRoomId, const QString& aNotiTitle,
        const QString& aNotiBody, const QDateTime& aDate, const QImage& aImg)
        = 0;
    virtual void CloseMsgNoti(const QString& aRoomId) = 0;

    // Opens a web page or a local file in the user's browser.
    virtual void OpenInBrowser(const QUrl& aUrl) = 0;
};
