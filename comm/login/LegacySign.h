#pragma once
// The password sign-in and sign-out of an account in a legacy login mode,
// shared by both directions: one request to /talkex/legacysign on the active
// account's talk host, with the session's REST headers, session-key bodies
// and the header "legacysign: 1". The account must already hold a session.
#include <QString>

#include <nlohmann/json.hpp>

class TTalkClientSetting;

// aLoginParam 0 signs aUserId in with aPasswd; 1 signs out (empty password).
// The reply: "result" 0 (a sign-in adds "priboxseq" and "pubboxseq"), 97 when
// the session is no longer valid, else the server's code with "errmsg".
// Null when no reply came.
nlohmann::ordered_json SendLegacySign(const TTalkClientSetting& aSetting, int aPort, const QString& aUserId,
    const QString& aPasswd, int aLoginParam);
