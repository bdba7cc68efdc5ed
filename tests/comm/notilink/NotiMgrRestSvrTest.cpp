/*
 * Runs both ends of the local notification link in one process, over real loopback sockets. A
 * request is posted to the peer's HTTP server, checked for the token, decoded into a notice and
 * handed to the handler through the main thread's event loop, so a test has to let that loop run
 * before it looks at the result. The companion must announce its port before the messenger can
 * send to it. Further tests post handmade requests, stand in for one of the ends, hold connections
 * open, or occupy the port range to drive the server's search for a port.
 */
#include "comm/notilink/NotiMgrRestSvr.h"
#include "comm/notilink/NotiLinkCodec.h"
#include "tests/comm/notilink/NotiLinkTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QImage>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <poll.h>

using namespace notilinktest;
using testsupport::waitUntil;

namespace {

// The messenger's and the companion's ends, each on a port of its own, with
// the companion's port announced to the messenger.
class NotiLinkPair : public ::testing::Test {
protected:
    // The messenger starts without knowing its peer. The companion is given the messenger's port
    // and announces its own, and the messenger takes that as the port to send to.
    void SetUp() override
    {
        // The messenger already listens when the companion's port is chosen, so the two cannot get
        // the same one.
        messenger = std::make_unique<TNotiMgrRestSvr>(FreeHighPort(), kToken);
        companion = std::make_unique<TNotiMgrRestSvr>(FreeHighPort(), kToken);
        ASSERT_TRUE(messenger->isActive() && companion->isActive());
        messenger->setOnNotiAppActiveEvent([this] { ++activeEvents; });
        companion->setHttpClientPort(messenger->HttpServerPort());
        companion->notifyServerActive();
        ASSERT_TRUE(waitUntil([this] { return activeEvents == 1; }));
        ASSERT_EQ(messenger->HttpClientPort(), companion->HttpServerPort());

        // Both ends feed one list, so the order of arrival can be compared across directions. The
        // thread flag stays false once a single notice has come in on another thread.
        const auto collect = [this](std::unique_ptr<TMsgNotiInfo> aNotiInfo) {
            onMainThread = onMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
            received.push_back(std::move(aNotiInfo));
        };
        companion->setOnNotiEvent(collect);
        messenger->setOnNotiEvent(collect);
    }

    // Waits for `count` notices in all.
    bool receive(size_t aCount)
    {
        // The count covers everything received since the set-up, because the list is not emptied
        // in between.
        return waitUntil([&] { return received.size() >= aCount; });
    }

    std::unique_ptr<TNotiMgrRestSvr> messenger;
    std::unique_ptr<TNotiMgrRestSvr> companion;
    int activeEvents = 0;
    std::vector<std::unique_ptr<TMsgNotiInfo>> received;
    bool onMainThread = true;
};

TEST_F(NotiLinkPair, NoticeArrivesAsSent)
{
    TMsgNotiInfo notice;
    notice.NotiType = ntNotice;
    // A blank, a semicolon, a hash, a plus and a percent sign each mean something in a URL or a
    // form, so each has to be escaped to come back unchanged.
    notice.UniqueId = QStringLiteral("room 1;#한글+%");
    // Long enough that quoted-printable wraps the hex text over several lines.
    notice.MsgTitle = QStringLiteral("새 메시지 ") + QString(40, u'A') + QStringLiteral("\U0001F600");
    notice.MsgBody = QStringLiteral("첫 줄\r\n<b>둘째</b> & \"셋째\"");
    notice.LinkUrl = QStringLiteral("https://gw.example.test/notice?id=7&from=a b");
    notice.SoundEnable = false;
    // Long past on purpose: if the sender's date were taken over, the comparison with "before"
    // would fail.
    notice.RecvDate = QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6));
    const QDateTime before = QDateTime::currentDateTime();

    // True once the peer has answered; the notice itself waits for the main thread's event loop,
    // hence the wait that follows.
    EXPECT_TRUE(messenger->requestShowNoti(notice));
    ASSERT_TRUE(receive(1));
    const TMsgNotiInfo& got = *received[0];
    EXPECT_EQ(got.NotiType, ntNotice);
    EXPECT_EQ(got.UniqueId, notice.UniqueId);
    EXPECT_EQ(got.MsgTitle, notice.MsgTitle);
    EXPECT_EQ(got.MsgBody, notice.MsgBody);
    EXPECT_EQ(got.LinkUrl, notice.LinkUrl);
    EXPECT_FALSE(got.SoundEnable);
    EXPECT_GE(got.RecvDate, before); // the receiver's clock, not the sender's date
    EXPECT_TRUE(onMainThread);
}

