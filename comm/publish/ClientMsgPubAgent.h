#pragma once
// The publish agent: every outgoing message goes to /talkex/publishmsg, one
// at a time, on the agent's worker. A message with an attachment waits until
// the upload agent has uploaded the file; its download URL is added to the
// message as "fileurl". A message counts as sent when the server answers
// with a result and the date it stored it under, whatever the result; failed
// messages are reported and never sent again by the agent.
//
// Threads: the main thread creates, wires and activates the agent, submits
// messages (RequestMsg) and receives results (OnWorkComplete). The worker
// publishes, starts uploads (OnFileUploadCallBack) and tells the store
// (OnMsgPublishingUpdate). The upload agent's worker hands in upload results
// (FileUploadThreadNotify).
#include "comm/agent/ClientBaseAgent.h"
#include "comm/files/HttpFileStatusMsgObj.h"
#include "foundation/thread/AutoResetEvent.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

// A message to publish, with the attachment to upload first.
class TMsgPubAgtReqData : public TAgtReqData {
public:
    // aSessKey is not kept: the agent's own session key is used.
    TMsgPubAgtReqData(nlohmann::ordered_json aReqJson, const QString& aAttachFilePath,
        const QString& aSessKey, const QString& aSecretKey);

    // Empty for a message without attachment.
    QString getAttachFilePath() const { return FAttachFilePath; }
    // The room's secret key (part of the file key); empty outside secret rooms.
    QString getSecretKey() const { return FSecretKey; }

private:
    QString FAttachFilePath;
    QString FSecretKey;
};

// The result of one publish, with the message's routing fields.
class TMsgPubAgtStatus : public TAgtReqStatus {
public:
    explicit TMsgPubAgtStatus(const TAgtReqData& aReqData);

    QString MsgID;
    QString TalkID;
    QString RoomID; // one-to-one rooms: the peer
    QString SCMD;
    QString Body;
    QDateTime PubDate; // the server's date of the published message
    // The message as it went (with "fileurl" once its file was uploaded, and
    // the server's "date" once published): what is sent again goes as it was.
    nlohmann::ordered_json Msg;
    // The message went to the server and no answer came (none, or none
    // readable): the server may hold it. False for a refusal, and for a
    // message that never went (its upload failed).
    bool NoAnswer = false;
};

// Upload results waiting for the publish worker.
class TFileUploadResultWaitQ : public THttpFileStatusMsgQueue {
public:
    enum TUploadOutcome { uoPending, uoFailed, uoUploaded };

    // Takes the result of aRequest's attachment from the queue: uoUploaded
    // (the message gained "fileurl") when the upload succeeded with a URL,
    // uoFailed when it did not, uoPending when no result of this message has
    // come yet. Results of other messages (late ones of a message that gave
    // up waiting) are discarded.
    TUploadOutcome GetFileDownloadUrl(TAgtReqData& aRequest);
};

// Starts one upload (the upload agent's PostFile); raises when it cannot.
using THttpFileUploadProc = std::function<void(const QString& aMsgID, const QString& aTalkID,
    const QString& aRoomID, const QString& aFilePath, const QString& aSTID, const QString& aAuthenticator,
    const QString& aSessKey, const QString& aReqAuthUrl, const QString& aSecretKey, int aFileType)>;
// The published message, which now carries "date".
using TMsgPublishingUpdateNotify = std::function<void(const nlohmann::ordered_json& aJson)>;
// A new Authenticator text (any thread).
using TAuthenticatorSource = std::function<QString()>;

class TClientMsgPubAgent : public TClientBaseAgent {
public:
    // How long a message waits for its attachment's upload.
    static constexpr uint32_t kFileUploadWaitMs = 120000;
    static constexpr const char* kFileAccessAuthReqUri = "/talkex/requpauth";

    // aHostPort also serves the file authorisation requests.
    TClientMsgPubAgent(const QString& aHostAddr, int aHostPort, const QString& aUri);
    ~TClientMsgPubAgent() override;

    // Upload agent's worker: one finished upload, success or not.
    void FileUploadThreadNotify(std::unique_ptr<THttpFileStatusMsgObj> aMsg);
    // "http://<FileAccessAuthReqHost>:<port>/talkex/requpauth"
    QString GetFileAccessAuthReqURL() const;

    // Set before activation; called on the worker.
    void setOnFileUploadCallBack(THttpFileUploadProc aValue) { FOnFileUploadCallBack = std::move(aValue); }
    void setOnMsgPublishingUpdate(TMsgPublishingUpdateNotify aValue)
    {
        FOnMsgPublishingUpdate = std::move(aValue);
    }
    // Uploads start with a fresh Authenticator from here (the server accepts
    // one only for a few minutes); without it, the one the agent was given.
    void setOnRequireAuthenticator(TAuthenticatorSource aValue)
    {
        FOnRequireAuthenticator = std::move(aValue);
    }
    QString getFileAccessAuthReqHost() const { return FFileAccessAuthReqHost; }
    void setFileAccessAuthReqHost(const QString& aValue) { FFileAccessAuthReqHost = aValue; }

protected:
    std::unique_ptr<TAgentWorkThread> CreateWorkThread() override;
    // A worker waiting for an upload wakes and gives up.
    void WakeStoppingWorker() override { FFileUploadWaitEvent.SetEvent(); }

private:
    friend class TMsgPubThread;

    TFileUploadResultWaitQ FFileUploadWaitQ;
    TAutoResetEvent FFileUploadWaitEvent;
    THttpFileUploadProc FOnFileUploadCallBack;
    TMsgPublishingUpdateNotify FOnMsgPublishingUpdate;
    TAuthenticatorSource FOnRequireAuthenticator;
    QString FFileAccessAuthReqHost;
    int FHostPort;
};
