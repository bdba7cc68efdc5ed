// The REST headers, the Authenticator and the session-key bodies of the
// settings store, sent through the REST client to the stand-in server, which
// checks them with its own (Python) implementation of the wire.
#include "foundation/settings/TalkClientSetting.h"

#include "SettingTestSupport.h"

#include "foundation/base/Logger.h"
#include "foundation/client/ClientLib.h"
#include "foundation/net/RestClient.h"
#include "tests/support/StandInServer.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace settingtest;
using testsupport::StandInServer;
using Json = nlohmann::ordered_json;

class SettingsRestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.addDomain("b.com");
        server.addUser("kim@b.com", "T100");
        const testsupport::StandInSession s = server.openSession("kim@b.com");
        // The fields are filled by position, in the order in which Account declares them. The
        // password is left out and keeps its default.
        account = { QString::fromStdString(s.userId), QString::fromStdString(s.talkId),
            QString::fromStdString(s.stid), QString::fromStdString(s.sessKey),
            QString::fromStdString(s.ticket), StandInServer::host() };
        setting = std::make_unique<TTalkClientSetting>(home.appFolder(), kMac);
        SignIn(*setting, account);
    }

    // The headers are set once, when the client is made. A test that changes the session therefore
    // builds a new client afterwards.
    std::unique_ptr<TRestClient> Client(const QString& path)
    {
        auto client = std::make_unique<TRestClient>(setting->getTalkHost(), server.httpPort(), path, false);
        setting->setRestClientHeader(*client);
        return client;
    }

    // One encrypted request as the agents send it; the reply bytes, or nothing.
    std::optional<QByteArray> Send(TRestClient& client, const Json& request)
    {
        QByteArray body;
        setting->getJsonMsgEncrypt(request, body);
        // The buffer works directly on body and does not own it, so body has to outlive the
        // stream.
        QBuffer stream(&body);
        stream.open(QIODevice::ReadOnly);
        QByteArray reply;
        // A failed request gives nullopt, which keeps it apart from a successful one with an empty
        // reply.
        if (!client.SendEncStream(stream, reply))
            return std::nullopt;
        return reply;
    }

    StandInServer server;
    SettingHome home;
    Account account;
    // Declared last and so destroyed first, while the home folder it was opened on still exists.
    std::unique_ptr<TTalkClientSetting> setting;
};

TEST_F(SettingsRestTest, HeadersAuthenticatorAndBodyArriveAsTheServerExpects)
{
    // Logging starts before the first request, so that the search for secrets at the end covers
    // the whole exchange.
    const QString logDir = home.file("log");
    InitLogger(logDir, 5, lolDebug);

    auto client = Client("/talkex/checkheaders");
    const Json request = { { "ver", 2 }, { "msg", "한글/text" } };
    const auto reply = Send(*client, request);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(setting->getJsonMsgDecrypt(*reply), Json({ { "result", 0 } }));

    const Json entries = server.log(0, "/talkex/checkheaders");
    ASSERT_EQ(entries.size(), 1u);
    const Json& e = entries[0];
    const Json& h = e["headers"];
    EXPECT_EQ(h["Encryption"], "1");
    EXPECT_EQ(h["TalkID"], account.talkId.toStdString());
    EXPECT_EQ(h["STID"], account.stid.toStdString());
    EXPECT_EQ(h["DevType"], "5");
    EXPECT_EQ(h["ProgVer"], GetVersionForDisp().toStdString());
    EXPECT_EQ(h["ProtocolVer"], "2");
    EXPECT_EQ(h["User-Agent"], "Mozilla/4.0 (compatible; MSIE 5.01; Windows NT)");
    EXPECT_EQ(h["Content-Type"], "application/x-www-form-urlencoded");
    EXPECT_FALSE(h.contains("Expect"));
    EXPECT_TRUE(e["auth"]["ok"]) << e["auth"].dump();
    EXPECT_EQ(e["body"], request);

    // The time the server found is Korea's "now".
    const QDateTime sent
        = QDateTime::fromString(QString::fromStdString(e["auth"]["time"]), "yyyy-MM-dd HH:mm:ss");
    const QDateTime korea = QDateTime::currentDateTimeUtc().addSecs(9 * 3600);
    // Both times are compared as plain wall-clock values: the Korean time is rebuilt without its
    // UTC mark, because the parsed one has none either. 20:00 UTC, for example, has to arrive as
    // 05:00 of the next day, give or take 5 seconds.
    EXPECT_LE(std::abs(QDateTime(korea.date(), korea.time()).secsTo(sent)), 5);

    // The same headers set directly on a connection (background senders).
    TCurlHttpClient http(false);
    setting->AddRestClientHeader(http);
    QByteArray body;
    setting->getJsonMsgEncrypt(request, body);
    http.Post(QString::fromStdString(server.baseUrl()) + "/talkex/direct", body);
    EXPECT_TRUE(server.log(0, "/talkex/direct")[0]["auth"]["ok"]);

    DeinitLogger();
    QString log;
    for (const QFileInfo& f : QDir(logDir).entryInfoList(QDir::Files)) {
        QFile file(f.filePath());
        file.open(QIODevice::ReadOnly);
        log += QString::fromUtf8(file.readAll());
    }
    // The value is taken from the request as the server received it, so the log is searched for
    // exactly what went over the wire.
    const QString authenticator = QString::fromStdString(h["Authenticator"].get<std::string>());
    for (const QString& secret : { account.sessKey, account.ticket, authenticator })
        EXPECT_FALSE(log.contains(secret));
}

