#include "comm/login/LegacySign.h"

#include "comm/agent/AgentRestClient.h"
#include "foundation/base/PelkoDateUtil.h"
#include "foundation/jsonspec/TalkJsonSpec.h"
#include "foundation/settings/TalkClientSetting.h"

#include <QDateTime>

nlohmann::ordered_json SendLegacySign(const TTalkClientSetting& aSetting, int aPort, const QString& aUserId,
    const QString& aPasswd, int aLoginParam)
{
    TAgentRestClient client(aSetting.getTalkHost(), aPort, QStringLiteral("/talkex/legacysign"));
    client.BindToSetting(aSetting);
    client.AddHeader(QStringLiteral("legacysign"), QStringLiteral("1"));
    const nlohmann::ordered_json request = TTalkJsonSpec::MakeLegacySignRequest(aSetting.getTalkUserId(),
        aUserId, aPasswd, TPelkoDateUtil::FullDatetimeToStr(QDateTime::currentDateTime()), aLoginParam);
    return client.Request(request);
}
