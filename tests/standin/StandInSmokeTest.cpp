// Smoke test of the stand-in server through its fixture. The wire is spoken
// here with OpenSSL and libcurl directly (no class of the client), so the
// server is checked against a second, independent implementation.
#include "tests/support/StandInServer.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <arpa/inet.h>
#include <chrono>
#include <ctime>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

using testsupport::StandInServer;
using testsupport::StandInSession;
using Json = StandInServer::Json;

namespace {

// Encodes with the URL-safe alphabet and keeps the '=' padding. The buffer has one byte more than
// the text because EVP_EncodeBlock also writes a terminating NUL: 16 bytes need 4 * 6 + 1 = 25,
// and the resize to n leaves 24 characters.
std::string base64url(const std::string& bytes)
{
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
        reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
    out.resize(size_t(n));
    for (char& c : out)
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    return out;
}

// Reverses base64url. The text is taken by value so that its alphabet can be swapped back in
// place. It must still have its padding, as EVP_DecodeBlock takes whole groups of four and returns
// a negative number otherwise, which becomes an empty result here.
std::string unbase64url(std::string text)
{
    for (char& c : text)
        c = c == '-' ? '+' : c == '_' ? '/' : c;
    std::string out(text.size(), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
        reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    if (n < 0)
        return {};
    // EVP_DecodeBlock counts the padding as decoded zero bytes, so they are cut off here. "aGk="
    // decodes to 3 bytes with one '=', which leaves the 2 bytes of "hi". For empty text the
    // unsigned arithmetic wraps round to a pad of 0.
    const size_t pad = text.size() - text.find_last_not_of('=') - 1;
    out.resize(size_t(n) - pad);
    return out;
}

// Returns the digest as text, not raw: 32 bytes become 44 characters, the last one '='.
std::string sha256b64url(const std::string& text)
{
    unsigned char md[32];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr);
    return base64url(std::string(reinterpret_cast<char*>(md), len));
}

// IV followed by AES-128-CBC (PKCS#7) under a 16-character key.
std::string seal(const std::string& plain, const std::string& key)
{
    unsigned char iv[16];
    RAND_bytes(iv, sizeof iv);
    std::string out(reinterpret_cast<char*>(iv), 16);
    // Room for the IV, the text and one more block, since PKCS#7 adds 1 to 16 bytes. A 5-byte text
    // gets 37 bytes here and is cut to 32 at the end; a 16-byte text ends at 48, because a full
    // block of padding follows it.
    out.resize(16 + plain.size() + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n1 = 0, n2 = 0;
    EVP_EncryptInit_ex(
        ctx, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()), iv);
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()) + 16, &n1,
        reinterpret_cast<const unsigned char*>(plain.data()), int(plain.size()));
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + 16 + n1, &n2);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(size_t(16 + n1 + n2));
    return out;
}

// Opens what seal made. An empty result means the box has the wrong shape or its padding didn't
// check out; callers pass the result to Json::parse, which throws on empty text, or test it for
// being empty.
std::string unseal(const std::string& box, const std::string& key)
{
    // The smallest box is the IV plus one cipher block, 32 bytes, as even an empty text is padded
    // to a block.
    if (box.size() < 32 || box.size() % 16)
        return {};
    std::string out(box.size(), '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n1 = 0, n2 = 0;
    EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
        reinterpret_cast<const unsigned char*>(box.data()));
    EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n1,
        reinterpret_cast<const unsigned char*>(box.data()) + 16, int(box.size() - 16));
    // The padding is checked here, so a wrong key or a damaged last block normally shows up at
    // this call and not in the update before it.
    const int ok = EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n1, &n2);
    EVP_CIPHER_CTX_free(ctx);
    if (ok != 1)
        return {};
    out.resize(size_t(n1 + n2));
    return out;
}

// Seals "talkId,stid,ticket,time" under the session key and encodes it for use in a header or a
// URL. The time is taken anew on each call.
std::string authenticator(const StandInSession& s)
{
    // Shifting the clock by nine hours and formatting it as UTC gives Korean time whatever zone
    // the machine is set to: 20:00:00 UTC becomes 05:00:00 of the next day.
    const std::time_t kst = std::time(nullptr) + 9 * 3600;
    std::tm tm {};
    gmtime_r(&kst, &tm);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
    return base64url(seal(s.talkId + "," + s.stid + "," + s.ticket + "," + when, s.sessKey));
}

// Keeps the two kinds of failure apart: code is the outcome of the transfer itself, and status is
// the HTTP answer, which is 0 when none arrived.
struct HttpReply {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
};

// curl may call this several times for one body, so it appends. Returning anything but the number
// of bytes given would make curl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// Makes one POST on a fresh curl handle, so no connection is carried over from one request to the
// next. It doesn't fail the test itself; the caller judges the reply.
HttpReply post(const std::string& url, const std::string& body, const std::vector<std::string>& headers,
    long timeoutMs = 5000)
{
    HttpReply r;
    CURL* curl = curl_easy_init();
    curl_slist* list = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
    for (const auto& h : headers)
        list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    // The size is given explicitly because a sealed body is binary and may contain NUL bytes, at
    // which curl would otherwise stop.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    r.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return r;
}

