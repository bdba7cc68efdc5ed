/*
 * Runs the HTTP client against a small server inside the test process and checks both ends of the
 * exchange. Server handlers store what arrived, and the test thread then compares those records
 * with the reply, status or exception the client gave its caller. The cases cover headers,
 * connection reuse, redirects, time limits, aborts, streaming, size bounds and exceptions from the
 * caller's devices. One case runs without that server and uses a controlled name lookup instead,
 * and the last one checks the string splitting helpers. Where a second thread takes part, it is
 * joined before the flag it sets goes out of scope.
 */
#include "foundation/net/CurlHttpClient.h"

#include "LoopbackServer.h"
#include "tests/support/NameLookups.h"

#include <QBuffer>
#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

using namespace std::chrono_literals;

std::string Header(const LoopbackServer::Seen& seen, const std::string& name)
{
    auto it = seen.headers.find(name);
    return it == seen.headers.end() ? std::string("<none>") : it->second;
}

// GoogleTest builds a new fixture object for each test, so every test gets its own server and its
// own record of requests. That is why tests can index the record from 0.
class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The request is recorded before the reply is filled in, so the record is there once the
        // client has its answer. Sending the body back unchanged lets a test check the upload
        // through the reply.
        srv.server.Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
            srv.Record(req);
            res.set_content(req.body, "application/octet-stream");
        });
        srv.server.Get("/echo", [this](const httplib::Request& req, httplib::Response& res) {
            srv.Record(req);
            res.set_content("got", "text/plain");
        });
    }
    // GET aPath answers aPieces times aPiece, 150 ms apart.
    void ServeTrickle(const std::string& aPath, int aPieces, const std::string& aPiece)
    {
        // The handler runs after this method has returned, so the count and the text are captured
        // by value. The counter n belongs to the inner lambda, which is built anew for each
        // request, so a path can be fetched twice and trickles from the start both times.
        srv.server.Get(aPath, [this, aPieces, aPiece](const httplib::Request& req, httplib::Response& res) {
            srv.Record(req);
            res.set_chunked_content_provider(
                "text/plain", [n = 0, aPieces, aPiece](size_t, httplib::DataSink& sink) mutable {
                    // The first piece goes out at once and a pause comes before every later call,
                    // including the one that ends the reply. Eight pieces therefore take 8 x 150
                    // ms = 1.2 s.
                    if (n > 0)
                        std::this_thread::sleep_for(150ms);
                    // Compares the old value of n: with aPieces = 8, calls 0 to 7 write a piece
                    // and call 8 ends the chunked reply.
                    if (n++ == aPieces) {
                        sink.done();
                        return true;
                    }
                    return sink.write(aPiece.data(), aPiece.size());
                });
        });
    }
    LoopbackServer srv;
};

