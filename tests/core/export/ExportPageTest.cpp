// Exported pages opened in a real browser engine: hostile message text shows
// as text and runs nothing, while the page's own search script does run.
#include "core/export/ExportLib.h"

#include "tests/core/store/TablesTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebEnginePage>

namespace {

using namespace storetest;

// Each hostile text would set window.quenzaRan if the page ran it.
const QString kHostileName = QStringLiteral("<img src=x onerror=\"window.quenzaRan='name'\">");
// Each body stores its own word, so a failure names the text that ran. The second closes the pre
// element around a message before it opens its image. The link would need a click to run, so it is
// caught by the list of links and not by quenzaRan.
const QString kHostileBodies[] = {
    QStringLiteral("<script>window.quenzaRan = 'script'</script>"),
    QStringLiteral("</pre><img src=x onerror=\"window.quenzaRan='onerror'\"><pre>"),
    QStringLiteral("<a href=\"javascript:window.quenzaRan='link'\">눌러 보세요</a>"),
    QStringLiteral("<svg onload=\"window.quenzaRan='svg'\"></svg>"),
};
const QString kKorean = QStringLiteral("안녕하세요, 오늘 회의는 3시입니다. 자료는 \"공유 폴더\"에 있어요 😀");

// What the page shows once loaded, read back from its DOM; it reads text
// only, so a page that lost its escaping still answers.
const char* const kReadPage = R"js((() => {
  const lead = e => (e && e.firstChild && e.firstChild.textContent || '').trim();
  const title = document.querySelector('.m_title');
  return JSON.stringify({
    ran: window.quenzaRan === undefined ? '' : String(window.quenzaRan),
    searchBox: document.querySelector('input[type=search]') !== null,
    scripts: Array.from(document.scripts, s => s.getAttribute('src') || 'inline'),
    handlers: Array.from(document.querySelectorAll('*')).flatMap(
        e => Array.from(e.attributes).filter(a => a.name.startsWith('on')).map(a => a.name)),
    links: Array.from(document.links, a => a.getAttribute('href')),
    images: Array.from(document.images, i => i.getAttribute('src')),
    title: title ? lead(title) : (document.querySelector('.mpeople') || {}).textContent,
    names: Array.from(document.querySelectorAll('.m_name'), e => e.textContent),
    texts: Array.from(document.querySelectorAll('pre'), lead)
  });
})())js";

// A test exports into target, then Open loads one of the files and returns the object that
// kReadPage builds, so the checks are made on the parsed DOM and not on the HTML text.
class ExportPageTest : public TablesTest {
protected:
    static void SetUpTestSuite()
    {
        // Read when the engine starts, at the first page: the tests run as
        // any user (root included) in containers with a small /dev/shm.
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        // Flags already set in the environment are kept as they are, so whoever sets them has to
        // include this one where it is needed.
        if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
            qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-dev-shm-usage");
    }

    // Loads a written page and reads its DOM back.
    QJsonObject Open(const QString& path)
    {
        QWebEnginePage page;
        // Empty means still loading and false means the load failed; a plain bool could not tell
        // the two apart while waiting.
        std::optional<bool> loaded;
        QObject::connect(&page, &QWebEnginePage::loadFinished, [&](bool ok) { loaded = ok; });
        page.load(QUrl::fromLocalFile(path));
        EXPECT_TRUE(testsupport::waitUntil([&] { return loaded.has_value(); }, std::chrono::seconds(60)));
        EXPECT_TRUE(loaded.value_or(false)) << path.toStdString();
        QString dom;
        // The result arrives later through the callback. kReadPage returns JSON text, which is not
        // empty even for a bare page, so an empty dom means no answer yet. With fromLatin1 the
        // script has to stay within Latin-1.
        page.runJavaScript(QString::fromLatin1(kReadPage), [&](const QVariant& v) { dom = v.toString(); });
        EXPECT_TRUE(testsupport::waitUntil([&] { return !dom.isEmpty(); }, std::chrono::seconds(30)));
        return QJsonDocument::fromJson(dom.toUtf8()).object();
    }

