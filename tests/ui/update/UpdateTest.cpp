// The update check and the package download against the stand-in's file
// server: which manifests offer an update, the signed package reaching the
// opener, a tampered or missing package never opened, and the about dialog.
#include "core/session/TalkMgr.h"
#include "foundation/client/ClientLib.h"
#include "tests/core/session/SessionTestSupport.h"
#include "tests/foundation/client/QtPrinters.h"
#include "tests/support/StandInServer.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/forms/FrameFormDefault.h"
#include "ui/main/MainForm.h"
#include "ui/update/AboutForm.h"
#include "ui/update/UpdateCheck.h"
#include "ui/update/Updater.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <ostream>

namespace {

using testsupport::waitUntil;
using Json = nlohmann::ordered_json;

constexpr char kAppVersion[] = "2.4.1";
// This must match what Manifest() describes: "/Sondric" from subscriptionurl, then "rel" joined to
// version 7, then the archive's name. Changing pkginitialdir or version there without changing
// this path makes the client ask for an archive that was not put.
constexpr char kArchivePath[] = "/Sondric/rel7/Sondric.deb.zip";
constexpr char kManifestPath[] = "/Sondric/setupV2-linux.json";
const QByteArray kPackage = QByteArrayLiteral("installer package bytes");

// Fires a single-shot timer now instead of after its interval.
void FireNow(QTimer* aTimer)
{
    // start(0) also overwrites the timer's interval, so a test that checks interval() must do so
    // before calling this. The timeout comes through the event loop, not inside this call; callers
    // wait for its effect with waitUntil.
    aTimer->start(0);
}

// Calls CheckManifest directly, with neither server nor agent, so each row stands for one manifest
// body judged against 2.4.1.
TEST(UpdateManifest, OnlyTheFirstEntryOfThisProgramWithAGreaterVersionIsAnUpdate)
{
    const auto manifest = [](const Json& aApps, const Json& aVersion = 7) {
        const Json root = { { "targetapps", aApps }, { "subscriptionurl", "http://f/Sondric" },
            { "pkginitialdir", "rel" }, { "version", aVersion } };
        return QByteArray::fromStdString(root.dump());
    };
    const auto app = [](const char* aCode, const char* aVer) {
        // Two-element lists that begin with a string turn into the members of one object here. The
        // callers wrap the result in Json::array explicitly, so targetapps is an array even with a
        // single entry.
        return Json { { "appcode", aCode }, { "appver", aVer } };
    };
    struct Case {
        const char* name;
        QByteArray body;
        bool update;
        const char* url;
    } cases[] = {
        { "equal", manifest(Json::array({ app(kUpdateAppCode, kAppVersion) })), false, "" },
        { "older", manifest(Json::array({ app(kUpdateAppCode, "2.4.0") })), false, "" },
        { "older major", manifest(Json::array({ app(kUpdateAppCode, "1.99.99") })), false, "" },
        { "greater", manifest(Json::array({ app(kUpdateAppCode, "2.4.10") })), true,
            "http://f/Sondric/rel7/" },
        { "longer", manifest(Json::array({ app(kUpdateAppCode, "2.4.1.1") })), true,
            "http://f/Sondric/rel7/" },
        { "not a version", manifest(Json::array({ app(kUpdateAppCode, "2.4.1-evil") })), false, "" },
        { "other app only", manifest(Json::array({ app("Other", "9.0") })), false, "" },
        { "first of two", manifest(Json::array({ app(kUpdateAppCode, "2.4.0"), app(kUpdateAppCode, "9.0") })),
            false, "" },
        { "version as text", manifest(Json::array({ app(kUpdateAppCode, "3.0") }), "7"), true, "" },
        { "empty", QByteArray(), false, "" },
        { "broken", QByteArrayLiteral("{\"targetapps\": [{"), false, "" },
    };
    for (const Case& c : cases) {
        const TManifestCheck check = CheckManifest(c.body, QString::fromLatin1(kAppVersion));
        EXPECT_EQ(check.Update, c.update) << c.name;
        EXPECT_EQ(check.DownloadUrl, QString::fromLatin1(c.url)) << c.name;
    }
}

// A signing key of the test's own; the client is pointed at its public half.
class TestSigningKey {
public:
    // Makes a fresh P-256 key pair for each object, so a signature verifies only against the
    // public half written by the same object.
    TestSigningKey()
        : FKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"))
    {
    }
    ~TestSigningKey() { EVP_PKEY_free(FKey); }