TEST_F(NotiLinkPair, LinkWithoutTargetArrivesEmpty)
{
    // The link writes "none" for a notice without a link, so that word, with or without blanks
    // around it, is read back as no link, and so is a text of blanks alone. The final "x" shows
    // that a real value passes.
    const QString links[] = { QString(), QStringLiteral("   "), QStringLiteral("none"),
        QStringLiteral("  none "), QStringLiteral("x") };
    for (const QString& link : links) {
        TMsgNotiInfo notice;
        notice.LinkUrl = link;
        messenger->requestShowNoti(notice);
    }
    ASSERT_TRUE(receive(std::size(links)));
    for (size_t i = 0; i + 1 < std::size(links); ++i)
        EXPECT_EQ(received[i]->LinkUrl, QString()) << links[i].toStdString();
    EXPECT_EQ(received.back()->LinkUrl, QStringLiteral("x"));
}

TEST_F(NotiLinkPair, NoticesArriveInOrderBothWays)
{
    for (int i = 0; i < 3; ++i) {
        TMsgNotiInfo notice;
        // Notices 0 and 2 go to the companion and 1 goes to the messenger. Each call returns after
        // its answer, so the next notice is not sent before the last one has been queued for
        // delivery.
        notice.UniqueId = QString::number(i);
        (i % 2 ? companion : messenger)->requestShowNoti(notice);
    }
    ASSERT_TRUE(receive(3));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(received[size_t(i)]->UniqueId, QString::number(i));
    EXPECT_TRUE(onMainThread);
}

TEST_F(NotiLinkPair, CloseRequestReachesTheCompanion)
{
    int closeEvents = 0;
    companion->setOnAppCloseEvent([&] { ++closeEvents; });
    EXPECT_TRUE(messenger->requestNotiAppClose());
    EXPECT_TRUE(waitUntil([&] { return closeEvents == 1; }));
}

TEST_F(NotiLinkPair, QueuedNoticesArriveInOrderAndBeforeTheClose)
{
    std::vector<std::string> log;
    // Replaces the fixture's handler, so that notices and the close event land in one list and
    // their order shows.
    companion->setOnNotiEvent(
        [&](std::unique_ptr<TMsgNotiInfo> aNotiInfo) { log.push_back(aNotiInfo->UniqueId.toStdString()); });
    companion->setOnAppCloseEvent([&] { log.push_back("close"); });
    for (int i = 0; i < 4; ++i) {
        TMsgNotiInfo notice;
        notice.UniqueId = QString::number(i);
        notice.SenderImg = std::make_shared<const QImage>(8, 8, QImage::Format_ARGB32);
        messenger->queueShowNoti(notice);
    }
    // Called while queued notices may still be unsent; "close" comes last in the list only if the
    // link sends those first.
    EXPECT_TRUE(messenger->requestNotiAppClose());
    ASSERT_TRUE(waitUntil([&] { return log.size() >= 5; }));
    EXPECT_EQ(log, (std::vector<std::string> { "0", "1", "2", "3", "close" }));
}

TEST_F(NotiLinkPair, QueuedEventsDieWithTheirLink)
{
    bool delivered = false;
    companion->setOnNotiEvent([&](std::unique_ptr<TMsgNotiInfo>) { delivered = true; });
    ASSERT_TRUE(messenger->requestShowNoti(TMsgNotiInfo())); // answered, so its event is queued
    // Nothing has run the event loop since the answer, so the event is still pending when its link
    // goes. A surviving event would be delivered by the call below.
    companion.reset();
    QCoreApplication::processEvents();
    EXPECT_FALSE(delivered);
}

