#include "ui/update/UpdateCheck.h"

#include "foundation/base/AppOption.h"
#include "foundation/base/Logger.h"
#include "foundation/client/ClientLib.h"
#include "foundation/net/CappedBuffer.h"
#include "foundation/net/CurlHttpClient.h"
#include "foundation/thread/BackgroundTask.h"

#include <QFile>
#include <QRandomGenerator>
#include <QStringList>
#include <QTimer>

#include <list>
#include <memory>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace {

constexpr int kManifestTimeoutMs = 30000;
// The manifest is small: a check still running after this is failed, so a
// server that drips the manifest, restarting the transfer time-out with
// every byte, cannot keep the check (and the dialog that shows it) waiting.
constexpr int kManifestTimeLimitMs = 30000;
constexpr qint64 kMaxManifestSize = 1 << 20;

std::unique_ptr<TUpdateCheckAgent> gAgent;
// Written by every check that found an update, read when the download starts.
QString gLastDownloadUrl;

// The dotted numbers of a version text; empty when it is not one.
QList<qulonglong> VersionParts(const QString& aVersion)
{
    QList<qulonglong> parts;
    const QStringList texts = aVersion.trimmed().split(u'.');
    for (const QString& text : texts) {
        bool ok = false;
        const qulonglong value = text.toULongLong(&ok, 10);
        if (!ok || text.isEmpty() || !text.front().isDigit())
            return {};
        parts.append(value);
    }
    return parts;
}

// One request of the manifest, sent on a worker of its own; its answer comes
// on the main loop. Freed before that, it ends at once and answers nothing:
// its request never waits on the update server's name server either, so the
// program's end does not.
class TManifestFetch {
public:
    TManifestFetch(const TUpdateSettings& aSettings, const QString& aAppVersion,
        std::function<void(EUpdateCheck aAnswer, const QString& aDownloadUrl)> aAnswered)
    {
        auto fetched = std::make_shared<TFetched>();
        FTask.Start([fetched, url = aSettings.ManifestUrl(),
                        abort = &FTask.AbortFlag()] { Fetch(url, *abort, *fetched); },
            [fetched, aAppVersion, answered = std::move(aAnswered)] {
                const TManifestCheck check
                    = fetched->Status == 200 ? CheckManifest(fetched->Body, aAppVersion) : TManifestCheck();
                answered(Answer(*fetched, check), check.DownloadUrl);
            });
    }

private:
    struct TFetched {
        int Status = 0; // 0: no answer
        QByteArray Body;
    };

    // On the worker.
    static void Fetch(const QString& aUrl, const std::atomic<bool>& aAbort, TFetched& aFetched)
    {
        TCurlHttpClient http(false);
        http.SetAbortFlag(&aAbort);
        http.setReadTimeout(kManifestTimeoutMs);
        http.setTotalTimeout(kManifestTimeLimitMs);
        // A manifest the server moved (301, 302) is read where it went, on the
        // web only: the client follows http and https alone.
        http.setFollowRedirects(true);
        TCappedBuffer sink(&aFetched.Body, kMaxManifestSize);
        sink.open(QIODevice::WriteOnly);
        try {
            http.Get(aUrl, sink);
            aFetched.Status = http.ResponseCode();
        } catch (const EHttpError& e) {
            aFetched.Status = e.StatusCode();
            AddLog(lolInfo,
                QStringLiteral("TUpdateCheckAgent.CheckUpdate / status %1 : %2")
                    .arg(e.StatusCode())
                    .arg(e.message()));
        }
    }

    // No reply at all, a failing server or one too slow to finish is no
    // answer about updates; a server that has no manifest offers none.
    static EUpdateCheck Answer(const TFetched& aFetched, const TManifestCheck& aCheck)
    {
        if (aFetched.Status == 200)
            return aCheck.Update ? ucUpdate : ucNoUpdate;
        return aFetched.Status == 0 || aFetched.Status >= 500 ? ucFailed : ucNoUpdate;
    }

    TBackgroundTask FTask;
};

