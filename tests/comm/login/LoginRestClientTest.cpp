// The device sign-in and the logout against the stand-in server, which opens
// the login body with its own implementation of the key and the cipher.
#include "comm/login/LoginRestClient.h"

#include "foundation/client/ClientLib.h"
#include "foundation/crypto/PelkoCryptoFmx.h"
#include "tests/comm/agent/CommTestSupport.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

namespace {

using testsupport::StandInServer;
using Json = nlohmann::ordered_json;

// AddUser registers this password with the server and the sign-ins send it. The sign-in test also
// searches the log for it, so it has to be a string no log line contains by chance.
const std::string kPassword = "gw-pass!9";
// The two ids differ so that a mix-up shows: kHashUUID travels in the clear as "hashuuid" in step
// 0, kUUID only inside the encrypted body of step 1 as "uuid".
const QString kUUID = QStringLiteral("0123456789ABCDEF0123456789ABCDEF01234567");
const QString kHashUUID = QStringLiteral("FEDCBA9876543210FEDCBA9876543210FEDCBA98");

// ordered_json iterates in insertion order, so comparing two of these lists checks the order of
// the keys on the wire as well as which keys are there.
std::vector<std::string> Keys(const Json& aObject)
{
    std::vector<std::string> keys;
    for (const auto& item : aObject.items())
        keys.push_back(item.key());
    return keys;
}

// The login key computed without the client's crypto code.
QString IndependentLoginKey(const std::string& aUserId, const std::string& aSecret)
{
    // SHA-256 gives 32 bytes, which encode to 44 characters including one trailing "=". The
    // padding is kept, so for the inner hash it is part of what the outer hash reads.
    const auto b64url = [](const QByteArray& aData) {
        return QCryptographicHash::hash(aData, QCryptographicHash::Sha256)
            .toBase64(QByteArray::Base64UrlEncoding);
    };
    // The secret is hashed first, its text appended to the user id, and the whole hashed again.
    // The first 16 characters of that text are the key, 16 bytes as AES-128 needs.
    return QString::fromLatin1(
        b64url(QByteArray::fromStdString(aUserId) + b64url(QByteArray::fromStdString(aSecret))).left(16));
}

// What the session's out parameters receive; sentinels show what was not set.
struct SessionOut {
    QString email = "-", talkId = "-", talkHost = "-", sessKey = "-", ticket = "-", stid = "-";
    int64_t privateSeq = -7, commonSeq = -7;
    // True only if all eight values still hold their sentinels, so a login that fails halfway and
    // has already written one of them is caught.
    bool Untouched() const
    {
        return email == "-" && talkId == "-" && talkHost == "-" && sessKey == "-" && ticket == "-"
            && stid == "-" && privateSeq == -7 && commonSeq == -7;
    }
};

// Gives each test its own server, log capture and user numbering. A test registers a user with
// AddUser, calls Start to get a temporary session, then Login to trade it for a real one. Start
// stores the client that Login goes on with, so Login without an earlier Start would dereference a
// null pointer.
class LoginRestClientTest : public ::testing::Test {
protected:
    // The counter is raised before use, so the first user of a test is T101 and no two share a
    // talk id. The wrong codes used in the tests, such as "000000" and "111111", must stay
    // different from the default code here.
    void AddUser(const std::string& aUserId, int aLegacy, const std::string& aCode = "482910")
    {
        server.addUser(aUserId, "T" + std::to_string(++talkIds),
            { { "password", kPassword }, { "legacy", aLegacy }, { "authcode", aCode } });
    }

