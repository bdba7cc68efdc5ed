#pragma once
// The local notification link between the messenger and its companion: each
// program listens on a loopback port and posts to the other's port.
//
// Requests are POSTs of multipart/form-data with quoted-printable text parts:
//   /portnotify    companion -> messenger  port
//   /notinotify    both ways               notitype, uniqueId, msgtitle, msgbody,
//                                          recvdate, linkurl, soundenable
//   /notiappclose  messenger -> companion  cmd = "close"
// Both ends send and require a per-run token (kNotiLinkTokenHeader) that the
// messenger hands to the companion in its environment; anything else on the
// port is refused, since every local user can reach a loopback port. For the
// same reason each connection runs on a thread of its own and has a few
// seconds for its whole request, and one local user holds only a few
// connections at a time: connections fed slowly never hold up a notice.
#include "comm/notilink/MsgNotiInfo.h"

#include <QByteArray>
#include <QMap>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class QObject;

// The ports both programs search: the messenger from the first, the companion
// from the messenger's port + 1; the last is tried last.
constexpr int kNotiLinkFirstPort = 10010;
constexpr int kNotiLinkLastPort = 10021;
// The environment variables through which the messenger starts the companion.
constexpr const char* kNotiLinkTokenEnv = "QUENZA_NOTILINK_TOKEN";
constexpr const char* kNotiLinkParentEnv = "QUENZA_NOTILINK_PARENT";
constexpr const char* kNotiLinkTokenHeader = "X-Notilink-Token";
// Connections that one local user (the owner of the connecting socket) may
// hold open at a time; one more is closed at once.
constexpr int kNotiLinkConnectionsPerPeer = 8;

class TNotiMgrRestSvr {
public:
    using TNotifyEvent = std::function<void()>;

    // Listens on 127.0.0.1 from aPort (10010 for 0) upwards while the port is
    // taken and at most 10020; without a free port the object stays inactive.
    // An empty token refuses every request.
    TNotiMgrRestSvr(int aPort, const QByteArray& aToken);
    ~TNotiMgrRestSvr();

    TNotiMgrRestSvr(const TNotiMgrRestSvr&) = delete;
    TNotiMgrRestSvr& operator=(const TNotiMgrRestSvr&) = delete;

    // Posts to the peer's port from the calling thread, with short time-outs;
    // errors are swallowed. True when the peer answered 2xx. Posts of several
    // threads go one at a time.
    bool requestShowNoti(const TMsgNotiInfo& aNotiInfo);
    // Posts the notice from the link's own thread, after the notices queued
    // before it, and returns at once: the caller (the messenger's main
    // thread) never waits for the companion's answer, nor for a companion
    // that hangs. Its pictures are not carried.
    void queueShowNoti(const TMsgNotiInfo& aNotiInfo);
    // Posted after every queued notice.
    bool requestNotiAppClose();
    // Announces the own port (companion only).
    void notifyServerActive();

    bool isActive() const { return FActive; }
    int HttpServerPort() const { return FHttpSvrPort; }
    int HttpClientPort() const { return FHttpClientPort; }
    void setHttpClientPort(int aPort) { FHttpClientPort = aPort; }

    // Events run on the thread that created this object, in request order. A
    // handler is looked up when the event runs; unassigned ones drop it.
    const TMsgNotiFormEvent& OnNotiEvent() const { return FOnNotiEvent; }
    void setOnNotiEvent(TMsgNotiFormEvent aEvent) { FOnNotiEvent = std::move(aEvent); }
    const TNotifyEvent& OnAppCloseEvent() const { return FOnAppCloseEvent; }
    void setOnAppCloseEvent(TNotifyEvent aEvent) { FOnAppCloseEvent = std::move(aEvent); }
    const TNotifyEvent& OnNotiAppActiveEvent() const { return FOnNotiAppActiveEvent; }
    void setOnNotiAppActiveEvent(TNotifyEvent aEvent) { FOnNotiAppActiveEvent = std::move(aEvent); }

private:
    class THttpServer;
    class THttpClient;
    class TPoster;
    // Field name in lower case -> decoded value; empty values are left out.
    using TFieldList = QMap<QString, QString>;
    using TPostFields = std::vector<std::pair<const char*, QByteArray>>;

    // Runs on a server thread for every accepted request.
    void onCommandGet(const std::string& aPath, const TFieldList& aFields);
    void queueEvent(std::function<void()> aEvent);
    bool post(const char* aPath, const TPostFields& aFields);

    std::unique_ptr<QObject> FEventContext; // queued events die with it
    std::unique_ptr<THttpServer> FHttpSvr;
    int FHttpSvrPort = 0;
    bool FActive = false;
    std::mutex FHttpClientLock; // one post at a time
    std::unique_ptr<THttpClient> FHttpClient;
    std::unique_ptr<TPoster> FPoster; // made by the first queued notice
    std::atomic<int> FHttpClientPort { 0 };
    const QByteArray FToken;
    TMsgNotiFormEvent FOnNotiEvent;
    TNotifyEvent FOnAppCloseEvent;
    TNotifyEvent FOnNotiAppActiveEvent;
};
