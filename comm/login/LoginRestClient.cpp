#include "comm/login/LoginRestClient.h"

#include "foundation/base/Logger.h"
#include "foundation/base/ProtocolSecrets.h"
#include "foundation/client/ClientLib.h"
#include "foundation/crypto/PelkoCrypto.h"
#include "foundation/jsonspec/TalkJsonSpec.h"

#include <QSysInfo>

#include <optional>

using Json = nlohmann::ordered_json;

namespace {

constexpr int kProtocolVer = 2;
constexpr int kRandomKeyLength = 16;
constexpr int kLoginKeyLength = 16;

std::optional<QString> TextField(const Json& aJson, const char* aName)
{
    const auto it = aJson.find(aName);
    if (it == aJson.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

std::optional<int64_t> IntField(const Json& aJson, const char* aName)
{
    const auto it = aJson.find(aName);
    if (it == aJson.end() || !it->is_number_integer())
        return std::nullopt;
    return it->get<int64_t>();
}

// The key of the login body and its reply: the first 16 characters of
// SHA256_hashbase64url(user id + SHA256_hashbase64url(code or proof)).
QString LoginKey(const QString& aUserId, const QString& aSecret)
{
    return TPelkoCryptoFmx::SHA256_hashbase64url(aUserId + TPelkoCryptoFmx::SHA256_hashbase64url(aSecret))
        .left(kLoginKeyLength);
}

} // namespace

TLoginRestClient::TLoginRestClient(
    const QString& AHostAddr, int AHostPort, const QString& AHostUri, bool aSSLUse)
    : TRestClient(AHostAddr, AHostPort, AHostUri, aSSLUse)
{
}

Json TLoginRestClient::PostJson(const Json& aJson)
{
    Json reply = SendJson(aJson);
    if (FHttpClient)
        FHttpClient->Disconnect();
    return reply;
}

int TLoginRestClient::getTempSSID(const TLoginReqInfo& aReqInfo)
{
    FReqInfo = aReqInfo;
    const int result = doGetRedirectUrl();
    if (result != 0 && result != 1)
        return result;
    return doGetTempSSID() ? result : -1;
}

int TLoginRestClient::doGetRedirectUrl()
{
    FDomainBroadCastFlag = -1;
    const Json reply = PostJson({ { "userid", FReqInfo.FUserId.toStdString() }, { "ver", kProtocolVer } });

    int result = -1;
    if (!JsonResultExists(reply, result)) {
        AddLog(lolWarn, QStringLiteral("ExecSessReg failed. ret_j is null"));
        return -1;
    }
    if (result != 0 && result != 1) {
        AddLog(lolWarn, QStringLiteral("join failed. redirecturl field not exists 2"));
        return result;
    }
    if (!reply.contains("redirecturl")) {
        AddLog(lolWarn, QStringLiteral("join failed. redirecturl field not exists 1"));
        return result;
    }
    FRcvRedirectUrl = TextField(reply, "redirecturl").value_or(QString());
    if (const auto legacy = IntField(reply, "legacy")) {
        if (*legacy == lpPC) {
            FLegacyParam = lpPC;
            FReqInfo.FAuthType = QStringLiteral("login");
            FReqInfo.FParam = QStringLiteral("-");
        } else if (*legacy == lpAll) {
            FLegacyParam = lpAll;
            FReqInfo.FAuthType = QStringLiteral("legacy");
            FReqInfo.FParam = QStringLiteral("-");
        } else {
            FLegacyParam = lpDefault;
        }
    }
    if (const auto broadcast = IntField(reply, "domainbroadcast"))
        FDomainBroadCastFlag = static_cast<int>(*broadcast);
    if (FRcvRedirectUrl.trimmed().isEmpty())
        result = -1;
    return result;
}

bool TLoginRestClient::doGetTempSSID()
{
    // The gateway's answer decides where the rest of the sign-in goes: only
    // to an http or https address.
    const QString url = FRcvRedirectUrl.trimmed();
    TRESTRequestInfo target;
    if (!ParseUrl(url, target)) {
        AddLog(lolInfo, QStringLiteral("join failed. redirecturl is not an http address"));
        return false;
    }
    TRestClient::FReqInfo = target;
    FUrl = url;
    clearHeader();
    AddHeader(QStringLiteral("Encryption"), QStringLiteral("1"));

    const Json request = {
        { "devicetype", static_cast<int>(FReqInfo.FDevType) },
        { "authstep", FReqInfo.FAuthStep },
        { "userid", FReqInfo.FUserId.toStdString() },
        { "authtype", FReqInfo.FAuthType.toStdString() },
        { "param", FReqInfo.FParam.toStdString() },
        { "hashuuid", FReqInfo.FHashUUID.toStdString() },
        { "ver", kProtocolVer },
    };
    const Json reply = PostJson(request);

    int result = -1;
    if (!JsonResultExists(reply, result)) {
        AddLog(lolInfo, QStringLiteral("ExecSessReg failed. ret_j is null"));
        return false;
    }
    const std::optional<QString> sessId = TextField(reply, "sessid");
    if (result != 0 || !sessId) {
        AddLog(lolInfo, QStringLiteral("join failed. FTempSessId field not exists"));
        return false;
    }
    if (sessId->trimmed().isEmpty()) {
        AddLog(lolInfo, QStringLiteral("join failed. FTempSessId is empty"));
        return false;
    }
    FTempSessId = *sessId;
    return true;
}

int TLoginRestClient::doLoginProcess(const QString& aAuthNum, const QString& aPassword, const QString& aUUID,
    int aIsOtherClose, int aPubDev, QString& aEMail, QString& aTalkId, QString& aTalkHost, QString& aSessKey,
    QString& aServiceTicket, QString& aSTID, int64_t& aPrivateSyncNum, int64_t& aCommonSyncNum)
{
    FTotalDevs = -1;
    FAuthDevs = -1;

    Json inner = {
        { "userid", FReqInfo.FUserId.toStdString() },
        { "sessid", FTempSessId.toStdString() },
        { "uuid", aUUID.toStdString() },
    };
    if (FLegacyParam != lpAll)
        inner["pwd"] = aPassword.toStdString();
    inner["devinfo"] = {
        { "model", QSysInfo::prettyProductName().toStdString() },
        { "macaddr", GetOSUserName().toStdString() },
    };

    // What proves the sign-in, and so keys the body: the code, or a proof of the password.
    QString randomKey;
    QString secret;
    if (FLegacyParam == lpPC) {
        randomKey = TPelkoCryptoFmx::GetRandomBase64String(kRandomKeyLength);
        secret = TPelkoCryptoFmx::MD5_toString(FTempSessId + QString::fromLatin1(kLoginSalt) + randomKey);
    } else if (FLegacyParam == lpAll) {
        secret = TPelkoCryptoFmx::MD5_toString(FTempSessId + TPelkoCryptoFmx::MD5_toString(aPassword));
    } else {
        secret = aAuthNum;
    }
    const QString key = LoginKey(FReqInfo.FUserId, secret);

    Json request = {
        { "devicetype", static_cast<int>(FReqInfo.FDevType) },
        { "authstep", 1 },
        { "userid", FReqInfo.FUserId.toStdString() },
        { "legacy", static_cast<int>(FLegacyParam) },
    };
    if (FLegacyParam == lpPC)
        request["randkey"] = randomKey.toStdString();
    else if (FLegacyParam == lpAll)
        request["hashsessid"] = secret.toStdString();
    request["pubdev"] = aPubDev;
    request["sessid"] = FTempSessId.toStdString();
    request["close"] = aIsOtherClose;
    request["body"]
        = TPelkoCryptoFmx::AES128CBC_EncryptUrl(TTalkJsonSpec::JsonToRawByteString(inner), key).toStdString();
    request["ver"] = kProtocolVer;

    const Json reply = PostJson(request);

    int result = -1;
    if (!JsonResultExists(reply, result)) {
        AddLog(lolInfo, QStringLiteral("ExecSessReg failed. ret_j is null"));
        return -1;
    }
    if (result != 0) {
        QString prefix;
        switch (result) {
        case kResultWrongCode:
        case kResultCodeExpired:
        case kResultTooManyTries:
            prefix = QStringLiteral("join failed. ret_code=%1 errormsg:").arg(result);
            break;
        default:
            prefix = QStringLiteral("join failed. FTempSessId field not exists errormsg:");
        }
        AddLog(lolInfo, prefix + TextField(reply, "body").value_or(QString()));
        return result;
    }
    const std::optional<QString> body = TextField(reply, "body");
    if (!body) {
        AddLog(lolInfo, QStringLiteral("join failed. FTempSessId field not exists"));
        return -1;
    }

    Json session;
    try {
        const QString plain = TPelkoCryptoFmx::AES128CBC_DecryptUrl(*body, key);
        session = ParseOutsideJson(plain.toUtf8(), "login reply");
    } catch (const std::exception&) {
        session = nullptr;
    }
    const auto userId = TextField(session, "userid");
    const auto talkId = TextField(session, "talkid");
    const auto talkHost = TextField(session, "talkhost");
    const auto stid = TextField(session, "stid");
    const auto sessKey = TextField(session, "sesskey");
    const auto ticket = TextField(session, "svcticket");
    const auto privateSyncNum = IntField(session, "priboxno");
    const auto commonSyncNum = IntField(session, "pubboxno");
    if (!userId || !talkId || !talkHost || !stid || !sessKey || !ticket || !privateSyncNum
        || !commonSyncNum) {
        AddLog(lolInfo, QStringLiteral("join failed. the session reply is incomplete"));
        return -1;
    }
    // A session granted to another user is not this sign-in's.
    if (userId->compare(FReqInfo.FUserId, Qt::CaseInsensitive) != 0) {
        AddLog(lolWarn, QStringLiteral("join failed. the session reply names another user"));
        return -1;
    }

    aEMail = *userId;
    aTalkId = *talkId;
    aTalkHost = *talkHost;
    aSTID = *stid;
    aSessKey = *sessKey;
    aServiceTicket = *ticket;
    aPrivateSyncNum = *privateSyncNum;
    aCommonSyncNum = *commonSyncNum;
    if (const auto total = IntField(reply, "totaldevs"))
        FTotalDevs = static_cast<int>(*total);
    if (const auto authed = IntField(reply, "authdevs"))
        FAuthDevs = static_cast<int>(*authed);
    return 0;
}

bool TLoginRestClient::doLogoutProcess(const QString& aTalkId, const QString& aUserId, const QString& aSTID,
    const QString& aSessKey, const QString& aAuth)
{
    const Json request = {
        { "userid", aUserId.toStdString() },
        { "from", (aTalkId + u'#' + aUserId).toStdString() },
        { "unregi", 0 },
        { "close", 0 },
        { "ver", kProtocolVer },
    };
    AddLog(lolInfo, QStringLiteral(" >> Request Logout : ") + TTalkJsonSpec::JsonToRawByteString(request));

    clearHeader();
    SetSessionHeaders(aTalkId, aSTID, aAuth);

    try {
        const Json reply = SendEncJson(request, aSessKey);
        int result = -1;
        return JsonResultExists(reply, result) && result == 0;
    } catch (const std::exception& e) {
        AddLog(lolInfo, ExceptionLogText("TLoginRestClient.doLogoutProcess", e));
        return false;
    }
}
