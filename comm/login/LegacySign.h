#pragma once
// The password sign-in and sign-out of an account in a legacy login mode,
// shared by both directions: one request to /talkex/legacysign on the active
// account's talk host, with the session's REST headers, session-key bodies
// and the header "legacysign: 1". The account must already hold a session.
//
// The request is made ready on the main thread from the settings store and
// keeps copies of the session values it needs, so it can be sent from any
// thread while the store changes (a sign-out forgets the session at once) or
// is gone.
#include <QString>

#include <atomic>
#include <nlohmann/json.hpp>

class TTalkClientSetting;

class TLegacySign {
public:
    // aLoginParam 0 signs aUserId in with aPasswd; 1 signs out (empty
    // password). Raises the crypto error when the account has no session key.
    TLegacySign(const TTalkClientSetting& aSetting, int aPort, const QString& aUserId, const QString& aPasswd,
        int aLoginParam);

    // Any thread. The reply: "result" 0 (a sign-in adds "priboxseq" and
    // "pubboxseq"), 97 when the session is no longer valid, else the server's
    // code with "errmsg". Null when no reply came. aTimeLimitMs bounds each
    // try as a whole (0: only the stall time-outs do); once aAbort reads true
    // the request ends at once.
    nlohmann::ordered_json Send(int aTimeLimitMs = 0, const std::atomic<bool>* aAbort = nullptr) const;

private:
    QString FTalkHost;
    int FPort;
    QString FTalkId;
    QString FSTID;
    QString FAuthenticator;
    QString FSessKey;
    nlohmann::ordered_json FRequest;
};