// The checks on their way, of the agent and of their own: freed with the agent.
std::list<std::unique_ptr<TManifestFetch>> gFetches;

// Asks for the manifest of aSettings and answers aResult on the main loop.
void RunManifestCheck(
    const TUpdateSettings& aSettings, const QString& aAppVersion, TUpdateCheckAgent::TCheckResult aResult)
{
    if (aSettings.ServerUrl.isEmpty()) {
        aResult(ucNoUpdate);
        return;
    }
    auto fetch = gFetches.emplace(gFetches.end());
    *fetch = std::make_unique<TManifestFetch>(aSettings, aAppVersion,
        [fetch, result = std::move(aResult)](EUpdateCheck aAnswer, const QString& aDownloadUrl) {
            // The fetch ends before the answer: the answer may free the agent.
            gFetches.erase(fetch);
            if (aAnswer == ucUpdate)
                gLastDownloadUrl = aDownloadUrl;
            result(aAnswer);
        });
}

struct TPKeyFree {
    void operator()(EVP_PKEY* aKey) const { EVP_PKEY_free(aKey); }
};
struct TMdCtxFree {
    void operator()(EVP_MD_CTX* aCtx) const { EVP_MD_CTX_free(aCtx); }
};

} // namespace

TUpdateSettings TUpdateSettings::FromOptions()
{
    TAppOption& options = AppOption();
    TUpdateSettings settings;
    const auto take = [&](EAppOptionType aType, QString& aValue, const char* aDefault) {
        const QString value = options.getStrOption(aType).trimmed();
        aValue = value.isEmpty() ? QString::fromLatin1(aDefault) : value;
    };
    take(aotUpdateServerUrl, settings.ServerUrl, kDefaultServerUrl);
    take(aotUpdateManifestPath, settings.ManifestPath, kDefaultManifestPath);
    take(aotUpdatePackageName, settings.PackageName, kDefaultPackageName);
    take(aotUpdatePublicKeyFile, settings.PublicKeyFile, kDefaultPublicKeyFile);
    while (settings.ServerUrl.endsWith(u'/'))
        settings.ServerUrl.chop(1);
    return settings;
}

bool IsNewerVersion(const QString& aOffered, const QString& aCurrent)
{
    QList<qulonglong> offered = VersionParts(aOffered);
    QList<qulonglong> current = VersionParts(aCurrent);
    if (offered.isEmpty() || current.isEmpty())
        return false;
    while (offered.size() < current.size())
        offered.append(0);
    while (current.size() < offered.size())
        current.append(0);
    return offered > current;
}

TManifestCheck CheckManifest(const QByteArray& aBody, const QString& aAppVersion)
{
    TManifestCheck check;
    if (aBody.isEmpty())
        return check;
    try {
        const auto root = ParseOutsideJson(aBody, "update manifest");
        if (!root.is_object() || !root.contains("targetapps") || !root["targetapps"].is_array())
            return check;
        for (const auto& entry : root["targetapps"]) {
            if (!entry.is_object() || entry.value("appcode", nlohmann::ordered_json()) != kUpdateAppCode)
                continue;
            const auto version = entry.find("appver");
            if (version == entry.end() || !version->is_string()
                || !IsNewerVersion(QString::fromStdString(version->get<std::string>()), aAppVersion))
                return check;
            check.Update = true;
            const auto base = root.find("subscriptionurl");
            const auto prefix = root.find("pkginitialdir");
            const auto number = root.find("version");
            if (base != root.end() && base->is_string() && prefix != root.end() && prefix->is_string()
                && number != root.end() && number->is_number_integer())
                check.DownloadUrl = QString::asprintf("%s/%s%lld/", base->get<std::string>().c_str(),
                    prefix->get<std::string>().c_str(), number->get<long long>());
            return check;
        }
    } catch (const std::exception&) {
        // A broken manifest ends the check with what was found so far.
    }
    return check;
}