TEST_F(HttpClientTest, RequestCarriesTheFixedSettingsAndCustomHeaders)
{
    // With true the client keeps its connection and posts as HTTP/1.1; with false it posts as
    // HTTP/1.0.
    TCurlHttpClient http(true);
    http.AddHeader("TalkID", "T1");
    http.AddHeader("STID", "first");
    http.AddHeader("stid", "second"); // replaces, names compare without case
    http.AddHeader("Gone", "x");
    http.AddHeader("Gone", ""); // removes
    EXPECT_EQ(http.Post(srv.url("/echo"), QByteArray("body bytes")), QByteArray("body bytes"));

    const auto seen = srv.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].version, "HTTP/1.1");
    EXPECT_EQ(Header(seen[0], "User-Agent"), "Mozilla/4.0 (compatible; MSIE 5.01; Windows NT)");
    EXPECT_EQ(Header(seen[0], "Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(Header(seen[0], "Expect"), "<none>");
    EXPECT_EQ(Header(seen[0], "TalkID"), "T1");
    EXPECT_EQ(Header(seen[0], "STID"), "second");
    // Header() would hide a duplicate, so the count shows that the second AddHeader replaced the
    // first instead of adding another line.
    EXPECT_EQ(seen[0].headers.count("STID"), 1u);
    EXPECT_EQ(Header(seen[0], "Gone"), "<none>");
    EXPECT_EQ(http.ResponseCode(), 200);
    EXPECT_EQ(http.ResponseHeader("content-type"), "application/octet-stream");

    // Clearing drops the added headers, while the content type has its own setter. It is set after
    // the clearing, so the check holds whether or not clearHeader touches it.
    http.clearHeader();
    http.setContentType("application/json");
    http.Post(srv.url("/echo"), QByteArray("{}"));
    const auto second = srv.Requests().back();
    EXPECT_EQ(Header(second, "TalkID"), "<none>");
    EXPECT_EQ(Header(second, "Content-Type"), "application/json");
}

TEST_F(HttpClientTest, KeptConnectionIsReusedUntilDisconnect)
{
    TCurlHttpClient keep(true);
    keep.Post(srv.url("/echo"), QByteArray("1"));
    keep.Post(srv.url("/echo"), QByteArray("2"));
    keep.Disconnect();
    keep.Post(srv.url("/echo"), QByteArray("3"));

    const auto seen = srv.Requests();
    ASSERT_EQ(seen.size(), 3u);
    // The remote port is the client's end of the TCP connection: the same port means the same
    // connection, and a new connection gets another one.
    EXPECT_EQ(seen[0].remotePort, seen[1].remotePort);
    EXPECT_NE(seen[1].remotePort, seen[2].remotePort);
}

TEST_F(HttpClientTest, WithoutKeepConnPostsGoAsHttp10OnFreshConnections)
{
    TCurlHttpClient once(false);
    once.Post(srv.url("/echo"), QByteArray("1"));
    once.Post(srv.url("/echo"), QByteArray("2"));
    // The same client still sends a GET as HTTP/1.1; the older version applies to its posts.
    once.Get(srv.url("/echo"));

    const auto seen = srv.Requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].version, "HTTP/1.0");
    EXPECT_EQ(seen[1].version, "HTTP/1.0");
    EXPECT_NE(seen[0].remotePort, seen[1].remotePort);
    EXPECT_EQ(seen[2].version, "HTTP/1.1");
    EXPECT_EQ(seen[1].body, "2");
}

TEST_F(HttpClientTest, ErrorStatusRaisesAndKeepsTheBodyFromTheSink)
{
    srv.server.Post("/missing", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("not here", "text/plain");
    });
    TCurlHttpClient http(true);
    QByteArray body("x");
    QBuffer source(&body);
    source.open(QIODevice::ReadOnly);
    QByteArray reply;
    QBuffer sink(&reply);
    // The sink is open and ready to take data, so an empty reply afterwards means the client held
    // back the text of the error page.
    sink.open(QIODevice::WriteOnly);
    try {
        http.Post(srv.url("/missing"), source, sink);
        FAIL() << "no error raised";
    } catch (const EHttpError& e) {
        EXPECT_EQ(e.StatusCode(), 404);
        EXPECT_EQ(e.message(), "404 Not Found");
    }
    // The status stays readable on the client after the exception, not just in the exception
    // itself.
    EXPECT_EQ(http.ResponseCode(), 404);
    EXPECT_TRUE(reply.isEmpty());
}

TEST_F(HttpClientTest, TransportFailuresRaiseWithoutStatus)
{
    TCurlHttpClient http(true);
    const QString urls[] = {
        QStringLiteral("http://127.0.0.1:1/x"), // nobody listens there
        QStringLiteral("file:///etc/hostname"),
        QStringLiteral("ftp://127.0.0.1/x"),
    };
    for (const QString& url : urls) {
        try {
            http.Get(url);
            // Records the failure without leaving the test, so the remaining addresses are still
            // tried. FAIL() would return here.
            ADD_FAILURE() << url.toStdString() << " did not fail";
        } catch (const EHttpError& e) {
            // Status 0 tells the caller that no HTTP answer came, as opposed to an error the
            // server reported.
            EXPECT_EQ(e.StatusCode(), 0) << url.toStdString();
        }
    }
}