TEST_F(SettingsRestTest, UnauthorisedRequestsFailWithStatus401)
{
    auto client = Client("/talkex/x");
    // The wrong key also has 16 characters, the length of an AES-128 key, so the request is still
    // built and sent and the refusal comes from the server.
    setting->setSessKey("wrongwrongwrong!"); // the Authenticator no longer opens
    client = Client("/talkex/x");
    EXPECT_FALSE(Send(*client, { { "ver", 2 } }).has_value());
    EXPECT_EQ(client->HttpClient()->ResponseCode(), 401);

    // With the right key back in place, only the closed session can explain the second 401.
    setting->setSessKey(account.sessKey);
    server.call("/session/close",
        { { "talkid", account.talkId.toStdString() }, { "stid", account.stid.toStdString() } });
    client = Client("/talkex/x");
    EXPECT_FALSE(Send(*client, { { "ver", 2 } }).has_value());
    EXPECT_EQ(client->HttpClient()->ResponseCode(), 401);
}

TEST_F(SettingsRestTest, FaultsOfTheServerAreFailures)
{
    // Status 0 stands for an exchange that ended without a response. The row with 201 shows that a
    // success code other than 200 also counts as a failure, even with a result of 0.
    struct Case {
        const char* name;
        Json fault;
        int status;
    } cases[] = {
        { "time-out", { { "delayMs", 2500 }, { "result", 0 } }, 0 },
        { "reset", { { "action", "reset" } }, 0 },
        { "closed", { { "action", "close" } }, 0 },
        { "server error", { { "status", 500 } }, 500 },
        { "created", { { "status", 201 }, { "result", 0 } }, 201 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.script("/talkex/fault", c.fault);
        auto client = Client("/talkex/fault");
        // The limit of 1000 ms is shorter than the scripted delay of 2500 ms, so the first row
        // runs into the time-out.
        client->setResponseTimeOut(1000);
        EXPECT_FALSE(Send(*client, { { "ver", 2 } }).has_value());
        EXPECT_EQ(client->HttpClient()->ResponseCode(), c.status);
    }

    // A 200 whose body is not an encrypted JSON object gives no reply object.
    server.script("/talkex/fault", { { "action", "nonjson" } });
    auto client = Client("/talkex/fault");
    auto reply = Send(*client, { { "ver", 2 } });
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(setting->getJsonMsgDecrypt(*reply).is_null());

    server.script("/talkex/fault", { { "action", "garbage" } });
    reply = Send(*client, { { "ver", 2 } });
    ASSERT_TRUE(reply.has_value());
    // Send succeeds for both bad bodies, so success there says nothing about the content. A caller
    // of getJsonMsgDecrypt has to handle a null result as well as an exception.
    EXPECT_THROW(setting->getJsonMsgDecrypt(*reply), EQuenzaError);
}

} // namespace
