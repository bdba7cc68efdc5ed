/*
 * Checks the REST client first without a network, for URL building, URL parsing and time-outs, and
 * then against a LoopbackServer that lives for one test. In the network tests a handler is
 * registered first, a client then posts to it, and the reply is compared with what the server
 * recorded. The client port in those records shows whether two requests shared a connection. The
 * last test runs the paths where no usable reply comes back.
 */
#include "foundation/net/RestClient.h"

#include "LoopbackServer.h"

#include <QBuffer>

#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;

TEST(RestRequestInfo, BuildsTheUrl)
{
    // Port 0 leaves the port out of the URL, and Init can be called again on the same object,
    // replacing the earlier values.
    TRESTRequestInfo info;
    info.Init("h", "/talkex/publishmsg", 7088, false);
    EXPECT_EQ(info.GetURL(), "http://h:7088/talkex/publishmsg");
    info.Init("h", "/talkex/publishmsg", 0, true);
    EXPECT_EQ(info.GetURL(), "https://h/talkex/publishmsg");
}

TEST(RestClientUrl, ParsesHttpAndHttpsOnly)
{
    struct Case {
        QString url;
        bool active;
        QString expected;
    } cases[] = {
        { "http://h:7088/talkex/requpauth", true, "http://h:7088/talkex/requpauth" },
        { "HTTP://h/a/b/", true, "http://h:80/a/b/" },
        { "https://files.example/up?k=v", true, "https://files.example:443/up?k=v" },
        { "https://h:8443", true, "https://h:8443" },
        { "http://h:abc/x", true, "http://h/x" },
        { "ftp://h/x", false, "" },
        { "h:7088/x", false, "" },
        { "", false, "" },
    };
    for (const Case& c : cases) {
        TRestClient client(c.url);
        EXPECT_EQ(client.Active(), c.active) << c.url.toStdString();
        EXPECT_EQ(client.URL(), c.expected) << c.url.toStdString();
        EXPECT_EQ(client.HttpClient() != nullptr, c.active);
    }
}

TEST(RestClientTimeOuts, AreAtLeastOneSecondAndReachTheConnection)
{
    TRestClient client("h", 7088, "/x", false);
    EXPECT_EQ(client.getConnectTimeOut(), 5000);
    EXPECT_EQ(client.getResponseTimeOut(), 5000);
    EXPECT_EQ(client.HttpClient()->getReadTimeout(), 5000);
    // 200 ms is below the one-second floor and is raised to 1000, while 7000 further down passes
    // unchanged. Each value is also read from the connection, since storing it in the client alone
    // would have no effect.
    client.setConnectTimeOut(200);
    EXPECT_EQ(client.getConnectTimeOut(), 1000);
    EXPECT_EQ(client.HttpClient()->getConnectTimeout(), 1000);
    client.setResponseTimeOut(7000);
    EXPECT_EQ(client.HttpClient()->getReadTimeout(), 7000);
}

class RestClientTest : public ::testing::Test {
protected:
    void Reply(const std::string& path, int status, const std::string& body,
        const std::string& contentType = "application/json")
    {
        // The handler runs later on a server thread, when the arguments of Reply are gone, so they
        // are captured by value. Call Reply before the client sends, or the path has no handler.
        srv.server.Post(path, [=, this](const httplib::Request& req, httplib::Response& res) {
            // Recording comes before the reply is filled in, so a client that has its answer will
            // find its request in Requests().
            srv.Record(req);
            res.status = status;
            res.set_content(body, contentType);
        });
    }
    TRestClient Client(const std::string& path)
    {
        return TRestClient("127.0.0.1", srv.port(), QString::fromStdString(path), false);
    }

    LoopbackServer srv;
};

TEST_F(RestClientTest, SendJsonPostsTheSerialisedObjectAndKeepsTheConnection)
{
    Reply("/talkex/x", 200, R"({"result":0,"name":"\uD55C"})");
    TRestClient client = Client("/talkex/x");
    client.AddHeader("TalkID", "T1");
    const Json reply = client.SendJson(Json { { "msg", "한/b" }, { "n", 1 } });
    ASSERT_TRUE(reply.is_object());
    EXPECT_EQ(reply["name"], "한");
    client.SendJson(Json { { "n", 2 } });

    const auto seen = srv.Requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].body, R"({"msg":"\uD55C\/b","n":1})");
    EXPECT_EQ(seen[0].headers.find("TalkID")->second, "T1");
    EXPECT_EQ(seen[0].headers.find("Content-Type")->second, "application/x-www-form-urlencoded");
    EXPECT_EQ(seen[0].version, "HTTP/1.1");
    // An equal client port means that both requests used one TCP connection.
    EXPECT_EQ(seen[0].remotePort, seen[1].remotePort);
}