TEST_F(HttpClientTest, RedirectsAreFollowedOnlyWhenAskedAndOnlyToHttp)
{
    srv.server.Get(
        "/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo"); });
    srv.server.Get("/toftp",
        [](const httplib::Request&, httplib::Response& res) { res.set_redirect("ftp://127.0.0.1/file"); });
    TCurlHttpClient http(true);
    // A redirect that is not followed counts as a normal reply: 302 raises nothing, unlike 404.
    http.Get(srv.url("/moved"));
    EXPECT_EQ(http.ResponseCode(), 302);

    http.setFollowRedirects(true);
    EXPECT_EQ(http.Get(srv.url("/moved")), QByteArray("got"));
    // The first hop is plain HTTP and succeeds, so the error comes from the target's scheme or
    // from reaching it.
    EXPECT_THROW(http.Get(srv.url("/toftp")), EHttpError);
}

TEST_F(HttpClientTest, ReadTimeOutEndsAStalledReplyButNotASlowOne)
{
    srv.server.Post("/stall", [this](const httplib::Request& req, httplib::Response& res) {
        // Recorded before the stall, because the client gives up before this handler replies and
        // the test still needs the port of this request.
        srv.Record(req);
        srv.Stall();
        res.set_content("late", "text/plain");
    });
    // 8 chunks 150 ms apart: 1.2 s in all, never 1 s without a byte.
    ServeTrickle("/trickle", 8, "chunk");
    TCurlHttpClient http(true);
    // One second lies between the 150 ms gaps and the 1.2 s total. A limit that counted from the
    // start of the reply would cut the trickle off and fail the test.
    http.setReadTimeout(1000);

    // 8 pieces of 5 bytes each.
    EXPECT_EQ(http.Get(srv.url("/trickle")).size(), 40);
    try {
        http.Post(srv.url("/stall"), QByteArray("x"));
        FAIL() << "no time-out";
    } catch (const EHttpError& e) {
        EXPECT_EQ(e.message(), "Read timed out.");
    }
    // The stall came on the connection kept from the first request.
    const auto seen = srv.Requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].remotePort, seen[1].remotePort);
}

// A reply that drips restarts the read time-out with every byte; only the
// time limit of the whole request ends it.
TEST_F(HttpClientTest, TheTotalTimeLimitEndsAReplyThatKeepsTrickling)
{
    ServeTrickle("/drip", 10, "d");
    TCurlHttpClient http(true);
    http.setReadTimeout(1000);
    // The pieces leave at about 0, 150, 300 and 450 ms, so roughly four of the ten arrive before
    // the 500 ms limit. The read time-out of 1000 ms cannot be what ends this request.
    http.setTotalTimeout(500);
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    EXPECT_THROW(http.Get(srv.url("/drip"), sink), EHttpError);
    // Bytes that came before the limit may stay in the sink, so a caller must expect a partial
    // reply after the exception.
    EXPECT_LT(sink.size(), 10);
    // Zero switches the limit off; the whole reply needs about 1.5 s.
    http.setTotalTimeout(0);
    EXPECT_EQ(http.Get(srv.url("/drip")).size(), 10) << "without a limit it comes whole";
}

TEST_F(HttpClientTest, AbortFlagEndsARunningTransferQuickly)
{
    srv.server.Post("/stall", [this](const httplib::Request&, httplib::Response& res) {
        srv.Stall();
        res.set_content("late", "text/plain");
    });
    TCurlHttpClient http(true);
    // Set far above the 10 s checked below, so that an early end can only be put down to the flag.
    http.setReadTimeout(60000);
    std::atomic<bool> stop { false };
    // The client gets the address of the flag, not its value, so a change made by another thread
    // during the transfer is seen. The flag is atomic for the same reason.
    http.SetAbortFlag(&stop);

    std::thread stopper([&] {
        std::this_thread::sleep_for(100ms);
        stop = true;
    });
    const auto started = std::chrono::steady_clock::now();
    try {
        http.Post(srv.url("/stall"), QByteArray("x"));
        // Must not be FAIL(): that would return with the thread still joinable, and destroying a
        // joinable std::thread ends the process.
        ADD_FAILURE() << "not aborted";
    } catch (const EHttpError& e) {
        EXPECT_EQ(e.message(), "Operation aborted");
    }
    stopper.join();
    // Far below the read time-out: the hook, not the time-out, ended it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_THROW(http.Get(srv.url("/echo")), EHttpError); // still set: refused at once
}