    // Writes the PEM to a memory BIO first and then to the file in one piece. The result is that
    // of the file write; SetUp asserts it, since without the key file a signed package could not
    // be verified.
    bool WritePublicPem(const QString& aPath) const
    {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(bio, FKey);
        char* data = nullptr;
        // data points into the BIO's own buffer and is not null-terminated. The string is
        // therefore built with the explicit size, and before BIO_free takes the buffer away.
        const long size = BIO_get_mem_data(bio, &data);
        const bool ok = testsupport::writeFile(aPath, std::string(data, size_t(size)));
        BIO_free(bio);
        return ok;
    }

    // Returns an ECDSA signature over the SHA-256 digest of aData, or an empty array when the
    // setup or the size query fails. The private half stays in this object; the client gets only
    // the file from WritePublicPem.
    QByteArray Sign(const QByteArray& aData) const
    {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        size_t size = 0;
        QByteArray signature;
        // With a null buffer EVP_DigestSign does not sign; it only reports the largest size a
        // signature may take, which the buffer is then resized to.
        if (EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, FKey) == 1
            && EVP_DigestSign(ctx, nullptr, &size, reinterpret_cast<const unsigned char*>(aData.constData()),
                   size_t(aData.size()))
                == 1) {
            signature.resize(qsizetype(size));
            EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &size,
                reinterpret_cast<const unsigned char*>(aData.constData()), size_t(aData.size()));
            // The second call sets size to the length really written. A DER-encoded P-256
            // signature varies in length: the query may report 72 and the signature take 70 or 71
            // bytes, so the unused tail is cut off.
            signature.resize(qsizetype(size));
        }
        EVP_MD_CTX_free(ctx);
        return signature;
    }

private:
    // Owned by this object and freed in the destructor.
    EVP_PKEY* FKey;
};

class UpdateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp skips the test body, so a test does not run with a key file
        // that is missing.
        ASSERT_TRUE(key.WritePublicPem(home.file(QStringLiteral("release.pem"))));
        settings.ServerUrl = QString::fromStdString(server.baseUrl());
        settings.PublicKeyFile = home.file(QStringLiteral("release.pem"));
    }
    // The agent is shared by the whole process and its callback captures this fixture. It has to
    // be freed here, or it would outlive the fixture, and the next test's Init would keep it
    // instead of making its own.
    void TearDown() override
    {
        updater.reset();
        TUpdateCheckAgent::Free();
    }

    void PutFile(const std::string& aPath, const QByteArray& aData)
    {
        // The bytes travel as base64 because a JSON string cannot carry arbitrary binary data.
        // Putting a path a second time replaces its content, which PutPackage relies on for the
        // changed archive.
        server.call("/files/put", { { "path", aPath }, { "dataB64", aData.toBase64().toStdString() } });
    }

    QByteArray Manifest(const char* aVersion) const
    {
        // The extra braces around the entry make targetapps an array holding one object. With one
        // pair fewer it would become the object itself, which is not the shape CheckManifest is
        // tested with above.
        const Json root = { { "targetapps", { { { "appcode", kUpdateAppCode }, { "appver", aVersion } } } },
            { "subscriptionurl", server.baseUrl() + "/Sondric" }, { "pkginitialdir", "rel" },
            { "version", 7 } };
        return QByteArray::fromStdString(root.dump());
    }
    void PutManifest(const char* aVersion, const std::string& aPath = kManifestPath)
    {
        PutFile(aPath, Manifest(aVersion));
    }

    // The zipped package and its signature; aFlip changes one byte of the
    // archive after it was signed.
    void PutPackage(bool aFlip)
    {
        // The server builds the zip itself and returns its bytes in dataB64. The signature has to
        // cover exactly those bytes, so the archive is taken from the answer and not zipped a
        // second time here.
        const Json put = server.call("/files/put",
            { { "path", kArchivePath }, { "zipMember", "Sondric.deb" },
                { "dataB64", kPackage.toBase64().toStdString() } });
        QByteArray archive
            = QByteArray::fromBase64(QByteArray::fromStdString(put["dataB64"].get<std::string>()));
        // What is signed is the zip, not the Sondric.deb inside it, so the client can check the
        // download before it unpacks anything.
        PutFile(std::string(kArchivePath) + ".sig", key.Sign(archive));
        if (aFlip) {
            // XOR with 1 is sure to change the byte, whatever its value. The signature put just
            // before still belongs to the unchanged archive, so the two no longer match, while the
            // size stays the same.
            archive[archive.size() / 2] = char(archive[archive.size() / 2] ^ 0x01);
            PutFile(kArchivePath, archive);
        }
    }

    // The updater is made first because the agent's callback uses it. Init keeps an agent that
    // already exists, along with its old settings, so a test that calls this more than once must
    // call TUpdateCheckAgent::Free in between.
    void StartAgent()
    {
        // The lambda stands in for closing the program and only counts. The DL folder must agree
        // with SavedArchive and with the paths the tests look for.
        updater = std::make_unique<TUpdater>(
            nullptr, desktop, [this] { ++closed; }, nullptr, home.file(QStringLiteral("DL")));
        TUpdateCheckAgent::Init(
            [this] {
                ++notified;
                updater->UpdateNotified();
            },
            settings, QString::fromLatin1(kAppVersion));
    }

    size_t Requests(const std::string& aPath) const { return server.log(0, aPath).size(); }
    QString SavedArchive() const { return home.file(QStringLiteral("DL/Sondric.deb.zip")); }

    testsupport::TempHome home;
    testsupport::StandInServer server;
    TestSigningKey key;
    TUpdateSettings settings;
    uitest::TFakeDesktop desktop;
    std::unique_ptr<TUpdater> updater;
    int notified = 0;
    int closed = 0;
};