// A local program may open connections to either end and feed them a byte at
// a time; each is closed once its time for a whole request is up.
TEST_F(NotiLinkPair, AConnectionThatDripsIsClosedWhateverItsPace)
{
    // A byte goes out every 200 ms, so a limit on the silence between two reads would never end
    // this connection; a limit on the whole request does.
    TDrippingConnection drip(messenger->HttpServerPort());
    ASSERT_TRUE(drip.connected());
    EXPECT_TRUE(waitUntil([&] { return drip.closedByServer(); }, std::chrono::seconds(30)));
}

// Nor may a connection send without end, however fast: past the largest
// request the link takes, it is closed.
TEST_F(NotiLinkPair, AConnectionThatSendsWithoutEndIsCutOff)
{
    const int connection = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval stuck { 20, 0 }; // a server that stopped reading without closing fails the test
    ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &stuck, sizeof(stuck));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(messenger->HttpServerPort()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // No blank line follows, here or later, so the header section never ends and the server cannot
    // begin to handle the request.
    const std::string opening = "POST /notinotify HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    const std::string header = "X-Pad: " + std::string(1000, 'a') + "\r\n";
    // MSG_NOSIGNAL makes a send on a closed connection fail with EPIPE instead of raising SIGPIPE,
    // which would end the test program.
    ssize_t sent = ::send(connection, opening.data(), opening.size(), MSG_NOSIGNAL);
    // Each header has 1009 bytes, so a server that never cuts off would be sent some 16,600 of
    // them before the loop ends at 16 MiB. A failed send leaves "sent" negative, and that is
    // tested before the total.
    for (size_t total = 0; sent > 0 && total < (16u << 20); total += size_t(sent))
        sent = ::send(connection, header.data(), header.size(), MSG_NOSIGNAL);
    // Kept at once, because close() may overwrite errno.
    const int error = errno;
    ::close(connection);
    // A send that ran into the 20-second time-out sets another error, so a server that merely
    // stopped reading does not pass for one that closed.
    EXPECT_TRUE(sent < 0 && (error == EPIPE || error == ECONNRESET)) << std::strerror(error);
}

// The connections one local user holds at a time are bounded: one more is
// closed at once, while those it holds wait for the end of their time.
TEST_F(NotiLinkPair, OnePeerHoldsNoMoreThanItsShareOfConnections)
{
    std::vector<std::unique_ptr<TDrippingConnection>> drips;
    // The "<=" opens one connection more than the share.
    for (int i = 0; i <= kNotiLinkConnectionsPerPeer; ++i) {
        drips.push_back(std::make_unique<TDrippingConnection>(companion->HttpServerPort()));
        // The one too many connects as well: the kernel completes the connection before the server
        // can turn it away.
        ASSERT_TRUE(drips.back()->connected());
    }
    const auto closed = [&] {
        return std::count_if(
            drips.begin(), drips.end(), [](const auto& aDrip) { return aDrip->closedByServer(); });
    };
    ASSERT_TRUE(waitUntil([&] { return closed() > 0; }, std::chrono::seconds(30)));
    // Read as soon as the first closing is seen. The connections within the share are closed later
    // too, when their time is up, and would then raise the count.
    EXPECT_EQ(closed(), 1);
}