// A name server that does not answer: the abort hook and the time limit each
// end the request while its host's name is still being looked up, so that
// neither the request nor the join of a worker that stops it waits for the
// lookup.
TEST(HttpClientLookupTest, ARequestEndsWithoutWaitingForANameLookupThatDoesNotEnd)
{
    namespace lookups = testsupport::lookups;
    // Long enough for a request that waits for its lookup to be told apart.
    lookups::SetUnansweredFor(10s);
    const QString url = QStringLiteral("http://talk") + lookups::kUnansweredDomain + QStringLiteral("/x");
    const struct {
        const char* name;
        bool abort; // else the time limit
    } cases[] = { { "abort hook", true }, { "time limit", false } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TCurlHttpClient http(true);
        std::atomic<bool> stop { false };
        http.SetAbortFlag(&stop);
        // Just one of the two means can end the request in each case: no time limit in the abort
        // case, and 300 ms with a flag that stays false in the other.
        http.setTotalTimeout(c.abort ? 0 : 300);
        std::thread stopper([&] {
            // Waits until the lookup is really pending, so the abort falls in the middle of it and
            // not before the request has started. In the time limit case the store writes false
            // and changes nothing.
            if (lookups::WaitForWaiting(1, 30s))
                stop = c.abort;
        });
        EXPECT_THROW(http.Get(url), EHttpError);
        // Checked before the lookup is released: one lookup still waiting after Get has thrown
        // proves that the request did not wait for it.
        EXPECT_EQ(lookups::Waiting(), 1) << "the request waited for its host's name lookup to end";
        // The next case expects exactly one waiting lookup again, so this one has to be ended
        // first.
        lookups::EndWaiting();
        stopper.join();
    }
}