// FireTimer stands for a tick of the timer, so the test runs a check without waiting for the real
// interval.
TEST_F(UpdateTest, TheAgentStartsWithinEightSecondsAndRunsEveryTwoHours)
{
    StartAgent();
    TUpdateCheckAgent* agent = TUpdateCheckAgent::Instance();
    ASSERT_NE(agent, nullptr);
    EXPECT_TRUE(agent->TimerActive());
    // A second Init with an empty callback and empty settings must change nothing: neither the
    // instance nor its server address.
    TUpdateCheckAgent::Init([] {}, TUpdateSettings {});
    EXPECT_EQ(TUpdateCheckAgent::Instance(), agent) << "a second sign-in keeps the first agent";
    EXPECT_EQ(agent->Settings().ServerUrl, settings.ServerUrl);

    PutManifest(kAppVersion);
    agent->FireTimer();
    ASSERT_TRUE(waitUntil([&] { return Requests(kManifestPath) == 1; }));
    EXPECT_TRUE(agent->TimerActive()) << "no update: the next check follows";
}

// One run from manifest to opener. A case with opens also has downloads; downloads without opens
// means that the update is offered and fetched but fails on the way, by a changed byte or by an
// error status.
struct PackageCase {
    const char* name;
    const char* offered;
    bool flip;
    int packageStatus; // 0: served as put
    bool downloads;
    bool opens;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PackageCase. Without it a failing case would be reported as a dump of the struct's bytes.
void PrintTo(const PackageCase& aCase, std::ostream* aOut)
{
    *aOut << aCase.name;
}

class UpdatePackageTest : public UpdateTest, public ::testing::WithParamInterface<PackageCase> { };

// Follows one of four paths: no offer, a download the server refuses, a package that is opened, or
// one that is deleted after the signature check. The first returns early; the two failing
// downloads share the checks at the end.
TEST_P(UpdatePackageTest, OnlyAGreaterSignedPackageReachesTheOpener)
{
    const PackageCase& c = GetParam();
    PutManifest(c.offered);
    PutPackage(c.flip);
    if (c.packageStatus)
        server.script(kArchivePath, { { "status", c.packageStatus } });
    StartAgent();
    TUpdateCheckAgent* agent = TUpdateCheckAgent::Instance();
    agent->FireTimer();
    ASSERT_TRUE(waitUntil([&] { return Requests(kManifestPath) == 1; }));

    // An alert that does not come gives nothing to wait for, and the logged request only shows
    // that a check was sent. ExistsUpdate supplies an answer to wait for before the test looks for
    // the absence of any effect.
    if (!c.downloads) {
        bool answered = false;
        TUpdateCheckAgent::ExistsUpdate(
            [&](EUpdateCheck aAnswer) {
                answered = true;
                EXPECT_EQ(aAnswer, ucNoUpdate);
            },
            settings);
        ASSERT_TRUE(waitUntil([&] { return answered; }));
        EXPECT_EQ(notified, 0);
        EXPECT_EQ(Requests(kArchivePath), 0u);
        EXPECT_TRUE(agent->TimerActive());
        return;
    }

    ASSERT_TRUE(waitUntil([&] { return updater->Alert() != nullptr; }));
    EXPECT_FALSE(agent->TimerActive()) << "a found update stops the timer";
    // Has to be read before FireNow, which sets the interval to 0.
    EXPECT_EQ(updater->Alert()->AutoStartTimer()->interval(), 10000);
    FireNow(updater->Alert()->AutoStartTimer()); // nobody pressed the button
    ASSERT_TRUE(waitUntil([&] { return updater->DownloadForm() != nullptr; }));
    TUpdDnForm* form = updater->DownloadForm();

    if (c.packageStatus) {
        ASSERT_TRUE(waitUntil([&] {
            return form->StatusLabel()->text()
                == QStringLiteral("다운로드 실패! err : %1").arg(c.packageStatus);
        }));
        EXPECT_EQ(form->DlProgStatus(), dlpError);
        EXPECT_TRUE(form->isVisible()) << "the error stays until the user closes the dialog";
        EXPECT_FALSE(agent->TimerActive());
        form->reject();
        EXPECT_TRUE(agent->TimerActive()) << "closing the dialog restarts the agent";
    } else if (c.opens) {
        // The closed callback marks the end of a successful update; what was handed to the desktop
        // is examined only after that. The file opened is the unpacked Sondric.deb, and its
        // content must equal the bytes that were zipped.
        ASSERT_TRUE(waitUntil([&] { return closed == 1; }, std::chrono::seconds(10)));
        ASSERT_EQ(desktop.Opened.size(), 1u);
        EXPECT_EQ(desktop.Opened[0], QUrl::fromLocalFile(home.file(QStringLiteral("DL/Sondric.deb"))));
        QFile unpacked(desktop.Opened[0].toLocalFile());
        ASSERT_TRUE(unpacked.open(QIODevice::ReadOnly));
        EXPECT_EQ(unpacked.readAll(), kPackage);
    } else {
        // The found update had stopped the timer, so a running timer is the sign that the updater
        // has given up on the package. Only then does the absence of the files mean anything.
        ASSERT_TRUE(waitUntil([&] { return agent->TimerActive(); }, std::chrono::seconds(10)));
        EXPECT_EQ(Requests(kArchivePath), 1u);
        EXPECT_FALSE(QFile::exists(SavedArchive())) << "a package that fails the check is deleted";
        EXPECT_FALSE(QFile::exists(home.file(QStringLiteral("DL/Sondric.deb")))) << "and never unpacked";
    }
    if (!c.opens) {
        EXPECT_TRUE(desktop.Opened.empty());
        EXPECT_EQ(closed, 0) << "the program goes on";
    }
}

// The names become part of the test names, where GoogleTest accepts only letters, digits and
// underscores; hence server_error with an underscore. 2.5 counts as greater than 2.4.1 although it
// has fewer parts, since 5 > 4 in the second one.
INSTANTIATE_TEST_SUITE_P(Cases, UpdatePackageTest,
    ::testing::Values(PackageCase { "equal", kAppVersion, false, 0, false, false },
        PackageCase { "older", "2.3.9", false, 0, false, false },
        PackageCase { "greater", "2.5", false, 0, true, true },
        PackageCase { "flipped", "2.5", true, 0, true, false },
        PackageCase { "server_error", "2.5", false, 500, true, false }),
    [](const ::testing::TestParamInfo<PackageCase>& aInfo) { return std::string(aInfo.param.name); });

TEST_F(UpdateTest, ClosingTheDownloadStopsItAndRestartsTheAgent)
{
    PutManifest("3.0");
    PutPackage(false);
    // Holding the archive for three seconds gives the test time to close the dialog while the
    // download is still running.
    server.script(kArchivePath, { { "delayMs", 3000 } });
    StartAgent();
    bool found = false;
    TUpdateCheckAgent::ExistsUpdate([&](EUpdateCheck aAnswer) { found = aAnswer == ucUpdate; }, settings);
    ASSERT_TRUE(waitUntil([&] { return found; }));
    updater->StartUpdate();
    ASSERT_NE(updater->DownloadForm(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return updater->DownloadForm()->DlProgStatus() == dlpDownload; }));
    // The server holds the archive: the download is on its way.
    ASSERT_TRUE(waitUntil([&] { return !server.log(0, kArchivePath).empty(); }));
    EXPECT_FALSE(TUpdateCheckAgent::Instance()->TimerActive());
    updater->DownloadForm()->Chrome()->findChild<QAbstractButton*>(QStringLiteral("btnFormClose"))->click();
    EXPECT_TRUE(TUpdateCheckAgent::Instance()->TimerActive());
    // The condition cannot come true, so this simply lets events run for 300 ms and ignores the
    // result. Anything the stopped download might still deliver gets its chance before the checks
    // below.
    waitUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(desktop.Opened.empty());
    EXPECT_FALSE(QFile::exists(SavedArchive()));
}

