/*
 * Builds each administration request from the identity in the settings, posts it through a REST
 * client and checks the JSON answer before its fields are used. An exception while sending becomes
 * a null reply, which counts as having no result, so a failed exchange reaches callers as an empty
 * or failed outcome. User management can keep its client between calls; the two list queries make
 * one for a single request.
 */
#include "comm/agent/TalkEXOptionRestClient.h"

#include "comm/agent/AgentRestClient.h"
#include "foundation/base/Logger.h"
#include "foundation/client/ServerResult.h"
#include "foundation/jsonspec/TalkJsonSpec.h"
#include "foundation/settings/TalkClientSetting.h"

namespace {

using TJson = TTalkEXOptionRestClient::TJson;

std::unique_ptr<TAgentRestClient> MakeClient(
    const TTalkClientSetting& aSetting, int aRestPort, const std::atomic<bool>* aAbort)
{
    auto client = std::make_unique<TAgentRestClient>(
        aSetting.getTalkHost(), aRestPort, QString::fromLatin1(TTalkEXOptionRestClient::kPath));
    client->BindToSetting(aSetting);
    client->SetAbortFlag(aAbort);
    // The domain administration dialogs wait on every request.
    client->setTotalTimeOut(TCurlHttpClient::ExchangeTimeLimit());
    return client;
}

TJson Send(TAgentRestClient& aClient, const TJson& aRequest)
{
    try {
        return aClient.Request(aRequest);
    } catch (const std::exception& e) {
        AddLog(
            lolWarn, QStringLiteral("TTalkEXOptionRestClient / Exception : ") + QString::fromUtf8(e.what()));
        // Null is not an object, so ResultOf finds no result in it.
        return nullptr;
    }
}

// The reply's result; nothing without one.
std::optional<int> ResultOf(const TJson& aReply)
{
    // The checks come before the lookup because operator[] on a const JSON object must not be
    // given a missing key. A result of another type, such as the string "0", counts as none.
    if (!aReply.is_object() || !aReply.contains("result") || !aReply["result"].is_number_integer())
        return std::nullopt;
    return aReply["result"].get<int>();
}

} // namespace

TTalkEXOptionRestClient::TUserManageResult TTalkEXOptionRestClient::doUserManage(
    const TTalkClientSetting& aSetting, int aRestPort, TUserManType aWork, const QString& aToUserId,
    std::unique_ptr<TAgentRestClient>& aRestClient, const std::atomic<bool>* aAbort)
{
    const TJson request = TTalkJsonSpec::MakeOptionMsgUserManage(aSetting.getTalkId(), aSetting.getUserId(),
        aSetting.getLastSTID(), UserManTypeToStr(aWork), aToUserId);
    // Host, port and aAbort take effect only when the client is made here; one handed in keeps its
    // own.
    if (!aRestClient)
        aRestClient = MakeClient(aSetting, aRestPort, aAbort);
    const TJson reply = Send(*aRestClient, request);
    const std::optional<int> result = ResultOf(reply);
    if (!result) {
        AddLog(lolInfo, QStringLiteral("doUserManage failed. ret_j is null"));
        return {};
    }
    // The text is filled on success too: result 0 without an errmsg gives "오류코드 : 0", so callers
    // must go by Ok, not by an empty ErrorMsg.
    TUserManageResult outcome;
    outcome.Ok = *result == srOk;
    if (reply.contains("errmsg") && reply["errmsg"].is_string())
        outcome.ErrorMsg = QString::fromStdString(reply["errmsg"].get<std::string>());
    else
        outcome.ErrorMsg = QStringLiteral("오류코드 : %1").arg(*result);
    return outcome;
}

std::optional<TJson> TTalkEXOptionRestClient::doUserSelect(const TTalkClientSetting& aSetting, int aRestPort,
    int aOffset, int aLimit, const std::atomic<bool>* aAbort)
{
    const TJson request = TTalkJsonSpec::MakeOptionMsgUserSel(
        aSetting.getTalkId(), aSetting.getUserId(), aSetting.getLastSTID(), aOffset, aLimit);
    const TJson reply = Send(*MakeClient(aSetting, aRestPort, aAbort), request);
    const std::optional<int> result = ResultOf(reply);
    if (!result) {
        AddLog(lolWarn, QStringLiteral("doUserSelect failed. ret_j is null"));
        return std::nullopt;
    }
    // To the caller, a refusal or a reply without an object body looks the same as no answer.
    if (*result != srOk || !reply.contains("body") || !reply["body"].is_object())
        return std::nullopt;
    return reply["body"];
}

std::optional<TJson> TTalkEXOptionRestClient::getDomainManagerList(const TTalkClientSetting& aSetting,
    int aRestPort, const QString& aToUserId, const std::atomic<bool>* aAbort)
{
    const TJson request = TTalkJsonSpec::MakeOptionMsgUserManage(aSetting.getTalkId(), aSetting.getUserId(),
        aSetting.getLastSTID(), UserManTypeToStr(umtListOp), aToUserId);
    TJson reply = Send(*MakeClient(aSetting, aRestPort, aAbort), request);
    // Only the presence of a result is checked; a refusal is handed back as well, so the caller
    // has to look at its code.
    if (!ResultOf(reply)) {
        AddLog(lolInfo, QStringLiteral("doUserManage failed. ret_j is null"));
        return std::nullopt;
    }
    return reply;
}
