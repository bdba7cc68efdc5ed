#pragma once
// The upload and download agents of a user signed in to the stand-in server,
// with every report they deliver on the main thread collected.
#include "comm/files/ClientHttploadAgent.h"
#include "comm/files/FileAuthRequester.h"

#include "tests/comm/agent/CommTestSupport.h"
#include "tests/support/StandInServer.h"
#include "tests/support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace filetest {

using Json = nlohmann::ordered_json;

// Waits for signals only: the pause between queued items ends at once (a
// signal that came meanwhile is taken by the next wait).
class TNoPauseClock : public TAgentClock {
public:
    bool WaitFor(TAutoResetEvent& aEvent, uint32_t aTimeOutMs) override
    {
        return aTimeOutMs == TAutoResetEvent::Infinite && aEvent.WaitFor();
    }
};

inline QByteArray Sha256Hex(const QByteArray& aData)
{
    return QCryptographicHash::hash(aData, QCryptographicHash::Sha256).toHex();
}

// SHA-256 of a file, read in pieces.
inline QByteArray FileSha256Hex(const QString& aPath)
{
    QFile file(aPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

class TransferFixture : public ::testing::Test {
protected:
    static constexpr auto kTransferTimeOut = std::chrono::seconds(20);

    TransferFixture()
        : user(server, "kim@b.com", "T100")
    {
    }

    void SetUp() override
    {
        for (TClientHttploadAgent* agent :
            { static_cast<TClientHttploadAgent*>(&upload), static_cast<TClientHttploadAgent*>(&download) }) {
            agent->setClock(std::make_shared<TNoPauseClock>());
            agent->setOnProgress([this](TClientHttploadAgent&, std::unique_ptr<THttpFileStatusMsgObj> aMsg) {
                reports.push_back(std::move(aMsg));
            });
        }
        upload.setOnUploadThreadStatus([this](std::unique_ptr<THttpFileStatusMsgObj> aMsg) {
            std::lock_guard<std::mutex> lock(threadReportsLock);
            threadReports.push_back(std::move(aMsg));
        });
        upload.SetActive(true);
        download.SetActive(true);
    }

    QString Url(const char* aPath) const { return QString::fromStdString(server.baseUrl()) + aPath; }
    QString TalkId() const { return user.account.talkId; }
    QString Folder(const QString& aName) const { return work.filePath(aName); }

    void PostFile(const QString& aMsgID, const QString& aPath, const QString& aSecret = {})
    {
        upload.PostFile(aMsgID, TalkId(), "T200", aPath, user.account.stid, user.setting->Authenticator(),
            user.account.sessKey, Url(TFileAuthRequester::kUploadAuthPath), aSecret, 0);
    }

    void DownloadFile(const QString& aMsgID, const QString& aName, const QString& aDnUrl,
        const QString& aStorePath, const QString& aSecret = {},
        const QString& aWriterTalkId = QStringLiteral("T100"))
    {
        download.DownloadFile(aMsgID, aWriterTalkId, TalkId(), "T200", aName, aDnUrl, aStorePath,
            user.account.stid, user.setting->Authenticator(), user.account.sessKey,
            Url(TFileAuthRequester::kDownloadAuthPath), aSecret, pfwFileOpen);
    }

    // The end report of the message, once the main thread got it; null on time-out.
    template <typename TMsg>
    const TMsg* WaitEnd(const QString& aMsgID, std::chrono::milliseconds aTimeOut = kTransferTimeOut)
    {
        const THttpFileStatusMsgObj* end = nullptr;
        testsupport::waitUntil(
            [&] {
                for (const auto& r : reports)
                    if (r->MsgID == aMsgID && r->WorkStatus == hwtEnd && dynamic_cast<const TMsg*>(r.get()))
                        end = r.get();
                return end != nullptr;
            },
            aTimeOut);
        return static_cast<const TMsg*>(end);
    }

    std::vector<const THttpFileStatusMsgObj*> ReportsOf(const QString& aMsgID) const
    {
        std::vector<const THttpFileStatusMsgObj*> out;
        for (const auto& r : reports)
            if (r->MsgID == aMsgID)
                out.push_back(r.get());
        return out;
    }

    // What the server keeps of an uploaded file, decrypted by the server itself.
    Json ServerFile(const QString& aDnUrl, const QString& aMsgID, const QString& aSecret = {}) const
    {
        return server.call("/file/get",
            { { "fileurl", aDnUrl.toStdString() }, { "talkpart", "T100" }, { "msgid", aMsgID.toStdString() },
                { "secret", aSecret.toStdString() } });
    }

    // Seeds a file on the server (encrypted by the server); its download URL.
    QString SeedFile(const QString& aMsgID, const QString& aName, const QByteArray& aPlain)
    {
        const Json reply = server.call("/file/seed",
            { { "msgid", aMsgID.toStdString() }, { "writertalkid", "T100" }, { "name", aName.toStdString() },
                { "dataB64", aPlain.toBase64().toStdString() } });
        return QString::fromStdString(reply["fileurl"].get<std::string>());
    }

    testsupport::StandInServer server;
    commtest::SignedInUser user;
    QTemporaryDir work;
    std::vector<std::unique_ptr<THttpFileStatusMsgObj>> reports;
    std::mutex threadReportsLock;
    std::vector<std::unique_ptr<THttpFileStatusMsgObj>> threadReports;
    // Declared last: freed first, while the report handlers' targets still exist.
    TClientHttpUploadAgent upload;
    TClientHttpDownloadAgent download;
};

} // namespace filetest