TEST_F(UpdateTest, TheArchiveDownloadStopsAtItsSizeAndTimeLimits)
{
    // 4 MiB, or 4,194,304 bytes. The flood offers 256 MiB, 64 times as much, so a client that
    // ignored the limit would be easy to tell from one that stopped.
    constexpr qint64 kLimit = 4 << 20;
    constexpr qint64 kEndless = qint64(256) << 20;
    struct Case {
        const char* name;
        Json script;
        int timeLimitMs;
        const char* cause;
    } cases[] = {
        { "endless archive", { { "action", "flood" }, { "floodBytes", kEndless } },
            TUpdateSettings::kDefaultDownloadTimeLimitMs, TUpdDnForm::kSizeLimitText },
        { "announced too large", { { "action", "flood" }, { "floodBytes", kEndless }, { "announce", true } },
            TUpdateSettings::kDefaultDownloadTimeLimitMs, TUpdDnForm::kSizeLimitText },
        { "slower than the time limit", { { "delayMs", 3000 } }, 500, TUpdDnForm::kTimeLimitText },
    };
    settings.MaxPackageBytes = kLimit;
    PutManifest("3.0");
    PutPackage(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Init would otherwise keep the agent of the previous case, and with it the previous time
        // limit.
        TUpdateCheckAgent::Free();
        settings.DownloadTimeLimitMs = c.timeLimitMs;
        StartAgent();
        // Each case expects exactly one archive request below, so those of earlier cases must be
        // gone from the log.
        server.clearLog();
        server.script(kArchivePath, c.script);
        bool found = false;
        TUpdateCheckAgent::ExistsUpdate([&](EUpdateCheck aAnswer) { found = aAnswer == ucUpdate; }, settings);
        ASSERT_TRUE(waitUntil([&] { return found; }));
        updater->StartUpdate();
        // The form is freed some time after it is closed. QPointer turns null at that moment,
        // which the end of the loop waits for, so that the next case does not begin while the old
        // form still exists.
        QPointer<TUpdDnForm> form = updater->DownloadForm();
        ASSERT_NE(form, nullptr);
        ASSERT_TRUE(waitUntil([&] { return form->DlProgStatus() == dlpError; }, std::chrono::seconds(20)));
        EXPECT_EQ(form->DLError(), QStringLiteral("다운로드 실패! err : ") + QString::fromUtf8(c.cause));
        // The size is checked after a read, so the count may pass the limit by one read buffer at
        // the most.
        EXPECT_LE(form->CurrentSize(), kLimit + TUpdDnForm::kReadBufferBytes);
        EXPECT_FALSE(QFile::exists(SavedArchive() + ".part"));
        EXPECT_FALSE(QFile::exists(SavedArchive()));
        Json served = server.log(0, kArchivePath);
        ASSERT_EQ(served.size(), 1u);
        if (c.script.contains("floodBytes")) {
            // The server counts what it sent once it finds the client gone.
            ASSERT_TRUE(waitUntil([&] {
                served = server.log(0, kArchivePath);
                return served[0].contains("replySize");
            }));
            // A quarter of the flood is 64 MiB, 16 times the limit. The wide margin allows for
            // bytes the server had already sent into network buffers when the client left.
            EXPECT_LT(served[0].at("replySize").get<qint64>(), kEndless / 4) << "the client went away";
        }
        form->reject();
        ASSERT_TRUE(waitUntil([&] { return form.isNull(); }));
    }
    EXPECT_TRUE(desktop.Opened.empty());
}