bool VerifyPackageSignature(
    const QString& aFilePath, const QByteArray& aSignature, const QString& aPublicKeyFile)
{
    QFile keyFile(aPublicKeyFile);
    QFile package(aFilePath);
    if (aSignature.isEmpty() || !keyFile.open(QIODevice::ReadOnly) || !package.open(QIODevice::ReadOnly))
        return false;
    const QByteArray pem = keyFile.readAll();
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(pem.constData(), int(pem.size())), BIO_free);
    std::unique_ptr<EVP_PKEY, TPKeyFree> key(
        bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    std::unique_ptr<EVP_MD_CTX, TMdCtxFree> ctx(EVP_MD_CTX_new());
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
        return false;
    QByteArray piece(1 << 16, Qt::Uninitialized);
    for (;;) {
        const qint64 read = package.read(piece.data(), piece.size());
        if (read < 0)
            return false;
        if (read == 0)
            break;
        if (EVP_DigestVerifyUpdate(ctx.get(), piece.constData(), size_t(read)) != 1)
            return false;
    }
    return EVP_DigestVerifyFinal(ctx.get(), reinterpret_cast<const unsigned char*>(aSignature.constData()),
               size_t(aSignature.size()))
        == 1;
}

// ---------------------------------------------------------------------------

TUpdateCheckAgent::TUpdateCheckAgent(
    TNotifyEvent aCallBackProc, const TUpdateSettings& aSettings, const QString& aAppVersion)
    : FCallBackProc(std::move(aCallBackProc))
    , FSettings(aSettings)
    , FAppVersion(aAppVersion.isEmpty() ? GetVersion() : aAppVersion)
    , FTimer(std::make_unique<QTimer>())
{
    FTimer->setSingleShot(true);
    FTimer->setInterval(kFirstIntervalMin + int(QRandomGenerator::global()->bounded(kFirstIntervalSpread)));
    QObject::connect(FTimer.get(), &QTimer::timeout, [this] { DoTimer(); });
    FTimer->start();
}

TUpdateCheckAgent::~TUpdateCheckAgent() = default;

void TUpdateCheckAgent::Init(
    TNotifyEvent aCallBackProc, const TUpdateSettings& aSettings, const QString& aAppVersion)
{
    if (!gAgent)
        gAgent.reset(new TUpdateCheckAgent(std::move(aCallBackProc), aSettings, aAppVersion));
}

TUpdateCheckAgent* TUpdateCheckAgent::Instance()
{
    return gAgent.get();
}

void TUpdateCheckAgent::Free()
{
    // The agent's checks answer to it: they end first.
    gFetches.clear();
    gAgent.reset();
}

void TUpdateCheckAgent::ExistsUpdate(TCheckResult aResult, const TUpdateSettings& aSettings)
{
    // Before the first main screen (a sign-in refused for an old version): a
    // check against the given settings.
    if (gAgent)
        RunManifestCheck(gAgent->FSettings, gAgent->FAppVersion, std::move(aResult));
    else
        RunManifestCheck(aSettings, GetVersion(), std::move(aResult));
}

QString TUpdateCheckAgent::GetLastCheckDownloadUrl()
{
    return gLastDownloadUrl;
}

void TUpdateCheckAgent::Stop()
{
    if (gAgent)
        gAgent->FTimer->stop();
}

void TUpdateCheckAgent::Restart()
{
    if (gAgent) {
        gAgent->FTimer->setInterval(kRegularInterval);
        gAgent->FTimer->start();
    }
}

bool TUpdateCheckAgent::TimerActive() const
{
    return FTimer->isActive();
}

void TUpdateCheckAgent::FireTimer()
{
    FTimer->stop();
    DoTimer();
}

void TUpdateCheckAgent::DoTimer()
{
    AddLog(lolDebug, QStringLiteral("TUpdateCheckAgent.DoTimer / Interval : %1").arg(FTimer->interval()));
    // The next regular tick unless an update stops the timer until Restart.
    FTimer->setInterval(kRegularInterval);
    FTimer->start();
    RunManifestCheck(FSettings, FAppVersion, [this](EUpdateCheck aAnswer) {
        if (aAnswer != ucUpdate)
            return;
        FTimer->stop();
        if (FCallBackProc)
            FCallBackProc();
    });
}