// The headers of a request whose body is sealed under the session key. Call it for each request,
// so that the Authenticator carries the current time.
std::vector<std::string> restHeaders(const StandInSession& s)
{
    return { "Encryption: 1", "TalkID: " + s.talkId, "STID: " + s.stid, "Authenticator: " + authenticator(s),
        "DevType: 5", "ProgVer: 2.0.0", "ProtocolVer: 2" };
}

// googletest makes a new fixture for each test, so each one has its own server process with one
// domain and one user. The password and authcode set up here are the ones login() sends and
// expects.
class StandInSmokeTest : public testing::Test {
protected:
    void SetUp() override
    {
        server.addDomain("example.com");
        server.addUser("kim@example.com", "1001", { { "password", "pw1" }, { "authcode", "482913" } });
    }

    // The device login through the gateway; returns the session it grants.
    StandInSession login()
    {
        const std::vector<std::string> gwHeaders = { "DevType: 5", "ProgVer: 2.0.0", "ProtocolVer: 2" };
        // The first request is plain JSON; its reply names the address both authentication steps
        // are posted to.
        const HttpReply pre = post(
            server.baseUrl() + "/talkgw/preregi", R"({"userid":"kim@example.com","ver":2})", gwHeaders);
        // EXPECT and not ASSERT, since the fatal form can't be used in a function that returns a
        // value. If the reply is no JSON, the parse below throws and ends the test.
        EXPECT_EQ(pre.status, 200);
        const Json preJson = Json::parse(pre.body);
        EXPECT_EQ(preJson.value("result", -1), 0);
        const std::string redirect = preJson.value("redirecturl", "");

        const Json step0 = { { "devicetype", 5 }, { "authstep", 0 }, { "userid", "kim@example.com" },
            { "authtype", "email" }, { "param", "kim@example.com" }, { "hashuuid", std::string(40, 'A') },
            { "ver", 2 } };
        const HttpReply s0 = post(redirect, step0.dump(), { "Encryption: 1" });
        const std::string sessid = Json::parse(s0.body).value("sessid", "");
        EXPECT_FALSE(sessid.empty());
        // The code is read over the control port, as no message reaches the test.
        const std::string code = server.authCode("kim@example.com");
        EXPECT_EQ(code, "482913");

        // The key is the hash of the user id followed by the hash of the code, both as base64url
        // text. Its first 16 characters are used as they stand, not decoded, which gives the 16
        // bytes AES-128 needs.
        const std::string key = sha256b64url("kim@example.com" + sha256b64url(code)).substr(0, 16);
        const Json inner
            = { { "userid", "kim@example.com" }, { "sessid", sessid }, { "uuid", std::string(40, 'B') },
                  { "pwd", "pw1" }, { "devinfo", { { "model", "Linux" }, { "macaddr", "tester" } } } };
        // The envelope stays readable, and the password and device data travel in the sealed body.
        // The same sessid goes in both.
        const Json step1 = { { "devicetype", 5 }, { "authstep", 1 }, { "userid", "kim@example.com" },
            { "legacy", 0 }, { "pubdev", 0 }, { "sessid", sessid }, { "close", 0 },
            { "body", base64url(seal(inner.dump(), key)) }, { "ver", 2 } };
        const Json reply = Json::parse(post(redirect, step1.dump(), { "Encryption: 1" }).body);
        EXPECT_EQ(reply.value("result", -1), 0);
        const Json granted = Json::parse(unseal(unbase64url(reply.value("body", "")), key));
        EXPECT_EQ(granted.value("talkid", ""), "1001");
        // Filled by position, in the same order as StandInServer::openSession does it. The ticket
        // is named svcticket in this reply and ticket in the control port's.
        return { granted.at("userid").get<std::string>(), granted.at("talkid").get<std::string>(),
            granted.at("stid").get<std::string>(), granted.at("sesskey").get<std::string>(),
            granted.at("svcticket").get<std::string>() };
    }

    // The constructor starts the process before SetUp runs. The destructor adds failures for
    // scripts no request took and for badly shaped message ids, so a test can still fail after its
    // body has ended.
    StandInServer server;
};