// A body source that hands out a few bytes at a time, like a file stream
// that encrypts while it is read.
class PatternDevice : public QIODevice {
public:
    explicit PatternDevice(qint64 size)
        : size_(size)
    {
        // Unbuffered sends reads straight to readData instead of through a buffer of QIODevice.
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    // Must stay false: QIODevice reports position 0 for a sequential device, and readData works
    // out both its bytes and its end from pos().
    bool isSequential() const override { return false; }
    qint64 size() const override { return size_; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        // Takes the smallest of what is asked, what is left and 1000. For 8388615 bytes read in
        // large requests that gives 8388 pieces of 1000 and a last one of 615; at the end it gives
        // 0.
        const qint64 n = std::min<qint64>({ maxSize, size_ - pos(), 1000 });
        // The value depends on the absolute offset and starts over every 251 bytes. As 1000 is no
        // multiple of 251, a piece lost or sent twice shifts the pattern and changes the hash.
        for (qint64 i = 0; i < n; ++i)
            data[i] = char((pos() + i) % 251);
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    qint64 size_;
};

TEST_F(HttpClientTest, LargeBodiesStreamBothWaysWithProgress)
{
    // The extra 7 bytes keep the size from being a multiple of the 1000 and 65536 byte pieces, so
    // the last piece is a short one in both directions.
    constexpr qint64 kSize = 8 * 1024 * 1024 + 7;
    std::string uploadedHash;
    size_t uploaded = 0;
    // This handler takes the body through a reader as it arrives. The results go to locals of the
    // test by reference, which works because Post returns only after the handler has set them and
    // replied.
    srv.server.Post("/upload",
        [&](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& reader) {
            QCryptographicHash hash(QCryptographicHash::Sha256);
            reader([&](const char* data, size_t length) {
                hash.addData(QByteArrayView(data, qsizetype(length)));
                uploaded += length;
                return true;
            });
            uploadedHash = hash.result().toHex().toStdString();
            // The reply streams the same pattern back.
            res.set_content_provider(size_t(kSize), "application/octet-stream",
                [](size_t offset, size_t length, httplib::DataSink& sink) {
                    // Sends at most 65536 bytes per call; the server calls again with a higher
                    // offset until the full length is out.
                    std::string chunk(std::min<size_t>(length, 65536), '\0');
                    for (size_t i = 0; i < chunk.size(); ++i)
                        chunk[i] = char((offset + i) % 251);
                    sink.write(chunk.data(), chunk.size());
                    return true;
                });
        });

    TCurlHttpClient http(true);
    std::vector<std::string> events;
    // -2 marks that no read has begun yet, which lets OnWork notice progress reported ahead of its
    // begin event.
    int64_t lastWrite = 0, lastRead = 0, announced = -2;
    http.OnWorkBegin = [&](TWorkMode mode, int64_t max) {
        events.push_back(mode == wmWrite ? "begin-write" : "begin-read");
        if (mode == wmRead) {
            announced = max;
        } else {
            EXPECT_EQ(max, kSize);
        }
    };
    http.OnWork = [&](TWorkMode mode, int64_t count) {
        int64_t& last = mode == wmWrite ? lastWrite : lastRead;
        // The counts are running totals and not step sizes, so they may not fall, and the last one
        // must equal the full size.
        EXPECT_GE(count, last);
        last = count;
        if (mode == wmRead) {
            EXPECT_NE(announced, -2) << "read work before its begin";
        }
    };
    http.OnWorkEnd = [&](TWorkMode mode) { events.push_back(mode == wmWrite ? "end-write" : "end-read"); };

    PatternDevice source(kSize);
    QCryptographicHash sent(QCryptographicHash::Sha256);
    {
        // Hashing reads a device to its end, so a second one with the same content is used and the
        // source still stands at position 0 for the upload.
        PatternDevice copy(kSize);
        sent.addData(&copy);
    }
    // The reply goes to a hashing sink, never held whole in memory.
    class HashSink : public QIODevice {
    public:
        HashSink() { open(QIODevice::WriteOnly); }
        QCryptographicHash hash { QCryptographicHash::Sha256 };
        qint64 total = 0;

    protected:
        qint64 readData(char*, qint64) override { return -1; }
        qint64 writeData(const char* data, qint64 length) override
        {
            hash.addData(QByteArrayView(data, length));
            total += length;
            return length;
        }
    } sink;

    http.Post(srv.url("/upload"), source, sink);

    EXPECT_EQ(uploaded, size_t(kSize));
    EXPECT_EQ(uploadedHash, sent.result().toHex().toStdString());
    EXPECT_EQ(sink.total, kSize);
    EXPECT_EQ(sink.hash.result(), sent.result());
    EXPECT_EQ(lastWrite, kSize);
    EXPECT_EQ(lastRead, kSize);
    EXPECT_EQ(announced, kSize);
    // The order is fixed: reading begins before the end of writing is reported, so a listener must
    // cope with the two phases overlapping.
    EXPECT_EQ(events, (std::vector<std::string> { "begin-write", "begin-read", "end-write", "end-read" }));
}

// A reply held in memory stops at the bound, so one that never ends fails
// with a clear error instead of growing the process. A reply streamed to disk
// is bound by the size it announces instead, and must announce one.
TEST_F(HttpClientTest, RepliesAreBoundInMemoryAndByTheirAnnouncedSize)
{
    // 262144 bytes, the number that the error text below repeats.
    constexpr qint64 kBound = 256 << 10;
    // Ended only by the client going away (cut at 64 MiB, so a client without
    // a bound still comes back).
    const auto endless = [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider(
            "application/octet-stream", [sent = size_t(0)](size_t, httplib::DataSink& sink) mutable {
                // Reached after 1024 chunks of 65536 bytes. The counter lives in the provider, so
                // each request starts again at zero.
                if (sent >= (size_t(64) << 20)) {
                    sink.done();
                    return true;
                }
                const std::string chunk(65536, 'z');
                sent += chunk.size();
                return sink.write(chunk.data(), chunk.size());
            });
    };
    srv.server.Get("/endless", endless);
    srv.server.Post("/endless", endless);
    srv.server.Get("/sized", [](const httplib::Request&, httplib::Response& res) {
        // One byte over the bound, the smallest reply that must be refused; "/exact" is the
        // largest that must pass.
        res.set_content(std::string(size_t(kBound) + 1, 'y'), "application/octet-stream");
    });
    srv.server.Get("/exact", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(size_t(kBound), 'x'), "application/octet-stream");
    });
    // The bound is static and so shared by all clients in the process. The guard below sets it
    // back in its destructor, which also runs when the test ends early.
    TCurlHttpClient::SetMaxReplySize(kBound);
    struct TDefaultBoundAgain {
        ~TDefaultBoundAgain() { TCurlHttpClient::SetMaxReplySize(0); }
    } defaultBoundAgain;

