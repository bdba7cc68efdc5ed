/*
 * Passes administration requests on to TTalkEXOptionRestClient, each with the stop flag; the
 * settings are held by reference, the REST port is copied at construction.
 */
#include "core/session/DomainAdmin.h"

#include "comm/agent/AgentRestClient.h"
#include "core/session/TalkMgr.h"

TDomainAdmin::TDomainAdmin(const TTalkMgr& aSession)
    : FSetting(*aSession.ClientSetting())
    , FRestPort(aSession.Endpoints().RestPort)
{
}

// Defined here, where TAgentRestClient is complete: the header only declares it, and deleting
// FRestClient needs the definition.
TDomainAdmin::~TDomainAdmin() = default;

TDomainAdmin::TUserManageResult TDomainAdmin::doUserManage(TUserManType aWork, const QString& aToUserId)
{
    return TTalkEXOptionRestClient::doUserManage(FSetting, FRestPort, aWork, aToUserId, FRestClient, FAbort);
}

std::optional<TDomainAdmin::TJson> TDomainAdmin::doUserSelect(int aOffset, int aLimit) const
{
    return TTalkEXOptionRestClient::doUserSelect(FSetting, FRestPort, aOffset, aLimit, FAbort);
}

std::optional<TDomainAdmin::TJson> TDomainAdmin::getDomainManagerList(const QString& aToUserId) const
{
    return TTalkEXOptionRestClient::getDomainManagerList(FSetting, FRestPort, aToUserId, FAbort);
}

bool TDomainAdmin::IsOfDomain(const QString& aEmail, const QString& aDomain)
{
    const qsizetype at = aEmail.lastIndexOf(u'@');
    return at >= 0 && !aDomain.isEmpty()
        && QStringView(aEmail).mid(at + 1).compare(aDomain, Qt::CaseInsensitive) == 0;
}