// Another local user who holds all the connections one user may hold takes
// none of ours: our notices still pass.
TEST_F(NotiLinkPair, AnotherUsersConnectionsLeaveOursFree)
{
    // The script changes its group and user ids, which an ordinary user may not do.
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    // As the user "nobody": one more dripping connection than one user may
    // hold; "refused" once the server has closed one of them at once.
    static const char* const kOtherUser = R"py(
import os, select, socket, sys
port, count = int(sys.argv[1]), int(sys.argv[2])
os.setgroups([]); os.setgid(65534); os.setuid(65534)
held = []
for _ in range(count):
    s = socket.create_connection(('127.0.0.1', port))
    s.send(b'P')
    held.append(s)
told = False
while True:
    ready = select.select(held + [sys.stdin], [], [], 0.2)[0]
    if sys.stdin in ready:
        break
    for s in ready:
        held.remove(s)
        if not told:
            print('refused', flush=True)
            told = True
    for s in held:
        s.send(b'a')
)py";
    QProcess other;
    // The script gets the companion's port and a count one above the share. It prints its line
    // once, when the first of its connections is closed, and feeds the others a byte about every
    // 0.2 seconds.
    other.start(QStringLiteral("/usr/bin/python3"),
        { QStringLiteral("-c"), QString::fromLatin1(kOtherUser), QString::number(companion->HttpServerPort()),
            QString::number(kNotiLinkConnectionsPerPeer + 1) });
    ASSERT_TRUE(other.waitForStarted());
    // Once this line has come, the other user has used up the whole share, which is the state the
    // notice below has to get through.
    ASSERT_TRUE(waitUntil([&] { return other.canReadLine(); }, std::chrono::seconds(30)))
        << other.readAllStandardError().toStdString();
    ASSERT_EQ(other.readLine().trimmed(), "refused");

    TMsgNotiInfo notice;
    notice.UniqueId = QStringLiteral("ours");
    EXPECT_TRUE(messenger->requestShowNoti(notice));
    ASSERT_TRUE(receive(1));
    EXPECT_EQ(received[0]->UniqueId, QStringLiteral("ours"));
    // The script watches its standard input; the end of it breaks its loop and lets it exit by
    // itself.
    other.closeWriteChannel();
    EXPECT_TRUE(other.waitForFinished(10000));
}

// Requests written by hand into the messenger's end.
class NotiLinkReceiver : public NotiLinkPair {
protected:
    // Takes the values already encoded and adds only the multipart frame, so a case can send a
    // form that the link itself would not write.
    int post(const std::vector<std::pair<std::string, std::string>>& aParts,
        const char* aPath = "/notinotify", const QByteArray& aToken = kToken)
    {
        return RawPost(messenger->HttpServerPort(), aPath, MultipartBody(aParts), kMultipartType, aToken);
    }
};