    // As the session core starts a sign-in.
    int Start(const std::string& aUserId)
    {
        // A new client for every sign-in, so no temporary session, login mode or device count is
        // carried over from the one before.
        client
            = std::make_unique<TLoginRestClient>(StandInServer::host(), server.httpPort(), "/talkgw/preregi");
        client->AddHeader("DevType", "5");
        client->AddHeader("ProgVer", GetVersionForDisp());
        client->AddHeader("ProtocolVer", "2");
        TLoginReqInfo info;
        info.FDevType = etMacOS;
        info.FAuthStep = 0;
        info.FUserId = QString::fromStdString(aUserId);
        // These are starting values only. Step 0 sends "email" and the user id for lpDefault, but
        // "login" or "legacy" with "-" as the param when the gateway reports another mode.
        info.FAuthType = "email";
        info.FParam = info.FUserId;
        info.FHashUUID = kHashUUID;
        // 0 means a temporary session was obtained. Otherwise it is the gateway's own code, such
        // as 18 for an unknown user, or -1 when an answer could not be used.
        return client->getTempSSID(info);
    }

    // Can be called repeatedly after one Start, which is how the wrong-code test uses up its tries
    // on a single temporary session.
    int Login(const std::string& aCode, const std::string& aPassword, SessionOut& aOut, int aClose = 0,
        int aPubDev = 0)
    {
        return client->doLoginProcess(QString::fromStdString(aCode), QString::fromStdString(aPassword), kUUID,
            aClose, aPubDev, aOut.email, aOut.talkId, aOut.talkHost, aOut.sessKey, aOut.ticket, aOut.stid,
            aOut.privateSeq, aOut.commonSeq);
    }

    Json Requests(const std::string& aPath) const { return server.log(0, aPath); }

    StandInServer server;
    // Must stay above log: members are built in order of declaration and the capture's path comes
    // from home. Destruction runs in reverse, so the capture ends before the directory object
    // does.
    testsupport::TempHome home;
    commtest::LogCapture log { home.file("log") };
    std::unique_ptr<TLoginRestClient> client;
    int talkIds = 100;
};

TEST_F(LoginRestClientTest, SignInInEachLoginModeGivesTheServersSession)
{
    // What one login mode changes in the requests. Both key lists are in sending order; outerKeys
    // is the clear part of step 1, innerKeys the part the server decrypts.
    struct Mode {
        int legacy;
        const char* authType;
        bool paramIsUserId;
        std::vector<std::string> outerKeys;
        std::vector<std::string> innerKeys;
    };
    // lpPC adds "randkey" to the outer body and lpAll adds "hashsessid" in the same place. lpAll
    // is also the one mode whose inner body carries no "pwd".
    const std::vector<Mode> modes = {
        { lpDefault, "email", true,
            { "devicetype", "authstep", "userid", "legacy", "pubdev", "sessid", "close", "body", "ver" },
            { "userid", "sessid", "uuid", "pwd", "devinfo" } },
        { lpPC, "login", false,
            { "devicetype", "authstep", "userid", "legacy", "randkey", "pubdev", "sessid", "close", "body",
                "ver" },
            { "userid", "sessid", "uuid", "pwd", "devinfo" } },
        { lpAll, "legacy", false,
            { "devicetype", "authstep", "userid", "legacy", "hashsessid", "pubdev", "sessid", "close", "body",
                "ver" },
            { "userid", "sessid", "uuid", "devinfo" } },
    };
    // Every user of this test is in b.com, so the broadcast value set here is what
    // DomainBroadCastFlag must report in each pass.
    server.call("/domain/add", { { "domain", "b.com" }, { "broadcast", 1 } });
    // Collects what must not reach the log over all passes; it is searched for once, after the
    // loop.
    std::vector<std::string> secrets = { kPassword };

    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.authType);
        // Without this the counts of exactly one request below would include those of the previous
        // mode.
        server.clearLog();
        const std::string userId = "user" + std::to_string(mode.legacy) + "@b.com";
        AddUser(userId, mode.legacy);

        ASSERT_EQ(Start(userId), 0);
        EXPECT_EQ(client->getLegacyParam(), mode.legacy);
        EXPECT_EQ(client->DomainBroadCastFlag(), 1);