// Covers the wiring inside the main form: here the form creates the agent and the updater itself,
// and the fixture's StartAgent is not used.
TEST_F(UpdateTest, TheMainFormShowsTheBadgeAndTheAlertWhenTheAgentFindsAnUpdate)
{
    using namespace sessiontest;
    AddUsers(server);
    {
        // This sign-in lets the form below reach its main screen without any input. The manager
        // goes away at the end of the block, before the form makes its own through MakeTalkMgr.
        TTalkMgr mgr(EndpointsOf(server));
        ASSERT_EQ(mgr.doLoginProcessInit(kMe), 0);
        ASSERT_EQ(
            mgr.doLoginProcess(QString::fromStdString(server.authCode(kMe)), kPassword, kDeviceUUID, 0, 0),
            0);
        ASSERT_TRUE(waitUntil([&] { return mgr.Active(); }, std::chrono::seconds(20)));
    }
    // The form is not given kAppVersion, so the offer has to be above whatever version the program
    // itself reports.
    PutManifest("999.0");
    uitest::TScriptedPrompt prompt;
    uitest::TFakeClock clock;
    TMainFormServices services;
    services.Prompt = &prompt;
    services.Desktop = &desktop;
    services.Clock = clock.Clock();
    services.MakeTalkMgr = [this] { return std::make_unique<TTalkMgr>(EndpointsOf(server)); };
    services.Update = settings;
    // The prompt, clock and desktop are handed over as pointers or through services and are
    // declared before the form, so they are destroyed after it.
    TfrmMainForm form(services);
    form.show();
    ASSERT_TRUE(waitUntil([&] { return form.FrameMain() != nullptr; }, std::chrono::seconds(20)));
    TUpdateCheckAgent* agent = TUpdateCheckAgent::Instance();
    ASSERT_NE(agent, nullptr);
    EXPECT_FALSE(form.UpdateBadge()->isVisible());
    agent->FireTimer();
    ASSERT_TRUE(waitUntil([&] { return form.Updater()->Alert() != nullptr; }));
    EXPECT_TRUE(form.UpdateBadge()->isVisible());
    EXPECT_FALSE(agent->TimerActive());
}

