#pragma once
// The domain administration requests of the options endpoint: register and
// remove a domain's users, grant and take away administrator rights, list the
// users and the administrators. Synchronous, on the caller's thread; aAbort
// (the caller's stop flag, may be null) cuts a request short.
#include "foundation/base/TalkTypes.h"

#include <QString>

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

class TAgentRestClient;
class TTalkClientSetting;

class TTalkEXOptionRestClient {
public:
    using TJson = nlohmann::ordered_json;
    static constexpr const char* kPath = "/talkex/getoptions";

    // How a user-management request ended.
    struct TUserManageResult {
        bool Ok = false; // result 0
        // The server's "errmsg", else "오류코드 : <result>"; empty without an answer.
        QString ErrorMsg;
    };

    // aRestPort: the talk host's REST port of the session.
    // One user-management request. A null aRestClient is created and handed
    // back (the caller keeps it for further requests).
    static TUserManageResult doUserManage(const TTalkClientSetting& aSetting, int aRestPort,
        TUserManType aWork, const QString& aToUserId, std::unique_ptr<TAgentRestClient>& aRestClient,
        const std::atomic<bool>* aAbort = nullptr);
    // One page of the domain's users: the reply's "body" on result 0.
    static std::optional<TJson> doUserSelect(const TTalkClientSetting& aSetting, int aRestPort, int aOffset,
        int aLimit, const std::atomic<bool>* aAbort = nullptr);
    // The "listop" reply, whatever its result; nothing without one.
    static std::optional<TJson> getDomainManagerList(const TTalkClientSetting& aSetting, int aRestPort,
        const QString& aToUserId, const std::atomic<bool>* aAbort = nullptr);
};