        const Json preregi = Requests("/talkgw/preregi");
        ASSERT_EQ(preregi.size(), 1u);
        EXPECT_EQ(preregi[0]["body"], Json({ { "userid", userId }, { "ver", 2 } }));
        EXPECT_EQ(preregi[0]["headers"]["DevType"], "5");
        EXPECT_EQ(preregi[0]["headers"]["ProtocolVer"], "2");

        const Json step0 = Requests("/talkex/devauth");
        ASSERT_EQ(step0.size(), 1u);
        // The authtype and param expected here follow from the mode the gateway answered, not from
        // what Start put into the request info.
        const Json expectedStep0 = { { "devicetype", 5 }, { "authstep", 0 }, { "userid", userId },
            { "authtype", mode.authType }, { "param", mode.paramIsUserId ? userId : "-" },
            { "hashuuid", kHashUUID.toStdString() }, { "ver", 2 } };
        EXPECT_EQ(step0[0]["body"], expectedStep0);
        EXPECT_EQ(Keys(step0[0]["body"]), Keys(expectedStep0));
        EXPECT_EQ(step0[0]["headers"]["Encryption"], "1");
        EXPECT_FALSE(step0[0]["headers"].contains("DevType")); // the gateway's headers were cleared

        const std::string code = server.authCode(userId);
        secrets.push_back(code);
        SessionOut out;
        // close is 0 and pubdev is 1 on purpose: with equal values, swapped arguments would go
        // unnoticed in the outer body.
        ASSERT_EQ(Login(code, kPassword, out, 0, 1), 0);

        // The log now holds two devauth requests, step 0 and step 1, and the last one is the
        // login.
        const Json step1 = Requests("/talkex/devauth").back();
        const Json& outer = step1["body"];
        EXPECT_EQ(Keys(outer), mode.outerKeys);
        EXPECT_EQ(outer["authstep"], 1);
        EXPECT_EQ(outer["legacy"], mode.legacy);
        EXPECT_EQ(outer["pubdev"], 1);
        EXPECT_EQ(outer["close"], 0);
        // The inner body as the server decrypted it, so these checks also prove that client and
        // server derive the same key.
        const Json& inner = step1["innerBody"];
        EXPECT_EQ(Keys(inner), mode.innerKeys);
        EXPECT_EQ(inner["uuid"], kUUID.toStdString());
        EXPECT_EQ(Keys(inner["devinfo"]), std::vector<std::string>({ "model", "macaddr" }));
        // Despite its name, "macaddr" carries the name of the operating system user.
        EXPECT_EQ(inner["devinfo"]["macaddr"], GetOSUserName().toStdString());
        // The inner body of lpAll has no "pwd", and operator[] on a const object must not be given
        // a missing key.
        if (mode.legacy != lpAll) {
            EXPECT_EQ(inner["pwd"], kPassword);
        }

        // The session as the server granted it, before encryption. Note the renamed fields:
        // "svcticket" arrives as ticket, "priboxno" as privateSeq and "pubboxno" as commonSeq.
        const Json& granted = step1["innerReply"];
        EXPECT_EQ(out.email.toStdString(), granted["userid"]);
        EXPECT_EQ(out.talkId.toStdString(), granted["talkid"]);
        EXPECT_EQ(out.talkHost.toStdString(), granted["talkhost"]);
        EXPECT_EQ(out.stid.toStdString(), granted["stid"]);
        EXPECT_EQ(out.sessKey.toStdString(), granted["sesskey"]);
        EXPECT_EQ(out.ticket.toStdString(), granted["svcticket"]);
        EXPECT_EQ(out.privateSeq, granted["priboxno"].get<int64_t>());
        EXPECT_EQ(out.commonSeq, granted["pubboxno"].get<int64_t>());
        EXPECT_EQ(client->TotalDevs(), 1);
        EXPECT_EQ(client->AuthDevs(), 1);