    static QStringList Strings(const QJsonValue& value)
    {
        // A missing key gives an empty list and a null entry an empty string, so an img without a
        // src attribute reads the same as one whose src is empty.
        QStringList list;
        for (const QJsonValue& v : value.toArray())
            list << v.toString();
        return list;
    }

    QTemporaryDir target;
};

TEST_F(ExportPageTest, HostileMessagesShowAsTextAndRunNothing)
{
    const QString room = QStringLiteral("RM$1234");
    store().setChatRoomAddUsers(room, kMe + ';' + kLee, kHostileName, kLee, kHostileBodies[0], QString(),
        At("2024-05-06 02:00:00.000"));
    QStringList expectedTexts;
    int n = 0;
    for (const QString& body : kHostileBodies) {
        // The bodies get seconds 00 to 03, the picture 07 and the own message 08, so the order by
        // time is the order of insertion and matches expectedTexts.
        Json msg = ChatMsg(QStringLiteral("ID0456h%1").arg(n), kLee, kMe,
            qPrintable(QStringLiteral("2024-05-06 01:00:0%1.000").arg(n)), body);
        msg["fromn"] = kHostileName.toStdString();
        store().insertTalkMsg(room, msg, msSendOK);
        expectedTexts << body;
        ++n;
    }
    // The body of an IMG message is the picture's source. It puts no pre text on the page, so
    // expectedTexts gets no entry for it.
    Json picture = ChatMsg(QStringLiteral("ID0456p"), kLee, kMe, "2024-05-06 01:00:07.000",
        QStringLiteral("javascript:window.quenzaRan='picture'"));
    picture["fromn"] = kHostileName.toStdString();
    picture["type"] = "IMG";
    picture["attach"] = "<svg onload=\"window.quenzaRan='attach'\">.png";
    store().insertTalkMsg(room, picture, msSendOK);
    store().insertTalkMsg(
        room, ChatMsg(QStringLiteral("ID0123k"), kMe, kLee, "2024-05-06 01:00:08.000", kKorean), msSendOK);
    expectedTexts << kKorean;

    TExportAllRoomsJob job { &store(), target.path(), kMe, kUserId, {}, QString(), {} };
    job.RoomTitles[room] = QStringLiteral("<script>window.quenzaRan='title'</script>팀");
    TExportEvtObj evtObj;
    // Join returns once the job has ended, so the files are complete before the browser opens
    // them.
    TExportWorkThread(evtObj, [&](TExportEvtObj& e) { ExportAllRooms(e, job); }).Join();

    const QJsonObject page = Open(target.filePath("RM-1234.html"));
    EXPECT_EQ(page["ran"].toString(), QString()) << "no message text ran as script";
    // Needed beside the check above: with scripting off, ran would be empty as well.
    EXPECT_TRUE(page["searchBox"].toBool()) << "the page's own script did run";
    EXPECT_EQ(Strings(page["scripts"]), QStringList { "find5.js" });
    EXPECT_EQ(Strings(page["handlers"]), QStringList());
    EXPECT_EQ(Strings(page["links"]), QStringList());
    EXPECT_EQ(Strings(page["images"]), QStringList { "" }) << "the picture lost its script source";
    // The room page is headed by the room's names; the title from RoomTitles is checked in the
    // index below.
    EXPECT_EQ(page["title"].toString(), kHostileName);
    // Four hostile texts and the picture make five; the user's own message has no name line.
    EXPECT_EQ(Strings(page["names"]), QStringList(5, "[ " + kHostileName + " ]"));
    EXPECT_EQ(Strings(page["texts"]), expectedTexts) << "every message, in order, exactly as written";

    const QJsonObject index = Open(target.filePath("index.html"));
    EXPECT_EQ(index["ran"].toString(), QString());
    EXPECT_EQ(Strings(index["scripts"]), QStringList());
    EXPECT_EQ(Strings(index["handlers"]), QStringList());
    EXPECT_EQ(Strings(index["links"]), QStringList { "./RM-1234.html" });
    EXPECT_EQ(index["title"].toString(), job.RoomTitles[room] + '(' + kHostileName + ')');
}

} // namespace
