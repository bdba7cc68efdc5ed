#pragma once
// Domain administration for the session's administrator: register and remove
// the domain's users, grant and take away administrator rights, list the
// users and the administrators, over the options endpoint of the session's
// talk host. Made on the main thread; its requests are synchronous, on one
// thread at a time.
//
// One object serves one run of requests: its user-management requests share
// one REST client, made on the first of them; each listing request has a
// client of its own.
#include "comm/agent/TalkEXOptionRestClient.h"
#include "foundation/base/TalkTypes.h"

#include <QString>

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

class TAgentRestClient;
class TTalkClientSetting;
class TTalkMgr;

class TDomainAdmin {
public:
    using TJson = nlohmann::ordered_json;
    using TUserManageResult = TTalkEXOptionRestClient::TUserManageResult;

    // aSession must hold its settings store while this object is used.
    explicit TDomainAdmin(const TTalkMgr& aSession);
    ~TDomainAdmin();
    TDomainAdmin(const TDomainAdmin&) = delete;
    TDomainAdmin& operator=(const TDomainAdmin&) = delete;

    // The user's stop flag: once set, a running request ends at once and is
    // not sent again. It must outlive this object.
    void SetAbortFlag(const std::atomic<bool>* aFlag) { FAbort = aFlag; }

    // One user-management request.
    TUserManageResult doUserManage(TUserManType aWork, const QString& aToUserId);
    // One page of the domain's users: the reply's "body" on result 0.
    std::optional<TJson> doUserSelect(int aOffset, int aLimit) const;
    // The "listop" reply, whatever its result; nothing without one.
    std::optional<TJson> getDomainManagerList(const QString& aToUserId) const;

    // True when aEmail's domain part is aDomain (case-insensitive): the
    // whole part after the last "@", so "x@corp.com.evil.org" is not of corp.com.
    static bool IsOfDomain(const QString& aEmail, const QString& aDomain);

private:
    const TTalkClientSetting& FSetting;
    const int FRestPort;
    std::unique_ptr<TAgentRestClient> FRestClient;
    const std::atomic<bool>* FAbort = nullptr;
};
