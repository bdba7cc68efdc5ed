/*
 * Carries out the device sign-in, in two stages, and the sign-out as blocking JSON posts.
 * getTempSSID asks the gateway for an address and a login mode, turns this same client to that
 * address and keeps the temporary session id it gets there. doLoginProcess builds on that state:
 * the target, the mode, the user id and the temporary session must be in place before it runs. It
 * encrypts the login under a derived key and opens the reply with the same key. doLogoutProcess
 * takes its session values from its arguments instead.
 */
#include "comm/login/LoginRestClient.h"

#include "foundation/base/Logger.h"
#include "foundation/base/ProtocolSecrets.h"
#include "foundation/client/ClientLib.h"
#include "foundation/crypto/PelkoCryptoFmx.h"
#include "foundation/jsonspec/TalkJsonSpec.h"

#include <QSysInfo>

#include <optional>

using Json = nlohmann::ordered_json;

namespace {

constexpr int kProtocolVer = 2;
constexpr int kRandomKeyLength = 16;
// Sixteen base64url characters are sixteen ASCII bytes, the key size of AES-128.
constexpr int kLoginKeyLength = 16;

// A missing field and one of another type both give nullopt, so callers need a single test and a
// wrong type raises nothing. On a null JSON value find returns end, which doLoginProcess relies on
// after a failed decryption.
std::optional<QString> TextField(const Json& aJson, const char* aName)
{
    const auto it = aJson.find(aName);
    if (it == aJson.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// Accepts whole numbers only: 1 passes, while 1.0 and "1" count as absent.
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

// The next post may go to another host, because doGetTempSSID changes the target between two
// posts; no connection is carried over.
Json TLoginRestClient::PostJson(const Json& aJson)
{
    Json reply = SendJson(aJson);
    if (FHttpClient)
        FHttpClient->Disconnect();
    return reply;
}

TServerResult TLoginRestClient::getTempSSID(const TLoginReqInfo& aReqInfo)
{
    FReqInfo = aReqInfo;
    const TServerResult result = doGetRedirectUrl();
    if (result != srOk && result != srTempSession)
        return result;
    // The gateway's own result is what the caller gets when the second stage succeeds, so
    // srTempSession is not flattened to srOk. A failed second stage turns either value into
    // srNoReply.
    return doGetTempSSID() ? result : srNoReply;
}

TServerResult TLoginRestClient::doGetRedirectUrl()
{
    // Cleared before the request, so a failed call does not show the flag of an earlier one.
    FDomainBroadCastFlag = -1;
    const Json reply = PostJson({ { "userid", FReqInfo.FUserId.toStdString() }, { "ver", kProtocolVer } });

    int code = srNoReply;
    if (!JsonResultExists(reply, code)) {
        AddLog(lolWarn, QStringLiteral("ExecSessReg failed. ret_j is null"));
        return srNoReply;
    }
    const TServerResult result = TServerResult(code);
    if (result != srOk && result != srTempSession) {
        AddLog(lolWarn, QStringLiteral("join failed. redirecturl field not exists 2"));
        return result;
    }
    if (!reply.contains("redirecturl")) {
        AddLog(lolWarn, QStringLiteral("join failed. redirecturl field not exists 1"));
        return result;
    }
    FRcvRedirectUrl = TextField(reply, "redirecturl").value_or(QString());
    // The two legacy modes replace the auth type and parameter that the second stage sends.
    // Another number selects lpDefault and keeps the caller's two values; without an integer here
    // the mode held so far stays in force.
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
    // A result of srOk with a blank address is still a failure, since the second stage would have
    // nowhere to go.
    return FRcvRedirectUrl.trimmed().isEmpty() ? srNoReply : result;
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
    // The qualifier matters: the plain name is the sign-in request here, while the base's target
    // has to change for this post and the later one of doLoginProcess.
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

    int result = srNoReply;
    if (!JsonResultExists(reply, result)) {
        AddLog(lolInfo, QStringLiteral("ExecSessReg failed. ret_j is null"));
        return false;
    }
    const std::optional<QString> sessId = TextField(reply, "sessid");
    if (result != srOk || !sessId) {
        AddLog(lolInfo, QStringLiteral("join failed. FTempSessId field not exists"));
        return false;
    }
    if (sessId->trimmed().isEmpty()) {
        AddLog(lolInfo, QStringLiteral("join failed. FTempSessId is empty"));
        return false;
    }
    // Trimming served the test only. The id is kept exactly as received, because it is sent back
    // and hashed into the login proof.
    FTempSessId = *sessId;
    return true;
}

// Picks a secret by login mode, posts the body encrypted under the key made from it, then opens
// the reply with that key. The out values are written together after the last check, so an earlier
// return leaves the caller's variables untouched.
TServerResult TLoginRestClient::doLoginProcess(const QString& aAuthNum, const QString& aPassword,
    const QString& aUUID, int aIsOtherClose, int aPubDev, QString& aEMail, QString& aTalkId,
    QString& aTalkHost, QString& aSessKey, QString& aServiceTicket, QString& aSTID, int64_t& aPrivateSyncNum,
    int64_t& aCommonSyncNum)
{
    // Reset first, so that after a failure the getters do not report an earlier login.
    FTotalDevs = -1;
    FAuthDevs = -1;
    FTempSessionGone = false;

    Json inner = {
        { "userid", FReqInfo.FUserId.toStdString() },
        { "sessid", FTempSessId.toStdString() },
        { "uuid", aUUID.toStdString() },
    };
    // In mode lpAll the password itself is not sent; its hash enters the proof below instead.
    if (FLegacyParam != lpAll)
        inner["pwd"] = aPassword.toStdString();
    inner["devinfo"] = {
        { "model", QSysInfo::prettyProductName().toStdString() },
        { "macaddr", GetOSUserName().toStdString() },
    };

    // What proves the sign-in, and so keys the body: the code, or a proof of the password.
    QString randomKey;
    QString secret;
    // Both legacy proofs contain the temporary session id, so a new temporary session needs a new
    // proof. In lpPC a fresh random key is mixed in and the password plays no part; in lpAll the
    // hashed password does. In the remaining mode the e-mailed code is the secret as it stands.
    if (FLegacyParam == lpPC) {
        randomKey = TPelkoCryptoFmx::GetRandomBase64String(kRandomKeyLength);
        secret = TPelkoCryptoFmx::MD5_toString(FTempSessId + QString::fromLatin1(kLoginSalt) + randomKey);
    } else if (FLegacyParam == lpAll) {
        secret = TPelkoCryptoFmx::MD5_toString(FTempSessId + TPelkoCryptoFmx::MD5_toString(aPassword));
    } else {
        secret = aAuthNum;
    }
    const QString key = LoginKey(FReqInfo.FUserId, secret);

    // The user id is repeated outside the encrypted body because the key depends on it: the
    // receiver needs it before the body can be opened.
    Json request = {
        { "devicetype", static_cast<int>(FReqInfo.FDevType) },
        { "authstep", 1 },
        { "userid", FReqInfo.FUserId.toStdString() },
        { "legacy", static_cast<int>(FLegacyParam) },
    };
    // The random key was drawn here, so the server can form the same secret only if it is sent
    // along.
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

    int code = srNoReply;
    if (!JsonResultExists(reply, code)) {
        AddLog(lolInfo, QStringLiteral("ExecSessReg failed. ret_j is null"));
        return srNoReply;
    }
    if (const TServerResult result = TServerResult(code); result != srOk) {
        QString prefix;
        // The cases differ only in the log text; the caller gets the server's result unchanged.
        switch (result) {
        case srWrongCode:
        case srCodeExpired:
        case srTooManyTries:
            prefix = QStringLiteral("join failed. ret_code=%1 errormsg:").arg(code);
            break;
        default:
            prefix = QStringLiteral("join failed. FTempSessId field not exists errormsg:");
        }
        AddLog(lolInfo, prefix + TextField(reply, "body").value_or(QString()));
        // A result was present in the reply, so srNoReply here is a value the server sent, not a
        // lost answer. The returned code is the same for both, and only this flag tells them
        // apart.
        FTempSessionGone = result == srNoReply;
        return result;
    }
    const std::optional<QString> body = TextField(reply, "body");
    if (!body) {
        AddLog(lolInfo, QStringLiteral("join failed. FTempSessId field not exists"));
        return srNoReply;
    }

    Json session;
    // A decryption that raises leaves a null session; each lookup below then misses, and the
    // completeness test ends the login with srNoReply.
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
        return srNoReply;
    }
    // A session granted to another user is not this sign-in's.
    if (userId->compare(FReqInfo.FUserId, Qt::CaseInsensitive) != 0) {
        AddLog(lolWarn, QStringLiteral("join failed. the session reply names another user"));
        return srNoReply;
    }

    aEMail = *userId;
    aTalkId = *talkId;
    aTalkHost = *talkHost;
    aSTID = *stid;
    aSessKey = *sessKey;
    aServiceTicket = *ticket;
    aPrivateSyncNum = *privateSyncNum;
    aCommonSyncNum = *commonSyncNum;
    // The device counts stand in the outer reply, not in the decrypted session. They are optional:
    // without them the login still succeeds and the getters keep -1.
    if (const auto total = IntField(reply, "totaldevs"))
        FTotalDevs = static_cast<int>(*total);
    if (const auto authed = IntField(reply, "authdevs"))
        FAuthDevs = static_cast<int>(*authed);
    return srOk;
}

bool TLoginRestClient::doLogoutProcess(const QString& aTalkId, const QString& aUserId, const QString& aSTID,
    const QString& aSessKey, const QString& aAuth)
{
    // The "from" value joins both ids: talk id t1 and user u@x give t1#u@x.
    const Json request = {
        { "userid", aUserId.toStdString() },
        { "from", (aTalkId + u'#' + aUserId).toStdString() },
        { "unregi", 0 },
        { "close", 0 },
        { "ver", kProtocolVer },
    };
    // This JSON is logged before encryption, so the session id, session key and authenticator must
    // stay out of it.
    AddLog(lolInfo, QStringLiteral(" >> Request Logout : ") + TTalkJsonSpec::JsonToRawByteString(request));

    clearHeader();
    SetSessionHeaders(aTalkId, aSTID, aAuth);

    // A failure to send or decrypt is logged and reported as false, just like a refusal by the
    // server, so the caller has one outcome to handle.
    try {
        const Json reply = SendEncJson(request, aSessKey);
        int result = srNoReply;
        return JsonResultExists(reply, result) && result == srOk;
    } catch (const std::exception& e) {
        AddLog(lolInfo, ExceptionLogText("TLoginRestClient.doLogoutProcess", e));
        return false;
    }
}
