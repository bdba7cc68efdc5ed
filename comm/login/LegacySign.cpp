/*
 * Prepares one legacy sign request and posts it when asked. The constructor copies the host, ids,
 * authenticator and session key out of the settings and stamps the request with the current time.
 * Send works from those copies alone, with a new REST client for each call, so a repeated Send
 * posts the same request with the same time stamp.
 */
#include "comm/login/LegacySign.h"

#include "comm/agent/AgentRestClient.h"
#include "foundation/base/PelkoDateUtil.h"
#include "foundation/client/ClientLib.h"
#include "foundation/crypto/PelkoCryptoFmx.h"
#include "foundation/jsonspec/TalkJsonSpec.h"
#include "foundation/settings/TalkClientSetting.h"

#include <QDateTime>

TLegacySign::TLegacySign(const TTalkClientSetting& aSetting, int aPort, const QString& aUserId,
    const QString& aPasswd, int aLoginParam)
    : FTalkHost(aSetting.getTalkHost())
    , FPort(aPort)
    , FTalkId(aSetting.getTalkId())
    , FSTID(aSetting.getLastSTID())
    , FAuthenticator(aSetting.Authenticator())
    , FSessKey(aSetting.getSessKey())
    , FRequest(TTalkJsonSpec::MakeLegacySignRequest(aSetting.getTalkUserId(), aUserId, aPasswd,
          TPelkoDateUtil::FullDatetimeToStr(QDateTime::currentDateTime()), aLoginParam))
{
}

nlohmann::ordered_json TLegacySign::Send(int aTimeLimitMs, const std::atomic<bool>* aAbort) const
{
    TAgentRestClient client(FTalkHost, FPort, QStringLiteral("/talkex/legacysign"));
    // The callbacks capture this, but the client ends with the call, so the object need only live
    // until Send returns.
    client.setOnHeaderSettingCallBack(
        [this](TRestClient& aClient) { aClient.SetSessionHeaders(FTalkId, FSTID, FAuthenticator); });
    // Request and reply both travel as raw cipher bytes, without Base64, under the same session
    // key.
    client.setOnJsonMsgEncryptCallBack([this](const nlohmann::ordered_json& aJson, QByteArray& aBytes) {
        aBytes = TPelkoCryptoFmx::AES128CBC_EncryptNonBase64(jsonToBytes(aJson), FSessKey);
    });
    client.setOnMsgDecryptCallBack([this](const QByteArray& aMsg) {
        return TPelkoCryptoFmx::AES128CBC_DecryptNonBase64(aMsg, aMsg.size(), FSessKey);
    });
    client.AddHeader(QStringLiteral("legacysign"), QStringLiteral("1"));
    client.setTotalTimeOut(aTimeLimitMs);
    client.SetAbortFlag(aAbort);
    return client.Request(FRequest);
}
