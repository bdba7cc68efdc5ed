#pragma once
// The companion's main object (it has no window): it listens on the local
// notification link, shows the messenger's notices on the desktop and reports
// the ones the user clicks back to the messenger.
#include "comm/notilink/MsgNotiInfo.h"

#include <QByteArray>
#include <QString>
#include <QTimer>
#include <map>
#include <memory>

class TFreedesktopNotifications;
class TNotiMgrRestSvr;

class TArdenoMain {
public:
    // Listens from aMsgMainHttpPort + 1 and announces its port to the messenger.
    TArdenoMain(int aMsgMainHttpPort, const QByteArray& aToken);
    // Withdraws every notice it shows.
    ~TArdenoMain();

    TArdenoMain(const TArdenoMain&) = delete;
    TArdenoMain& operator=(const TArdenoMain&) = delete;

private:
    void onRequestMsgNotiShow(std::unique_ptr<TMsgNotiInfo> aNotiInfo);
    void onNotificationClick(const QString& aUniqueId);
    void onAppCloseEvent();

    std::unique_ptr<TFreedesktopNotifications> FNotificationCenter;
    std::unique_ptr<TNotiMgrRestSvr> FNotiMgrRestSvr;
    const int FMsgMainHttpPort;
    QTimer FAppCloseTimer;
    std::map<QString, std::unique_ptr<TMsgNotiInfo>> FMsgNotiList; // by unique id
};