    TCurlHttpClient http(true);
    const QString tooLarge = QStringLiteral("The reply is larger than 262144 bytes.");
    struct Case {
        const char* what;
        std::function<void(QBuffer& aSink)> request;
        QString error;
        // The most bytes the sink may hold after the failure. A streamed reply may fill it up to
        // the bound, while one refused by its announced size, or for lack of one, must leave it
        // empty. The byte array case does not use the sink, so 0 holds there too.
        qint64 mostTaken;
    };
    const Case cases[] = {
        { "GET held in memory", [&](QBuffer& aSink) { http.Get(srv.url("/endless"), aSink); }, tooLarge,
            kBound },
        { "POST held in memory",
            [&](QBuffer& aSink) {
                QByteArray body("x");
                QBuffer source(&body);
                source.open(QIODevice::ReadOnly);
                http.Post(srv.url("/endless"), source, aSink);
            },
            tooLarge, kBound },
        { "GET into a byte array", [&](QBuffer&) { http.Get(srv.url("/endless")); }, tooLarge, 0 },
        { "announces more than the bound", [&](QBuffer& aSink) { http.Get(srv.url("/sized"), aSink); },
            tooLarge, 0 },
        { "to disk without a size",
            [&](QBuffer& aSink) { http.Get(srv.url("/endless"), aSink, TReplyBound::rbAnnounced); },
            QStringLiteral("The reply does not announce its size."), 0 },
    };
    // All cases share one client, so each also shows that the failure before it left the client
    // able to make a new request.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QBuffer sink;
        sink.open(QIODevice::WriteOnly);
        try {
            c.request(sink);
            ADD_FAILURE() << "no error";
        } catch (const EHttpError& e) {
            EXPECT_EQ(e.message(), c.error);
        }
        EXPECT_LE(sink.size(), c.mostTaken);
    }
    EXPECT_EQ(http.Get(srv.url("/exact")).size(), kBound);
    QBuffer file;
    file.open(QIODevice::WriteOnly);
    // With rbAnnounced the bound for replies in memory does not apply: 262145 bytes arrive
    // although that bound is 262144.
    http.Get(srv.url("/sized"), file, TReplyBound::rbAnnounced);
    EXPECT_EQ(file.size(), kBound + 1);

    // A client with a bound for files refuses a larger announcement before its first byte.
    http.setMaxAnnouncedSize(kBound);
    QBuffer bounded;
    bounded.open(QIODevice::WriteOnly);
    try {
        http.Get(srv.url("/sized"), bounded, TReplyBound::rbAnnounced);
        ADD_FAILURE() << "no error";
    } catch (const EHttpError& e) {
        EXPECT_EQ(e.message(), tooLarge);
    }
    EXPECT_EQ(bounded.size(), 0);
}

