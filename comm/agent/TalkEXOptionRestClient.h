#pragma once
// The domain administration requests of the options endpoint: register and
// remove a domain's users, grant and take away administrator rights, list the
// users and the administrators. Synchronous; main thread.
#include "foundation/base/TalkTypes.h"

#include <QString>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

class TAgentRestClient;
class TTalkClientSetting;

class TTalkEXOptionRestClient {
public:
    using TJson = nlohmann::ordered_json;
    static constexpr const char* kPath = "/talkex/getoptions";

    // aRestPort: the talk host's REST port of the session.
    // One user-management request. A null aRestClient is created and handed
    // back (the caller keeps it for further requests). True on result 0;
    // aRetErrMsg is the server's "errmsg" or "오류코드 : <result>", empty
    // without an answer.
    static bool doUserManage(const TTalkClientSetting& aSetting, int aRestPort, TUserManType aWork,
        const QString& aToUserId, QString& aRetErrMsg, std::unique_ptr<TAgentRestClient>& aRestClient);
    // One page of the domain's users: the reply's "body" on result 0.
    static std::optional<TJson> doUserSelect(
        const TTalkClientSetting& aSetting, int aRestPort, int aOffset, int aLimit, QString& aRetErrMsg);
    // The "listop" reply, whatever its result; nothing without one.
    static std::optional<TJson> getDomainManagerList(
        const TTalkClientSetting& aSetting, int aRestPort, const QString& aToUserId);
};