TEST_F(StandInSmokeTest, LoginPublishAndPush)
{
    const StandInSession s = login();
    // Fatal, because seal and unseal read 16 bytes from the key without looking at its length.
    ASSERT_EQ(s.sessKey.size(), 16u);

    // The id must keep the protocol's shape, or the server's destructor reports it.
    const Json msg = { { "mcmd", "imsg" }, { "id", "ID1001202612180930151234" },
        { "from", "1001#kim@example.com" }, { "to", "1001#kim@example.com" }, { "ver", 2 }, { "scmd", "wr" },
        { "body", "hello" }, { "rmid", "1001#kim@example.com" } };
    const HttpReply pub
        = post(server.baseUrl() + "/talkex/publishmsg", seal(msg.dump(), s.sessKey), restHeaders(s));
    ASSERT_EQ(pub.status, 200);
    const Json pubReply = Json::parse(unseal(pub.body, s.sessKey));
    EXPECT_EQ(pubReply.value("result", -1), 0);
    EXPECT_EQ(pubReply.value("date", "").size(), 29u); // "yyyy-mm-dd hh:nn:ss.zzz 00000"
    const Json logged = server.waitRequests("/talkex/publishmsg");
    ASSERT_EQ(logged.size(), 1u);
    // The log holds the opened message, so equality shows that the server decrypted what was
    // sealed here.
    EXPECT_EQ(logged[0]["body"], msg);
    EXPECT_TRUE(logged[0]["auth"]["ok"].get<bool>());

    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(server.wsPort()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    timeval tv { 5, 0 };
    // A silent server then makes recv fail after five seconds instead of hanging the test.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // The session is named in the path itself. The authenticator fits in one path segment because
    // its alphabet has no '/'.
    const std::string handshake = "GET /noti/" + s.talkId + "/" + s.talkId + "_" + s.stid + "/"
        + authenticator(s) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.wsPort())
        + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
          "Sec-WebSocket-Version: 13\r\nOrigin: \r\n\r\n";
    ASSERT_EQ(send(fd, handshake.data(), handshake.size(), 0), ssize_t(handshake.size()));
    char buf[4096];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    const std::string answer(buf, size_t(n));
    EXPECT_EQ(answer.rfind("HTTP/1.1 101 ", 0), 0u) << answer;
    // The blank line must be the last four bytes read. A frame that came along with it would be
    // lost, as the loop below starts with an empty buffer.
    EXPECT_EQ(answer.find("\r\n\r\n"), answer.size() - 4) << "the 101 must come alone";
    // Pushing before the server has registered the socket could find no receiver.
    ASSERT_TRUE(server.waitWebSocket(s.talkId));

    ASSERT_EQ(server.push(s.talkId, { { "notitype", "im" } }), 1);
    std::string frame;
    // Collects until the two header bytes and the payload are there; the length in the low seven
    // bits holds for payloads up to 125 bytes. The notification is 17 characters when written
    // compactly, so it seals to 16 + 32 = 48 bytes and the loop ends at 50.
    while (frame.size() < 2 || frame.size() < size_t(2 + (uint8_t(frame[1]) & 0x7F))) {
        const ssize_t got = recv(fd, buf, sizeof buf, 0);
        ASSERT_GT(got, 0);
        frame.append(buf, size_t(got));
    }
    close(fd);
    EXPECT_EQ(uint8_t(frame[0]) & 0x0F, 0x2); // binary
    EXPECT_EQ(uint8_t(frame[1]) & 0x80, 0); // unmasked
    const Json noti = Json::parse(unseal(frame.substr(2), s.sessKey));
    EXPECT_EQ(noti, Json({ { "notitype", "im" } }));
}

// Scripts one fault before each request, all on the same path. openSession takes the place of the
// gateway login, and the last request, with nothing scripted, shows that the faults were used up.
TEST_F(StandInSmokeTest, ScriptedFaultsReachTheTransport)
{
    const StandInSession s = server.openSession("kim@example.com");
    const std::string url = server.baseUrl() + "/talkex/reqdnauth";
    const std::string body = seal(Json({ { "stid", s.stid }, { "ver", 2 } }).dump(), s.sessKey);

    server.script("/talkex/reqdnauth", { { "action", "reset" } });
    // Only some error is expected, as a broken connection can surface under more than one curl
    // code.
    EXPECT_NE(post(url, body, restHeaders(s)).code, CURLE_OK);

    server.script("/talkex/reqdnauth", { { "delayMs", 1500 } });
    // The client gives up after 300 ms, well before the 1500 ms delay is over.
    EXPECT_EQ(post(url, body, restHeaders(s), 300).code, CURLE_OPERATION_TIMEDOUT);

    server.script("/talkex/reqdnauth", { { "action", "garbage" } });
    const HttpReply garbage = post(url, body, restHeaders(s));
    EXPECT_EQ(garbage.status, 200);
    // The transfer and the status are fine here; the fault shows only when the body is opened.
    EXPECT_TRUE(unseal(garbage.body, s.sessKey).empty());

    server.script("/talkex/reqdnauth", { { "status", 401 } });
    EXPECT_EQ(post(url, body, restHeaders(s)).status, 401);

    const HttpReply ok = post(url, body, restHeaders(s));
    ASSERT_EQ(ok.status, 200);
    EXPECT_EQ(Json::parse(unseal(ok.body, s.sessKey)).value("result", -1), 0);
}

} // namespace