TEST_F(HttpClientTest, ExceptionsOfTheCallersDevicesReachTheCaller)
{
    class FailingSink : public QIODevice {
    public:
        FailingSink() { open(QIODevice::WriteOnly); }

    protected:
        qint64 readData(char*, qint64) override { return -1; }
        // Thrown while the client is in the middle of handing over reply data. It has to come out
        // of Get with its text intact, not turned into a transport error.
        qint64 writeData(const char*, qint64) override { throw std::runtime_error("disk full"); }
    } sink;
    TCurlHttpClient http(true);
    try {
        http.Get(srv.url("/echo"), sink);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "disk full");
    }
    // The client stays usable.
    EXPECT_EQ(http.Get(srv.url("/echo")), QByteArray("got"));
}

TEST_F(HttpClientTest, OneOffWrapperSendsRefererFollowsRedirectsAndEncodesForms)
{
    srv.server.Get(
        "/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo"); });
    THttpCurl http;
    http.setURL(srv.url("/moved"));
    EXPECT_EQ(http.Get(QStringConverter::Utf8), "got");
    // "/moved" records nothing, so the last record is the request to "/echo" that followed the
    // redirect. Its Referer is still the address given to setURL.
    const auto got = srv.Requests().back();
    EXPECT_EQ(Header(got, "Referer"), srv.url("/moved").toStdString());

    http.setURL(srv.url("/echo?x=1"));
    const QString reply
        = http.Post(QString::fromUtf8("user_id=a b&&pw=가%=&last=1&"), QStringConverter::Utf8);
    // The echoed body shows what was sent. Names and separators stay as they are and each value is
    // encoded from its first "=" on, so "가%=" becomes %EA%B0%80%25%3D. The empty field in the
    // middle survives as "&&", but the "&" at the end is dropped.
    EXPECT_EQ(reply, "user_id=a%20b&&pw=%EA%B0%80%25%3D&last=1");
    const auto posted = srv.Requests().back();
    EXPECT_EQ(posted.version, "HTTP/1.0");
    EXPECT_EQ(Header(posted, "Referer"), srv.url("/echo?x=1").toStdString());
    EXPECT_EQ(Header(posted, "Content-Type"), "application/x-www-form-urlencoded");
}

TEST(SplitToStrings, CutsAtEveryDelimiter)
{
    // The table fixes the edge cases: a delimiter at the start or a doubled one gives an empty
    // entry, one at the end does not. Each character of the delimiter string cuts by itself. With
    // "\n" as delimiter, "\r\n" cuts once and a lone "\r" cuts too.
    struct Case {
        QString text;
        QByteArray delimiters;
        QStringList expected;
    } cases[] = {
        { "a=1&b=2", "&", { "a=1", "b=2" } },
        { "a&&b", "&", { "a", "", "b" } },
        { "a&b&", "&", { "a", "b" } },
        { "&a", "&", { "", "a" } },
        { "a;b,c", ";,", { "a", "b", "c" } },
        { "a\r\nb\rc", "\n", { "a", "b", "c" } },
        { QString::fromUtf8("가&나"), "&", { QString::fromUtf8("가"), QString::fromUtf8("나") } },
    };
    for (const Case& c : cases) {
        // The old entry must be gone afterwards: for text that is not empty the list is replaced,
        // not appended to.
        QStringList list { "old" };
        SplitToStrings(c.text, c.delimiters, &list);
        EXPECT_EQ(list, c.expected) << c.text.toStdString();
    }

    // A delimiter above code 255 never cuts.
    QStringList list;
    Split(QString::fromUtf8("a가b"), QChar(u'가'), &list);
    EXPECT_EQ(list, QStringList { QString::fromUtf8("a가b") });

    QStringList kept { "kept" };
    // Empty text is the exception to that: the list keeps what it held, so a caller that reuses a
    // list must clear it first.
    SplitToStrings("", "&", &kept);
    EXPECT_EQ(kept, QStringList { "kept" });

    try {
        // A null list is reported by an exception, so the caller cannot mistake it for a split
        // without results.
        Split("a&b", u'&', nullptr);
        FAIL() << "no error";
    } catch (const EQuenzaError& e) {
        EXPECT_EQ(e.message(), QString::fromUtf8("반환 스트링 리스트가 준비되지 않았습니다."));
    }
}

} // namespace