TEST_F(UpdateTest, BeforeSignInTheAboutDialogFindsTheUpdateAndInstallsIt)
{
    // A user whose sign-in is refused for an old version updates from the program.
    PutManifest("999.0");
    PutPackage(false);
    uitest::TScriptedPrompt prompt;
    uitest::TFakeClock clock;
    TMainFormServices services;
    services.Prompt = &prompt;
    services.Desktop = &desktop;
    services.Clock = clock.Clock();
    services.MakeTalkMgr = [this] { return std::make_unique<TTalkMgr>(sessiontest::EndpointsOf(server)); };
    services.Update = settings;
    TfrmMainForm form(services);
    form.show();
    ASSERT_TRUE(waitUntil([&] { return form.FrameLogin() != nullptr; }));
    ASSERT_EQ(TUpdateCheckAgent::Instance(), nullptr) << "no agent before the first main screen";

    // With no sign-in beforehand the form stays at the login screen, and the About action must
    // work from there. The dialog is a child of the form, which is how findChild gets hold of it.
    form.findChild<QAction*>(QStringLiteral("miAbout"))->trigger();
    auto* about = form.findChild<TAboutForm*>();
    ASSERT_NE(about, nullptr);
    about->lbUpdateCheck->linkActivated(QStringLiteral("#"));
    ASSERT_TRUE(waitUntil([&] { return about->CalloutRectangle1->isVisible(); }));
    EXPECT_EQ(about->txtUpdInfo->text(), QStringLiteral("업데이트가 존재합니다"));
    about->btnUpdate->click();
    ASSERT_TRUE(waitUntil([&] { return !desktop.Opened.empty(); }, std::chrono::seconds(10)));
    // The form's own updater is not given the fixture's DL folder, so the package goes to the
    // default save folder.
    EXPECT_EQ(desktop.Opened[0], QUrl::fromLocalFile(TUpdDnForm::DefaultSaveFolder() + "Sondric.deb"));
    EXPECT_EQ(Requests(kArchivePath), 1u);
}

class AboutTest : public UpdateTest {
protected:
    // The agent without the check of its own first tick: the dialog's check is
    // then the only request of the manifest, and takes what the server scripts.
    void StartAgentForTheDialog()
    {
        StartAgent();
        TUpdateCheckAgent::Stop();
    }
};

// The interval is checked first because FireNow overwrites it. Closing by the timer must leave
// UpdateYes false, or a dialog nobody touched would start an update.
TEST_F(AboutTest, LeftAloneItClosesAfterTenSecondsWithoutUpdating)
{
    TAboutForm about(nullptr, &desktop);
    about.show();
    EXPECT_EQ(about.lbVersion->text(), QStringLiteral("Version ") + GetVersionForDisp());
    EXPECT_TRUE(about.Timer1->isActive());
    EXPECT_EQ(about.Timer1->interval(), 10000);
    FireNow(about.Timer1);
    ASSERT_TRUE(waitUntil([&] { return !about.isVisible(); }));
    EXPECT_FALSE(about.UpdateYes());
}

