/*
 * Sends one encrypted JSON request and spreads the text members of an accepted reply over the
 * caller's out values, which stay untouched when the request is refused or fails.
 */
#include "comm/files/FileAuthRequester.h"

#include "foundation/client/ClientLib.h"

namespace {

constexpr int kProtocolVer = 2;

void CopyIfPresent(const nlohmann::ordered_json& aReply, const char* aKey, QString& aOut)
{
    // A member of another type, such as a number, is treated as absent, since get would throw on
    // it outside doRequest's try block.
    const auto it = aReply.find(aKey);
    if (it != aReply.end() && it->is_string())
        aOut = QString::fromStdString(it->get<std::string>());
}

} // namespace

TFileAuthRequester::TFileAuthRequester(const QString& aReqUrl)
    : TRestClient(aReqUrl)
{
}

bool TFileAuthRequester::doRequest(const QString& aTalkId, const QString& aAuth, const QString& aSTID,
    const QString& aSessKey, QString& aFileUpUrl, QString& aFileAuthId, QString& aFileAuthSessKey,
    QString& aFileAuthKey, QString& aCDNApiKey)
{
    FSTID = aSTID;
    SetSessionHeaders(aTalkId, aSTID, aAuth);

    nlohmann::ordered_json reply;
    try {
        const nlohmann::ordered_json request = { { "stid", FSTID.toStdString() }, { "ver", kProtocolVer } };
        reply = SendEncJson(request, aSessKey);
    } catch (const std::exception&) {
        return false; // a reply that does not decrypt is a refusal like any other
    }
    // Stands for a reply without a usable result.
    int result = srNoReply;
    if (!reply.is_object() || !JsonResultExists(reply, result) || result != srOk)
        return false;
    CopyIfPresent(reply, "upurl", aFileUpUrl);
    CopyIfPresent(reply, "authid", aFileAuthId);
    CopyIfPresent(reply, "authsesskey", aFileAuthSessKey);
    CopyIfPresent(reply, "authkey", aFileAuthKey);
    // Cleared first because this key is optional: one left from an earlier authorisation must not
    // survive.
    aCDNApiKey.clear();
    CopyIfPresent(reply, "cdnapikey", aCDNApiKey);
    return true;
}
