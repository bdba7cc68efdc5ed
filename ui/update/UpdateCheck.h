#pragma once
// The program's update check: the release manifest on the vendor's file
// server names the version on offer and the folder of its package.
//
// TUpdateCheckAgent asks for the manifest a few seconds after the main screen
// is first shown and then every two hours, each request on a worker, and
// calls back on the main loop when a greater version than this program's is
// on offer. A check on demand (the about dialog) runs with or without the
// agent, so an update can be found before sign-in. Main thread only.
#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class QTimer;

// Where updates come from (option.ini; defaults where it has none).
struct TUpdateSettings {
    static constexpr const char* kDefaultServerUrl = "http://talkfile";
    static constexpr const char* kDefaultManifestPath = "/Sondric/setupV2-linux.json";
    static constexpr const char* kDefaultPackageName = "Sondric.deb";
    // The public key of our own release signing, built in.
    static constexpr const char* kDefaultPublicKeyFile = ":/update/update-key.pem";

    // What one download of the package may take: an archive that passes the
    // size or the time ends as a failed download.
    static constexpr qint64 kDefaultMaxPackageBytes = qint64(512) << 20;
    static constexpr int kDefaultDownloadTimeLimitMs = 30 * 60 * 1000;

    QString ServerUrl; // empty: no checks at all
    QString ManifestPath = QString::fromLatin1(kDefaultManifestPath);
    QString PackageName = QString::fromLatin1(kDefaultPackageName);
    QString PublicKeyFile = QString::fromLatin1(kDefaultPublicKeyFile);
    qint64 MaxPackageBytes = kDefaultMaxPackageBytes;
    int DownloadTimeLimitMs = kDefaultDownloadTimeLimitMs;

    QString ManifestUrl() const { return ServerUrl + ManifestPath; }
    // The zipped package as the folder holds it, and its detached signature.
    QString ArchiveName() const { return PackageName + QStringLiteral(".zip"); }
    static QString SignatureName(const QString& aArchiveName)
    {
        return aArchiveName + QStringLiteral(".sig");
    }

    static TUpdateSettings FromOptions();
};

// What one manifest says.
struct TManifestCheck {
    bool Update = false; // a greater version is on offer
    QString DownloadUrl; // its folder, ending with "/"; empty when the manifest does not name it
};

// The answer of one check.
enum EUpdateCheck {
    ucNoUpdate, // the server answered and offers no greater version
    ucUpdate,
    ucFailed // the server could not be reached or failed
};

// This program's code in the manifest's "targetapps".
inline constexpr const char* kUpdateAppCode = "FMTfrmSondric";

// Reads a manifest body against the running version aAppVersion.
TManifestCheck CheckManifest(const QByteArray& aBody, const QString& aAppVersion);
// True when aOffered is a dotted number greater than aCurrent. Missing parts
// count as 0; a text that is not a dotted number is never greater (so a
// server cannot roll the program back or sideways).
bool IsNewerVersion(const QString& aOffered, const QString& aCurrent);

// The detached signature aSignature (SHA-256) of the file aFilePath, checked
// with the PEM public key in aPublicKeyFile; false on any failure.
bool VerifyPackageSignature(
    const QString& aFilePath, const QByteArray& aSignature, const QString& aPublicKeyFile);

class TUpdateCheckAgent {
public:
    using TNotifyEvent = std::function<void()>;
    using TCheckResult = std::function<void(EUpdateCheck aAnswer)>;

    static constexpr int kRegularInterval = 7200000; // two hours
    static constexpr int kFirstIntervalMin = 5000;
    static constexpr int kFirstIntervalSpread = 3000;

    // Creates the process's agent and starts its timer; nothing when it
    // exists (a second sign-in keeps the first callback and timer).
    // aAppVersion: the running version (GetVersion() when empty).
    static void Init(
        TNotifyEvent aCallBackProc, const TUpdateSettings& aSettings, const QString& aAppVersion = {});
    static TUpdateCheckAgent* Instance();
    // Frees the agent and ends every check on its way (program end).
    static void Free();

    // One check now, whatever the timer does: the agent's when there is one,
    // else a check of its own against aSettings and the running version.
    static void ExistsUpdate(TCheckResult aResult, const TUpdateSettings& aSettings);
    // The folder URL of the last check of the process that found an update.
    static QString GetLastCheckDownloadUrl();
    // Switch the timer off and on; nothing without an agent. Restart waits a
    // full interval.
    static void Stop();
    static void Restart();

    ~TUpdateCheckAgent();

    const TUpdateSettings& Settings() const { return FSettings; }
    bool TimerActive() const;
    // The timer's event now (tests).
    void FireTimer();

private:
    TUpdateCheckAgent(
        TNotifyEvent aCallBackProc, const TUpdateSettings& aSettings, const QString& aAppVersion);
    void DoTimer();

    TNotifyEvent FCallBackProc;
    TUpdateSettings FSettings;
    QString FAppVersion;
    std::unique_ptr<QTimer> FTimer;
};
