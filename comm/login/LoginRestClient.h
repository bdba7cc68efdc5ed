#pragma once
// Device sign-in and sign-out of the messaging service.
//
// A sign-in runs in two calls on one client: getTempSSID asks the login
// gateway which server serves the e-mail address and in which login mode,
// then opens a temporary session there; doLoginProcess posts the encrypted
// login with the e-mailed code and/or the groupware password and returns the
// session the server grants. A separate client posts the logout.
//
// The login body travels under a key made at run time from the user id and
// the code (or the password proof); it is never stored. Nothing secret
// (password, code, keys, session values) reaches the log.
//
// Every call blocks the calling thread until the reply or the time-out.
#include "foundation/base/TalkTypes.h"
#include "foundation/client/ServerResult.h"
#include "foundation/net/RestClient.h"

#include <QString>

#include <cstdint>
#include <nlohmann/json.hpp>

// The request state of a sign-in; the caller fills it.
struct TLoginReqInfo {
    EDeviceType FDevType = etMacOS;
    int FAuthStep = 0;
    QString FUserId; // the e-mail address
    QString FAuthType; // "email"; changed by the login mode
    QString FParam; // the e-mail address; changed by the login mode
    int FVer = 0; // not sent
    QString FHashUUID; // the device identity for this address
};

class TLoginRestClient : public TRestClient {
public:
    TLoginRestClient(const QString& AHostAddr, int AHostPort, const QString& AHostUri, bool aSSLUse = false);

    // Redirect and temporary session. srNoReply when the client failed, else
    // the gateway's result; only srOk and srTempSession mean a temporary
    // session is held.
    TServerResult getTempSSID(const TLoginReqInfo& aReqInfo);

    // The encrypted login: aAuthNum the e-mailed code, aPassword the groupware
    // password, aUUID the device UUID, aIsOtherClose 1 to end the user's other
    // sessions, aPubDev 1 on a public computer. srOk is success, and only then
    // are the out values set; srNoReply when the client failed or the reply
    // does not answer this request; else the server's result.
    TServerResult doLoginProcess(const QString& aAuthNum, const QString& aPassword, const QString& aUUID,
        int aIsOtherClose, int aPubDev, QString& aEMail, QString& aTalkId, QString& aTalkHost,
        QString& aSessKey, QString& aServiceTicket, QString& aSTID, int64_t& aPrivateSyncNum,
        int64_t& aCommonSyncNum);

    // The logout of a device-authenticated session (on a client made for
    // /talkex/logout); true when the server answered result 0.
    bool doLogoutProcess(const QString& aTalkId, const QString& aUserId, const QString& aSTID,
        const QString& aSessKey, const QString& aAuth);

    // The gateway's "domainbroadcast"; -1 when it sent none.
    int DomainBroadCastFlag() const { return FDomainBroadCastFlag; }
    // The login reply's device counts; -1 when absent.
    int TotalDevs() const { return FTotalDevs; }
    int AuthDevs() const { return FAuthDevs; }
    // The server answered the last login that it does not know the temporary
    // session (result -1 in its reply): it was used up, perhaps by a login the
    // server took while its answer never came here. Only a new temporary
    // session (getTempSSID), and with it a new code, can sign in.
    bool TempSessionGone() const { return FTempSessionGone; }
    TLegacyParam getLegacyParam() const { return FLegacyParam; }
    void setLegacyParam(TLegacyParam aValue) { FLegacyParam = aValue; }

private:
    TServerResult doGetRedirectUrl();
    bool doGetTempSSID();
    // SendJson, then the connection is closed.
    nlohmann::ordered_json PostJson(const nlohmann::ordered_json& aJson);

    TLoginReqInfo FReqInfo; // hides the base's target, which is TRestClient::FReqInfo here
    QString FRcvRedirectUrl;
    int FDomainBroadCastFlag = -1;
    int FTotalDevs = -1;
    int FAuthDevs = -1;
    TLegacyParam FLegacyParam = lpDefault;
    QString FTempSessId;
    bool FTempSessionGone = false;
};