        // The secret the login key is made from: the mailed code for lpDefault, the "hashsessid"
        // value for lpAll. lpPC sends neither, so the proof stays empty and no key is added for
        // it.
        const std::string proof = mode.legacy == lpDefault ? code
            : outer.contains("hashsessid")                 ? outer["hashsessid"].get<std::string>()
                                                           : std::string();
        if (!proof.empty())
            secrets.push_back(IndependentLoginKey(userId, proof).toStdString());
        secrets.push_back(out.sessKey.toStdString());
        secrets.push_back(out.ticket.toStdString());
        // The encrypted body counts as a secret too: not even the ciphertext may be logged.
        secrets.push_back(outer["body"].get<std::string>());
    }

    const QString written = log.Stop();
    for (const std::string& secret : secrets)
        EXPECT_FALSE(written.contains(QString::fromStdString(secret))) << secret;
}

TEST_F(LoginRestClientTest, RefusedLoginsReturnTheServersCodeAndLogItsText)
{
    struct Case {
        const char* name;
        bool rightCode;
        std::string password;
        int codeTtlSec;
        int result;
        QString logLine;
    };
    // A wrong code and a wrong password both return 8. With a wrong code the key is wrong and the
    // body does not open; with a wrong password it opens and the password is refused. Only the
    // logged text tells them apart.
    const std::vector<Case> cases = {
        { "wrong code", false, kPassword, 180, 8,
            "join failed. ret_code=8 errormsg:body does not open with the expected key" },
        { "wrong password", true, "nope", 180, 8, "join failed. ret_code=8 errormsg:wrong password" },
        { "expired code", true, kPassword, 0, 12, "join failed. ret_code=12 errormsg:code expired" },
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set in every pass, before the sign-in starts, so the lifetime of 0 in one case cannot
        // leak into another.
        server.call("/config/set", { { "codeTtlSec", c.codeTtlSec } });
        const std::string userId = "refused" + std::to_string(++n) + "@b.com";
        AddUser(userId, lpDefault);
        ASSERT_EQ(Start(userId), 0);
        SessionOut out;
        EXPECT_EQ(Login(c.rightCode ? server.authCode(userId) : "000000", c.password, out), c.result);
        EXPECT_TRUE(out.Untouched());
    }
    const QString written = log.Stop();
    for (const Case& c : cases)
        EXPECT_TRUE(written.contains(c.logLine)) << c.logLine.toStdString();
}

TEST_F(LoginRestClientTest, ThirdWrongCodeEndsTheTries)
{
    AddUser("kim@b.com", lpDefault);
    // One Start serves all four logins, as the tries are counted across them.
    ASSERT_EQ(Start("kim@b.com"), 0);
    const std::string code = server.authCode("kim@b.com");
    SessionOut out;
    EXPECT_EQ(Login("111111", kPassword, out), srWrongCode);
    EXPECT_EQ(Login("222222", kPassword, out), srWrongCode);
    EXPECT_EQ(Login("333333", kPassword, out), srTooManyTries);
    // The right code no longer helps once the tries are used up.
    EXPECT_EQ(Login(code, kPassword, out), srTooManyTries);
    EXPECT_TRUE(out.Untouched());
    EXPECT_TRUE(log.Stop().contains("join failed. ret_code=13 errormsg:too many wrong codes"));
}