TEST_F(NotiLinkReceiver, FieldsAreReadAsTheLinkWritesThem)
{
    // A type that is no number gives ntMsg, while 7 is passed on as it is. Sound is off for "0"
    // and "false" alone; "2", "maybe" and a missing field leave it on. When a field comes twice,
    // the later value counts.
    const struct {
        std::vector<std::pair<std::string, std::string>> parts;
        int notiType;
        QString uniqueId;
        QString title;
        bool sound;
        QString link;
    } cases[] = {
        { { { "recvdate", "2001-02-03 04:05:06.000" } }, ntMsg, {}, {}, true, {} },
        { { { "notitype", "x" }, { "soundenable", "0" } }, ntMsg, {}, {}, false, {} },
        { { { "notitype", "7" }, { "soundenable", "2" } }, 7, {}, {}, true, {} },
        { { { "soundenable", "false" } }, ntMsg, {}, {}, false, {} },
        { { { "soundenable", "TRUE" } }, ntMsg, {}, {}, true, {} },
        { { { "soundenable", "maybe" } }, ntMsg, {}, {}, true, {} },
        { { { "msgtitle", "61=\r\n00" } }, ntMsg, {}, QStringLiteral("a"), true,
            {} }, // soft break, lower case
        { { { "UNIQUEID", "r%201" } }, ntMsg, QStringLiteral("r 1"), {}, true, {} }, // names in any case
        { { { "uniqueId", "a" }, { "uniqueId", "b" } }, ntMsg, QStringLiteral("b"), {}, true, {} },
        { { { "linkurl", "none  " } }, ntMsg, {}, {}, true, {} },
        { { { "linkurl", "http%3A%2F%2Fa.test%2F" } }, ntMsg, {}, {}, true,
            QStringLiteral("http://a.test/") },
    };
    // Each post is answered before the next one starts, so received[i] belongs to cases[i].
    for (const auto& c : cases)
        ASSERT_EQ(post(c.parts), 200);
    ASSERT_TRUE(receive(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        // Compared as numbers, since the type may hold a value such as 7 that the cases give as a
        // plain int.
        EXPECT_EQ(int(received[i]->NotiType), cases[i].notiType);
        EXPECT_EQ(received[i]->UniqueId, cases[i].uniqueId);
        EXPECT_EQ(received[i]->MsgTitle, cases[i].title);
        EXPECT_EQ(received[i]->SoundEnable, cases[i].sound);
        EXPECT_EQ(received[i]->LinkUrl, cases[i].link);
    }
}

TEST_F(NotiLinkReceiver, BodyThatIsNotMultipartStillDeliversANotice)
{
    const int port = messenger->HttpServerPort();
    // The fields of such a body are not read: type 3 and the identifier "x" are lost, and the
    // notice arrives with its defaults, just as it does for the empty body below.
    EXPECT_EQ(
        RawPost(port, "/notinotify", "notitype=3&uniqueId=x", "application/x-www-form-urlencoded", kToken),
        200);
    EXPECT_EQ(RawPost(port, "/notinotify", "", "text/plain", kToken), 200);
    ASSERT_TRUE(receive(2));
    for (const auto& notice : received) {
        EXPECT_EQ(notice->NotiType, ntMsg);
        EXPECT_EQ(notice->UniqueId, QString());
        EXPECT_TRUE(notice->SoundEnable);
    }
}

TEST_F(NotiLinkReceiver, RequestsWithoutTheTokenAreRefused)
{
    int closeEvents = 0;
    messenger->setOnAppCloseEvent([&] { ++closeEvents; });
    EXPECT_EQ(post({ { "uniqueId", "forged" } }, "/notinotify", QByteArray()), 403);
    // As long as the real token and different only in its last character, so comparing the length
    // or the beginning would not be enough to refuse it.
    EXPECT_EQ(post({ { "uniqueId", "forged" } }, "/notinotify", kToken.left(kToken.size() - 1) + 'x'), 403);
    EXPECT_EQ(post({ { "port", "1" } }, "/portnotify", QByteArray()), 403);
    EXPECT_EQ(post({ { "cmd", "close" } }, "/notiappclose", QByteArray()), 403);
    httplib::Client client("127.0.0.1", messenger->HttpServerPort());
    // Carries the right token but the wrong method. The answer must announce that the connection
    // ends.
    const auto get = client.Get("/notinotify", { { "X-Notilink-Token", kToken.toStdString() } });
    ASSERT_TRUE(get);
    EXPECT_EQ(get->get_header_value("Connection"), "close");

    // A good request behind them is the only one that arrives.
    ASSERT_EQ(post({ { "uniqueId", "real" } }), 200);
    ASSERT_TRUE(receive(1));
    QCoreApplication::processEvents();
    // Counted after another run of the event loop, so that a notice from a refused request would
    // have had its chance to arrive.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0]->UniqueId, QStringLiteral("real"));
    EXPECT_EQ(closeEvents, 0);
    // The refused port message named port 1; the peer port learned in the set-up still stands.
    EXPECT_EQ(messenger->HttpClientPort(), companion->HttpServerPort());
}

TEST_F(NotiLinkReceiver, PortNotifySetsThePeerPort)
{
    ASSERT_EQ(post({ { "port", "12345" } }, "/portnotify"), 200);
    // The companion's announcement in the set-up was the first event, so this one makes two.
    EXPECT_TRUE(waitUntil([&] { return activeEvents == 2; }));
    EXPECT_EQ(messenger->HttpClientPort(), 12345);
    for (const auto& fields : { std::vector<std::pair<std::string, std::string>> { { "cmd", "x" } },
             std::vector<std::pair<std::string, std::string>> { { "port", "abc" } } }) {
        // Moved away from the default before each post; otherwise the second round would find
        // 10011 left over from the first. A missing port and one that is no number both end at
        // that default.
        messenger->setHttpClientPort(1);
        ASSERT_EQ(post(fields, "/portnotify"), 200);
        EXPECT_TRUE(waitUntil([&] { return messenger->HttpClientPort() == 10011; }));
    }
}

// What goes on the wire, seen by a plain HTTP server standing in for the peer.
TEST(NotiLinkWire, RequestsCarryTheLinkForm)
{
    httplib::Server peer;
    std::mutex lock;
    httplib::Request seen;
    peer.set_keep_alive_max_count(1);
    peer.Post("/notinotify", [&](const httplib::Request& aRequest, httplib::Response&) {
        // The handler runs on a thread of the server, hence the lock around the copy.
        std::lock_guard<std::mutex> guard(lock);
        seen = aRequest;
    });
    // Binding apart from listening makes the port known before the serving thread starts.
    const int port = peer.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { peer.listen_after_bind(); });
    while (!peer.is_running())
        std::this_thread::yield();

    TNotiMgrRestSvr link(FreeHighPort(), kToken);
    link.setHttpClientPort(port);
    TMsgNotiInfo notice;
    notice.NotiType = ntNotice;
    notice.UniqueId = QStringLiteral("room 1;한");
    notice.MsgTitle = QString(30, u'A');
    notice.RecvDate = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9, 10));
    // Kept and checked only after the join: an assertion that returned earlier would destroy a
    // thread still running, which ends the program. The join also makes it sound to read "seen"
    // without the lock.
    const bool answered = link.requestShowNoti(notice);
    peer.stop();
    serving.join();

    ASSERT_TRUE(answered);
    EXPECT_EQ(seen.get_header_value("Content-Encoding"), "utf-8");
    EXPECT_EQ(seen.get_header_value("X-Notilink-Token"), kToken.toStdString());
    EXPECT_EQ(seen.get_header_value("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
    const auto raw
        = [&](const char* aName) { return QByteArray::fromStdString(seen.get_file_value(aName).content); };
    EXPECT_TRUE(raw("msgtitle").contains("=\r\n")); // 120 digits do not fit one line
    // Thirty times "A" at four digits each gives the 120 digits, once the soft breaks are taken
    // out.
    EXPECT_EQ(TNotiLinkCodec::QuotedPrintableDecode(raw("msgtitle")), QByteArray("4100").repeated(30));
    EXPECT_EQ(raw("notitype"), "1");
    EXPECT_EQ(raw("uniqueId"), "room+1%3B%ED%95%9C");
    EXPECT_EQ(raw("msgbody"), "");
    // Milliseconds are padded to three digits, so 10 is written as 010.
    EXPECT_EQ(raw("recvdate"), "2024-05-06 07:08:09.010");
    EXPECT_EQ(raw("linkurl"), "none");
    // The notice left SoundEnable at its default, and that is written out as "0". The field has to
    // be sent, because a receiver takes a missing one as on.
    EXPECT_EQ(raw("soundenable"), "0");
    EXPECT_EQ(seen.get_file_value("msgtitle").content_type, "text/plain");
}

TEST(NotiLinkClient, PostsFailWithoutAPeer)
{
    TPortHolder silent; // accepts connections into its backlog and never answers
    // One port plays both peers: held, it takes the connection and stays silent; released, it
    // refuses.
    const int silentPort = FreeHighPort();
    ASSERT_TRUE(silent.hold(silentPort));

    TNotiMgrRestSvr link(FreeHighPort(), kToken);
    EXPECT_FALSE(link.requestNotiAppClose()); // peer port not learned yet
    link.setHttpClientPort(silentPort);
    EXPECT_FALSE(link.requestShowNoti(TMsgNotiInfo())); // ends at the total time-out
    silent.release(silentPort);
    EXPECT_FALSE(link.requestShowNoti(TMsgNotiInfo())); // refused
}

// A companion that takes its time: the messenger's thread that queued the
// notice is free long before the answer, and the link still waits for it.
TEST(NotiLinkClient, AQueuedNoticeDoesNotWaitForTheAnswer)
{
    // A bare socket instead of an HTTP server, so that the test itself decides when the request is
    // read and answered.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // The kernel completes connections into the backlog, so the link can connect and send long
    // before the test accepts.
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

    bool stillWaiting = false;
    {
        // Lives in a block of its own, so the link is gone before the listener is closed.
        TNotiMgrRestSvr link(FreeHighPort(), kToken);
        link.setHttpClientPort(ntohs(address.sin_port));
        TMsgNotiInfo notice;
        notice.UniqueId = QStringLiteral("slow");
        link.queueShowNoti(notice);

        // Only now the companion reads the request; a post made by the caller
        // itself would have given up at its time-out before this.
        pollfd ready { listener, POLLIN, 0 };
        ASSERT_EQ(::poll(&ready, 1, 20000), 1);
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(connection, 0);
        std::string request;
        char buffer[4096];
        // A multipart body ends with "--" and a line end. The search starts at the blank line
        // behind the headers; while that has not come, find() returns npos, the outer search fails
        // as well, and reading goes on.
        while (request.find("--\r\n", request.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t got = ::recv(connection, buffer, sizeof(buffer), 0);
            if (got <= 0)
                break;
            request.append(buffer, size_t(got));
        }
        // With a time-out of 0, poll() returns 0 if the link has not shut its side. The search for
        // "slow" also rules out a request that broke off early.
        pollfd closed { connection, POLLRDHUP, 0 };
        stillWaiting = request.find("slow") != std::string::npos && ::poll(&closed, 1, 0) == 0;
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        ::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(connection);
    }
    ::close(listener);
    EXPECT_TRUE(stillWaiting);
}

// The search through the link's port range; other programs may hold some of
// its ports, which then count as taken.
TEST(NotiLinkPorts, ServerTakesTheFirstFreePortUpToTheLast)
{
    TPortHolder taken;
    // Ports that another program holds cannot be taken here, but they are just as closed to the
    // link, so the result of each attempt does not matter.
    taken.holdRange(kNotiLinkFirstPort, kNotiLinkLastPort - 1);
    if (!IsPortFree(kNotiLinkLastPort))
        GTEST_SKIP() << "port " << kNotiLinkLastPort << " is held by another program";
    // A start port of 0 stands for the whole range. With all the ports before it held, the search
    // has to reach the last one.
    TNotiMgrRestSvr link(0, kToken);
    EXPECT_TRUE(link.isActive());
    EXPECT_EQ(link.HttpServerPort(), kNotiLinkLastPort);
}

TEST(NotiLinkPorts, NoFreePortLeavesTheServerInactive)
{
    TPortHolder taken;
    // One port more than the range, because the last case starts just above it.
    taken.holdRange(kNotiLinkFirstPort, kNotiLinkLastPort + 1);
    const struct {
        int start;
        int lastTried;
    } cases[] = {
        { 0, kNotiLinkLastPort }, { kNotiLinkLastPort - 3, kNotiLinkLastPort },
        { kNotiLinkLastPort, kNotiLinkLastPort }, // tried once
        { kNotiLinkLastPort + 1, kNotiLinkLastPort + 1 }, // tried once, no search
    };
    for (const auto& c : cases) {
        TNotiMgrRestSvr link(c.start, kToken);
        EXPECT_FALSE(link.isActive()) << c.start;
        // An inactive server still reports the port it tried last, which shows how far the search
        // went.
        EXPECT_EQ(link.HttpServerPort(), c.lastTried) << c.start;
    }
}

TEST(NotiLinkPorts, StartPortAboveTheRangeIsTriedOnce)
{
    const int port = FreeHighPort();
    TNotiMgrRestSvr first(port, kToken);
    ASSERT_TRUE(first.isActive());
    TNotiMgrRestSvr second(port, kToken); // a port in use is not shared
    EXPECT_FALSE(second.isActive());
    // FreeHighPort() also found the next port free, so a search would have moved there; staying on
    // this port shows that none took place.
    EXPECT_EQ(second.HttpServerPort(), port);
}

} // namespace