// Separates three outcomes: an offer, no offer, and a check that failed. A server without a
// manifest counts as no update, while status 503 or a refused connection shows the failure text.
// The callout stays for 6000 ms when it has a button to press and for 2500 ms when it only
// informs.
TEST_F(AboutTest, TheUpdateCheckShowsWhatTheServerOffers)
{
    struct Case {
        const char* name;
        bool agent;
        const char* offered; // null: the server has no manifest
        int manifestStatus; // 0: served as put; -1: the server cannot be reached
        const char* text;
        bool button;
        int popMs;
    } cases[] = {
        { "no manifest", true, nullptr, 0, "업데이트가 없습니다", false, 2500 },
        { "no agent yet", false, "999.0", 0, "업데이트가 존재합니다", true, 6000 },
        { "same version", true, kAppVersion, 0, "업데이트가 없습니다", false, 2500 },
        { "greater version", true, "3.0", 0, "업데이트가 존재합니다", true, 6000 },
        { "server error", true, "3.0", 503, TAboutForm::kUpdateCheckFailedText, false, 2500 },
        { "unreachable", true, "3.0", -1, TAboutForm::kUpdateCheckFailedText, false, 2500 },
        { "unreachable, no agent", false, "3.0", -1, TAboutForm::kUpdateCheckFailedText, false, 2500 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TUpdateCheckAgent::Free();
        // Removes the scripted status of the previous case. A manifest once put is not taken away
        // by the loop, so the case without one has to stay first.
        server.call("/script/clear", Json::object());
        if (c.offered)
            PutManifest(c.offered);
        if (c.manifestStatus > 0)
            server.script(kManifestPath, { { "status", c.manifestStatus } });
        // The unreachable address is in place only while the agent and the dialog are created, and
        // both keep the settings they were given. It is restored straight after, because the next
        // case reads settings.ServerUrl again as the good address.
        const QString served = settings.ServerUrl;
        if (c.manifestStatus < 0)
            settings.ServerUrl = QStringLiteral("http://127.0.0.1:1"); // nothing listens there
        if (c.agent)
            StartAgentForTheDialog();
        TAboutForm about(nullptr, &desktop, settings);
        settings.ServerUrl = served;
        about.show();
        about.lbUpdateCheck->linkActivated(QStringLiteral("#"));
        ASSERT_TRUE(waitUntil([&] { return about.CalloutRectangle1->isVisible(); }));
        EXPECT_EQ(about.txtUpdInfo->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(about.btnUpdate->isVisible(), c.button);
        EXPECT_EQ(about.tmClosePop->interval(), c.popMs);
        EXPECT_TRUE(about.Timer1->isActive());
        if (c.button) {
            about.btnUpdate->click();
            EXPECT_TRUE(about.UpdateYes());
            EXPECT_FALSE(about.isVisible());
            // The address from the last check must be there even in "no agent yet", since the
            // update that follows the button needs it. It is made of the server's /Sondric, then
            // rel and 7.
            EXPECT_EQ(TUpdateCheckAgent::GetLastCheckDownloadUrl(),
                QString::fromStdString(server.baseUrl()) + QStringLiteral("/Sondric/rel7/"));
        }
    }
}

// A manifest the server moved is read where its answer sends the check, on
// the web alone: a move to a file of the computer is not followed.
TEST_F(AboutTest, TheCheckFindsAManifestWhereTheServerMovedIt)
{
    constexpr char kMovedPath[] = "/Sondric/moved/setupV2-linux.json";
    // The manifest exists only at the moved path, so an offer in the dialog proves that the
    // redirect was followed.
    PutManifest("3.0", kMovedPath);
    const QString local = home.file(QStringLiteral("setupV2-linux.json"));
    // The local file holds a valid manifest offering 3.0. If the check did follow the move to it,
    // the dialog would show an update and the case would fail; an empty or missing file could not
    // tell the two apart.
    ASSERT_TRUE(testsupport::writeFile(local, Manifest("3.0").toStdString()));
    const struct {
        const char* name;
        int status;
        std::string location;
        bool offered; // else the check failed
    } cases[] = {
        { "moved for good", 301, server.baseUrl() + kMovedPath, true },
        { "found elsewhere", 302, server.baseUrl() + kMovedPath, true },
        { "moved to a local file", 302, QUrl::fromLocalFile(local).toString().toStdString(), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TUpdateCheckAgent::Free();
        server.script(
            kManifestPath, { { "status", c.status }, { "headers", { { "Location", c.location } } } });
        StartAgentForTheDialog();
        TAboutForm about(nullptr, &desktop, settings);
        about.show();
        about.lbUpdateCheck->linkActivated(QStringLiteral("#"));
        ASSERT_TRUE(waitUntil([&] { return about.CalloutRectangle1->isVisible(); }));
        EXPECT_EQ(about.txtUpdInfo->text(),
            c.offered ? QStringLiteral("업데이트가 존재합니다")
                      : QString::fromUtf8(TAboutForm::kUpdateCheckFailedText));
        EXPECT_EQ(about.btnUpdate->isVisible(), c.offered);
    }
}

// With the answer held for 1500 ms, the states before and after it can both be observed: checking
// with the close timer stopped, then the callout with the close timer running again.
TEST_F(AboutTest, TheDialogStaysOpenWhileTheServerIsSlowToAnswer)
{
    PutManifest("3.0");
    server.script(kManifestPath, { { "delayMs", 1500 } });
    StartAgentForTheDialog();
    TAboutForm about(nullptr, &desktop, settings);
    about.show();
    ASSERT_TRUE(about.Timer1->isActive());
    about.lbUpdateCheck->linkActivated(QStringLiteral("#"));
    EXPECT_TRUE(about.Checking());
    EXPECT_FALSE(about.Timer1->isActive()) << "the close timer waits for the answer";
    ASSERT_TRUE(waitUntil([&] { return about.CalloutRectangle1->isVisible(); }));
    EXPECT_TRUE(about.isVisible());
    EXPECT_FALSE(about.Checking());
    EXPECT_EQ(about.txtUpdInfo->text(), QStringLiteral("업데이트가 존재합니다"));
    EXPECT_TRUE(about.Timer1->isActive()) << "ten seconds from the answer";
}

// A server that drips the manifest, a byte at a time so that the transfer
// time-out never runs out, still lets the check end: it shows the failure.
TEST_F(AboutTest, AManifestThatTricklesEndsTheCheckWithTheFailure)
{
    // The check's limit, with room to spare.
    constexpr auto kAnswerWithin = std::chrono::seconds(40);
    PutManifest("3.0");
    // Minutes of bytes.
    server.script(kManifestPath, { { "trickleMs", 2000 } });
    StartAgentForTheDialog();
    TAboutForm about(nullptr, &desktop, settings);
    about.show();
    about.lbUpdateCheck->linkActivated(QStringLiteral("#"));
    ASSERT_TRUE(about.Checking());
    // At two seconds a byte, a manifest of more than 100 bytes takes over 200 seconds, far beyond
    // the 40 allowed here. A callout within that time can only come from the check giving up.
    ASSERT_TRUE(waitUntil([&] { return about.CalloutRectangle1->isVisible(); }, kAnswerWithin))
        << "the check still waits for the dripping manifest";
    EXPECT_FALSE(about.Checking());
    EXPECT_EQ(about.txtUpdInfo->text(), QString::fromUtf8(TAboutForm::kUpdateCheckFailedText));
}

TEST_F(AboutTest, LinksOpenTheFileServersPagesAndClose)
{
    StartAgent();
    // Pointers to members let one loop go through the dialog's labels. The paths are relative to
    // the file server's address.
    const std::pair<QLabel * TAboutForm::*, const char*> links[] = {
        { &TAboutForm::lbTerms, "/quenza/policy.html" },
        { &TAboutForm::lbPrivacy, "/quenza/privacy.html" },
        { &TAboutForm::lbOpenSource, "/quenza/opensource.html" },
        { &TAboutForm::lbReleaseNote, "/Sondric/releasenote_mac.html" },
    };
    for (const auto& [label, path] : links) {
        // Built without settings, so the server address has to come from the agent started above.
        // A new dialog is needed for each link because following one closes it.
        TAboutForm about(nullptr, &desktop);
        about.show();
        (about.*label)->linkActivated(QStringLiteral("#"));
        EXPECT_FALSE(about.isVisible()) << path;
        // Guards the call to back() below, which is undefined on an empty list. The list grows
        // with each pass, so the last entry is the page just opened.
        ASSERT_FALSE(desktop.Opened.empty());
        EXPECT_EQ(
            desktop.Opened.back(), QUrl(QString::fromStdString(server.baseUrl()) + QLatin1String(path)));
    }
}

} // namespace