TEST_F(LoginRestClientTest, GatewayAnswersThatOpenNoSession)
{
    AddUser("lee@b.com", lpDefault);
    const std::string redirect = server.baseUrl() + "/talkex/devauth";
    // devauthPosts tells how far the sign-in got: 0 if it stopped at the gateway's answer, 1 if
    // step 0 was sent. An empty logLine means no text is checked for that case.
    struct Case {
        const char* name;
        std::string path;
        Json fault;
        int result;
        int devauthPosts;
        QString logLine;
    };
    // The gateway's code 99 is returned as it is, while a refusal in step 0, result 3 here,
    // becomes -1 even though a "sessid" came with it.
    const std::vector<Case> cases = {
        { "no reply", "/talkgw/preregi", { { "action", "reset" } }, -1, 0,
            "ExecSessReg failed. ret_j is null" },
        { "protocol mismatch", "/talkgw/preregi", { { "result", 99 } }, 99, 0,
            "join failed. redirecturl field not exists 2" },
        { "no redirect url", "/talkgw/preregi", { { "reply", { { "result", 0 } } } }, -1, 0,
            "join failed. redirecturl field not exists 1" },
        { "blank redirect url", "/talkgw/preregi",
            { { "reply", { { "result", 1 }, { "redirecturl", "  " } } } }, -1, 0, "" },
        { "redirect to another scheme", "/talkgw/preregi",
            { { "reply", { { "result", 0 }, { "redirecturl", "file:///etc/passwd" } } } }, -1, 0,
            "join failed. redirecturl is not an http address" },
        { "no sessid", "/talkex/devauth", { { "reply", { { "result", 0 } } } }, -1, 1,
            "join failed. FTempSessId field not exists" },
        { "refused temporary session", "/talkex/devauth",
            { { "reply", { { "result", 3 }, { "sessid", "S1" } } } }, -1, 1,
            "join failed. FTempSessId field not exists" },
        { "blank sessid", "/talkex/devauth", { { "reply", { { "result", 0 }, { "sessid", " " } } } }, -1, 1,
            "join failed. FTempSessId is empty" },
        { "no temporary session reply", "/talkex/devauth", { { "status", 500 } }, -1, 1,
            "ExecSessReg failed. ret_j is null" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearLog();
        // Drops any scripted answer left from the previous case, so that only this case's fault is
        // in play.
        server.call("/script/clear");
        server.script(c.path, c.fault);
        EXPECT_EQ(Start("lee@b.com"), c.result);
        EXPECT_EQ(Requests("/talkex/devauth").size(), size_t(c.devauthPosts));
    }
    // Unknown user: the gateway's own code comes back as it is.
    EXPECT_EQ(Start("nobody@b.com"), 18);

    // Without "domainbroadcast" and "legacy" the flag stays -1 and the mode the default.
    server.script("/talkgw/preregi", { { "reply", { { "result", 0 }, { "redirecturl", redirect } } } });
    EXPECT_EQ(Start("lee@b.com"), 0);
    EXPECT_EQ(client->DomainBroadCastFlag(), -1);
    EXPECT_EQ(client->getLegacyParam(), lpDefault);

    const QString written = log.Stop();
    for (const Case& c : cases) {
        // contains() is true for an empty string, so a case without a log line would pass without
        // having checked anything.
        if (!c.logLine.isEmpty()) {
            EXPECT_TRUE(written.contains(c.logLine)) << c.name;
        }
    }
}

// A reply of result 0 must grant this user a whole session; anything less is
// a failure, and no out value changes.
TEST_F(LoginRestClientTest, SessionReplyThatDoesNotAnswerTheRequestIsAFailure)
{
    AddUser("park@b.com", lpDefault);
    // The complete grant. Each faulty variant below is a copy with one thing changed, so a failure
    // points at that one check.
    const Json whole = { { "userid", "park@b.com" }, { "talkid", "T9" }, { "talkhost", "127.0.0.1" },
        { "stid", "ST1" }, { "sesskey", "K123456789012345" }, { "svcticket", "TK" }, { "priboxno", 3 },
        { "pubboxno", 4 } };
    struct Case {
        const char* name;
        Json session;
    };
    Json otherUser = whole;
    otherUser["userid"] = "intruder@b.com";
    Json noTicket = whole;
    noTicket.erase("svcticket");
    Json textSeq = whole;
    // The number is right but its type is not: a sequence sent as text is refused, not converted.
    textSeq["priboxno"] = "3";
    const std::vector<Case> cases = { { "another user", otherUser }, { "no ticket", noTicket },
        { "sequence as text", textSeq }, { "not JSON", nullptr } };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Start("park@b.com"), 0);
        const std::string code = server.authCode("park@b.com");
        const QString key = IndependentLoginKey("park@b.com", code);
        // The null case stands for a body that decrypts properly but is not JSON, so the failure
        // comes from parsing and not from the key.
        const QString plain
            = c.session.is_null() ? QStringLiteral("<html>") : QString::fromStdString(c.session.dump());
        // Scripted only after Start, because step 0 posts to the same path and would otherwise
        // receive this answer.
        server.script("/talkex/devauth",
            { { "reply",
                { { "result", 0 },
                    { "body", TPelkoCryptoFmx::AES128CBC_EncryptUrl(plain, key).toStdString() },
                    { "totaldevs", 2 }, { "authdevs", 2 } } } });
        SessionOut out;
        EXPECT_EQ(Login(code, kPassword, out), -1);
        EXPECT_TRUE(out.Untouched());
        // The reply did carry "totaldevs" 2, but the counts of a refused reply are not taken over
        // either.
        EXPECT_EQ(client->TotalDevs(), -1);
    }

    // The same reply with the whole session is taken.
    ASSERT_EQ(Start("park@b.com"), 0);
    const std::string code = server.authCode("park@b.com");
    server.script("/talkex/devauth",
        { { "reply",
            { { "result", 0 },
                { "body",
                    TPelkoCryptoFmx::AES128CBC_EncryptUrl(
                        QString::fromStdString(whole.dump()), IndependentLoginKey("park@b.com", code))
                        .toStdString() } } } });
    SessionOut out;
    EXPECT_EQ(Login(code, kPassword, out), 0);
    EXPECT_EQ(out.talkId, "T9");
    EXPECT_EQ(out.privateSeq, 3);
    EXPECT_EQ(client->TotalDevs(), -1); // not in the reply
}

