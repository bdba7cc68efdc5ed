#pragma once
// The WebSocket client over a POSIX TCP socket, read on a thread of its own
// with poll. The socket thread ends on any failure (lost connection, protocol
// error, handshake or receive time-out); 15 ms after it ended the main thread
// switches the client off, which reports the disconnection. The client never
// reconnects by itself: its owner does.
#include "foundation/websock/WebSocketClient.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <string>
#include <thread>
#include <vector>

class TPosixWebSockClient : public TWebSocketClient {
public:
    using TClock = std::function<std::chrono::steady_clock::time_point()>;
    using TAddressList = std::unique_ptr<addrinfo, void (*)(addrinfo*)>;
    // A blocking name lookup (getaddrinfo by default); empty when the name
    // does not resolve.
    using TResolver = std::function<TAddressList(const std::string& aHost, const std::string& aPort)>;

    static constexpr int ActivationConnTimeOutMs = 5000;
    static constexpr int HandShakeTimeOutMs = 5000;
    static constexpr int DataRcvTimeOutMs = 1530000;

    TPosixWebSockClient(EWebSockProtoSpec aProtoSpec, int aPortNo);
    ~TPosixWebSockClient() override;

    // Activation replaces it with ActivationConnTimeOutMs.
    int GetConnTimeOut() const { return FConnTimeOut; }
    void SetConnTimeOut(int aValue) { FConnTimeOut = aValue; }

    // Closes the TCP connection (reported when it was up); Active stays as it
    // is until the ended socket thread's hand-over switches the client off.
    void forceDisconnect();

    // The clock of the connect, handshake and receive time-outs; set while inactive.
    void SetClock(TClock aClock) { FClock = std::move(aClock); }
    // Set while inactive.
    void SetResolver(TResolver aResolver) { FResolver = std::move(aResolver); }

protected:
    void CloseSocket() override;
    void SendHandShakeText() override;
    void DoActivate() override;
    void DoDeactivate() override;
    void AbortActivation() override;
    void WebSocketClientConnected() override;

private:
    bool ConnectSocket(uint64_t aGeneration); // FActivationLock held
    TAddressList Resolve(std::chrono::steady_clock::time_point aDeadline, uint64_t aGeneration);
    int WaitMsUntil(std::chrono::steady_clock::time_point aDeadline) const;
    void CreateWorkThread();
    void Execute(uint64_t aGeneration);
    bool ReadData();
    void SetKeepAlive();
    void StopWorkThread();
    void DrainWakeFd();
    std::chrono::steady_clock::time_point Now() const;

    std::mutex FSocketLock; // guards FSocket against close while another thread shuts it down
    int FSocket = -1;
    const int FWakeFd; // eventfd: cuts connect and poll waits short
    std::atomic<bool> FStopRequested { false }; // ends the socket thread
    std::atomic<uint64_t> FAbortedGeneration { 0 }; // cuts that activation's connect short
    std::atomic<int> FConnTimeOut { ActivationConnTimeOutMs };
    std::thread FWorkThread;
    std::vector<char> FTempBytes; // the read buffer, socket thread only
    TClock FClock;
    TResolver FResolver;
};