TEST_F(RestClientTest, RepliesThatAreNotObjectsGiveNull)
{
    Reply("/array", 200, "[1,2]");
    Reply("/text", 200, "<html>busy</html>", "text/html");
    Reply("/ok", 200, R"({"result":0})");
    TRestClient array = Client("/array");
    TRestClient text = Client("/text");

    // Not JSON at all: null, and the connection stays for the next request.
    EXPECT_TRUE(text.SendJson(Json::object()).is_null());
    // The order of the four calls matters: records 0 and 1 belong to /text, records 2 and 3 to
    // /array, and the port checks below rely on it.
    EXPECT_TRUE(text.SendJson(Json::object()).is_null());
    // JSON but not an object: null, and the connection is closed.
    EXPECT_TRUE(array.SendJson(Json::object()).is_null());
    EXPECT_TRUE(array.SendJson(Json::object()).is_null());

    const auto seen = srv.Requests();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].remotePort, seen[1].remotePort);
    EXPECT_NE(seen[2].remotePort, seen[3].remotePort);
}

TEST_F(RestClientTest, ReplyTextIsDecodedByItsCharsetAndUtf8WithoutOne)
{
    // E9 is é in ISO-8859-1 but is not valid UTF-8 on its own, so this reply parses only if the
    // charset is applied first. Both replies must end up as the UTF-8 bytes C3 A9.
    const std::string latin1 = "{\"name\":\"Jos\xE9\"}";
    Reply("/latin1", 200, latin1, "application/json; charset=ISO-8859-1");
    Reply("/none", 200, "{\"name\":\"Jos\xC3\xA9\"}", "application/json");
    TRestClient a = Client("/latin1");
    TRestClient b = Client("/none");
    EXPECT_EQ(a.SendJson(Json::object())["name"], "Jos\xC3\xA9");
    EXPECT_EQ(b.SendJson(Json::object())["name"], "Jos\xC3\xA9");
}

TEST_F(RestClientTest, SendStreamStartsAtTheStreamPosition)
{
    Reply("/s", 200, R"({"result":0})");
    TRestClient client = Client("/s");
    QByteArray data("skip{\"a\":1}");
    QBuffer stream(&data);
    stream.open(QIODevice::ReadOnly);
    // Skips the four bytes of "skip", so only the seven bytes of {"a":1} may be sent.
    stream.seek(4);
    EXPECT_TRUE(client.SendStream(stream).is_object());
    EXPECT_EQ(srv.Requests().at(0).body, R"({"a":1})");
}

TEST_F(RestClientTest, SendEncStreamIsTrueOnlyFor200AndUsesAFreshConnection)
{
    Reply("/ok", 200, "reply-200", "application/octet-stream");
    Reply("/created", 201, "reply-201", "application/octet-stream");
    Reply("/denied", 401, "", "text/plain");
    TRestClient ok = Client("/ok");
    TRestClient created = Client("/created");
    TRestClient denied = Client("/denied");

    // The first two rows use the same client, so a port that differs between records 0 and 1 shows
    // a new connection per call. A 201 gives false but still hands over its body; the 401 has an
    // empty body and leaves the buffer as it was.
    struct Case {
        TRestClient* client;
        bool result;
        QByteArray bytes;
        int status;
    } cases[] = {
        { &ok, true, "reply-200", 200 },
        { &ok, true, "reply-200", 200 },
        { &created, false, "reply-201", 201 },
        { &denied, false, "untouched", 401 },
    };
    for (const Case& c : cases) {
        QByteArray body("enc");
        QBuffer stream(&body);
        stream.open(QIODevice::ReadOnly);
        QByteArray rtn("untouched");
        EXPECT_EQ(c.client->SendEncStream(stream, rtn), c.result) << c.status;
        EXPECT_EQ(rtn, c.bytes);
        EXPECT_EQ(c.client->HttpClient()->ResponseCode(), c.status);
    }
    const auto seen = srv.Requests();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_NE(seen[0].remotePort, seen[1].remotePort);
    EXPECT_EQ(seen[0].body, "enc");
}

TEST_F(RestClientTest, FailuresAreNeverReportedAsSuccess)
{
    // This handler does not call Record, and the other two clients do not reach the server, which
    // is why the request list must be empty at the end. The wait ends when the fixture's server is
    // destroyed and releases it.
    srv.server.Post("/stall", [this](const httplib::Request&, httplib::Response& res) {
        srv.Stall();
        res.set_content("{}", "application/json");
    });
    TRestClient inactive(QStringLiteral("ftp://127.0.0.1/x"));
    inactive.AddHeader("TalkID", "T1"); // nothing to set it on, and no crash
    TRestClient stalled = Client("/stall");
    // 1000 ms is the shortest time-out the client accepts, and the stalled client waits it out for
    // each of its two requests.
    stalled.setResponseTimeOut(1000);
    TRestClient refused("127.0.0.1", 1, "/x", false);

    for (TRestClient* client : { &inactive, &stalled, &refused }) {
        QByteArray body("enc");
        QBuffer stream(&body);
        stream.open(QIODevice::ReadOnly);
        QByteArray rtn("untouched");
        EXPECT_FALSE(client->SendEncStream(stream, rtn)) << client->URL().toStdString();
        EXPECT_EQ(rtn, "untouched");
        EXPECT_TRUE(client->SendJson(Json::object()).is_null());
    }
    EXPECT_TRUE(srv.Requests().empty());
}

} // namespace
