#pragma once
// Helpers of the comm tests: a settings store signed in to a session that the
// stand-in server issued, and the log lines written while a test ran.
#include "foundation/base/Logger.h"
#include "foundation/net/CurlHttpClient.h"
#include "foundation/net/RestClient.h"
#include "foundation/settings/TalkClientSetting.h"
#include "tests/foundation/settings/SettingTestSupport.h"
#include "tests/support/StandInServer.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <chrono>
#include <memory>

namespace commtest {

// Bounds replies held in memory to aBytes while it lives.
struct MaxReplySize {
    explicit MaxReplySize(int64_t aBytes) { TCurlHttpClient::SetMaxReplySize(aBytes); }
    ~MaxReplySize() { TCurlHttpClient::SetMaxReplySize(0); }
};

// Ends each send that a user waits on after aLimit while it lives, so that a
// test of a server that hangs or drips its answer waits that long only.
struct ExchangeTimeLimit {
    explicit ExchangeTimeLimit(std::chrono::milliseconds aLimit)
    {
        TCurlHttpClient::SetExchangeTimeLimit(int(aLimit.count()));
    }
    ~ExchangeTimeLimit() { TCurlHttpClient::SetExchangeTimeLimit(0); }
};

// What a server does that keeps its answers to the requests a script picks
// (StandInServer::script): it holds them past any time limit, or drips them a
// byte a second.
struct SlowAnswer {
    const char* Name;
    nlohmann::ordered_json Script;
};
inline const SlowAnswer kSlowAnswers[] = {
    { "hangs", { { "delayMs", 600000 } } },
    { "trickles", { { "trickleMs", 1000 } } },
};
// An answer dripped slower than a request agent waits for its next byte
// (TRestClient::kDefaultTimeOut): the server handled the request, and the
// agent's wait ends first. (A byte a second keeps an agent waiting: only the
// waits with a time limit of their own end under kSlowAnswers' trickle.)
inline const nlohmann::ordered_json kDrippedPastAgentWait
    = { { "trickleMs", TRestClient::kDefaultTimeOut + 1000 } };
// The answers a slow script keeps (StandInServer::script's count): a request,
// its resend and what the session sends on the same path meanwhile are all
// kept slow until the test clears its scripts.
inline constexpr int kKeptSlowAnswers = 100;

// Keeps the next kKeptSlowAnswers answers of aPath slow by aScript: the first
// request must come, those after it may.
inline void KeepAnswersSlow(
    testsupport::StandInServer& aServer, const std::string& aPath, const nlohmann::ordered_json& aScript)
{
    aServer.script(aPath, aScript);
    aServer.script(aPath, testsupport::StandInServer::optionalScript(aScript), kKeptSlowAnswers - 1);
}

// Starts the logger on a folder of its own; Stop ends it and gives every line written.
class LogCapture {
public:
    explicit LogCapture(const QString& aDir)
        : FDir(aDir)
    {
        InitLogger(FDir, 5, lolDebug);
    }
    ~LogCapture() { DeinitLogger(); }

    QString Stop()
    {
        DeinitLogger();
        QString text;
        for (const QFileInfo& info : QDir(FDir).entryInfoList(QDir::Files)) {
            QFile file(info.filePath());
            if (file.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(file.readAll());
        }
        return text;
    }

private:
    QString FDir;
};

// A user of domain b.com with a session of the stand-in, and the settings
// store of this computer signed in to it.
class SignedInUser {
public:
    SignedInUser(testsupport::StandInServer& aServer, const std::string& aUserId, const std::string& aTalkId,
        const nlohmann::ordered_json& aUserExtra = nlohmann::ordered_json::object(), int aLegacy = 0)
    {
        aServer.call("/domain/add", { { "domain", "b.com" } });
        aServer.addUser(aUserId, aTalkId, aUserExtra);
        const testsupport::StandInSession s = aServer.openSession(aUserId);
        account = { QString::fromStdString(s.userId), QString::fromStdString(s.talkId),
            QString::fromStdString(s.stid), QString::fromStdString(s.sessKey),
            QString::fromStdString(s.ticket), testsupport::StandInServer::host() };
        setting = std::make_unique<TTalkClientSetting>(home.appFolder(), settingtest::kMac);
        settingtest::SignIn(*setting, account, 0, aLegacy);
    }

    settingtest::SettingHome home;
    settingtest::Account account;
    std::unique_ptr<TTalkClientSetting> setting;
};

} // namespace commtest