// Needs no Start: the logout works from the values of a session that SignedInUser already holds.
TEST_F(LoginRestClientTest, LogoutEndsTheSessionOnce)
{
    commtest::SignedInUser user(server, "choi@b.com", "T500");
    const settingtest::Account& a = user.account;
    TLoginRestClient logout(StandInServer::host(), server.httpPort(), "/talkex/logout");

    EXPECT_TRUE(logout.doLogoutProcess(a.talkId, a.userId, a.stid, a.sessKey, user.setting->Authenticator()));
    const Json sent = Requests("/talkex/logout");
    ASSERT_EQ(sent.size(), 1u);
    const Json expected = { { "userid", "choi@b.com" }, { "from", "T500#choi@b.com" }, { "unregi", 0 },
        { "close", 0 }, { "ver", 2 } };
    EXPECT_EQ(Keys(sent[0]["body"]), Keys(expected));
    EXPECT_EQ(sent[0]["body"], expected);
    EXPECT_TRUE(sent[0]["auth"]["ok"]);
    EXPECT_TRUE(sent[0]["headerErrors"].empty());

    // The session is gone: the server no longer knows it (401).
    EXPECT_FALSE(
        logout.doLogoutProcess(a.talkId, a.userId, a.stid, a.sessKey, user.setting->Authenticator()));
    // The refused logout, as the server answered it.
    const Json answered = server.waitRequests("/talkex/logout", 2);
    ASSERT_EQ(answered.size(), 2u);
    EXPECT_EQ(answered[1].at("status"), 401);

    const QString written = log.Stop();
    EXPECT_TRUE(
        written.contains(" >> Request Logout : {\"userid\":\"choi@b.com\",\"from\":\"T500#choi@b.com\""));
    // The logout request is logged in readable form, so this makes sure the session key is not
    // part of what is written.
    EXPECT_FALSE(written.contains(a.sessKey));
}

} // namespace
