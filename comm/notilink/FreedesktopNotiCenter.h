#pragma once
// The messenger's centre for the desktop's notifications: it owns the
// messenger's end of the local notification link, starts the companion
// "Ardeno" from the messenger's own folder and stops it again by the process
// id it started.
#include "comm/notilink/MsgNotiCenter.h"

#include <QByteArray>
#include <functional>
#include <memory>

class QProcess;
class TNotiMgrRestSvr;

class TFreedesktopNotiCenter : public TMsgNotiCenter {
public:
    using TNotifyEvent = std::function<void()>;

    // The name under which the companion's process is registered.
    static constexpr const char* kCompanionIdentifier = "com.quenza.ardeno";
    static constexpr const char* kCompanionFileName = "Ardeno";

    // Stops a companion left running, listens, and starts a new companion.
    TFreedesktopNotiCenter();
    // Asks the companion to close, stops listening and stops the companion.
    ~TFreedesktopNotiCenter() override;

    // Queues the notice for the companion and returns at once; the link posts
    // it in order (lost until the companion has reported its port). The
    // pictures are not carried.
    void addNotiMsg(ENotiType aNotiType, const QString& aUniqueId, const QString& aNotiTitle,
        const QString& aNotiBody, const QString& aNotiLinkUrl, const QDateTime& aDate, QImage aImg,
        bool aSoundEnable, QImage aEE36Bmp) override;
    // A notice shown by the companion stays until the user acts on it.
    void closeMsgNoti(const QString& aUniqueId) override { }

    // The link found a free port; without one no notice reaches the desktop.
    bool IsLinkListening() const;

    // The companion reported its port.
    void setOnNotiAppActiveEvent(TNotifyEvent aEvent) { FOnNotiAppActiveEvent = std::move(aEvent); }

private:
    void stopLeftCompanion();
    void startCompanion();
    void onMsgNotiOKClick(std::unique_ptr<TMsgNotiInfo> aNotiInfo);
    void onNotiAppActiveEvent();

    QByteArray FToken; // this run's link token
    std::unique_ptr<TNotiMgrRestSvr> FNotiMgrRestSvr;
    std::unique_ptr<QProcess> FCompanion;
    TNotifyEvent FOnNotiAppActiveEvent;
};
