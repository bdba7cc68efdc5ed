#pragma once
// The blocking loaders: one transfer made on the caller's thread, for the few
// files whose result is needed at once (the own profile picture and its
// thumbnail, the custom organisation chart file, other users' profile
// pictures). The caller creates a loader, sets the session values, makes one
// call and frees it; failures end as an empty result or false.
#include "comm/files/ClientHttpAgent.h"

#include <QIODevice>
#include <QString>

#include <functional>

// On the caller's thread, during the call.
using TClinetHttpLoaderProgressEvent = std::function<void(THttpWorkType aWorkType, int aProgress)>;

class TClientHttploader : public TClientHttpAgent {
public:
    void setOnProgress(TClinetHttpLoaderProgressEvent aValue) { FOnProgress = std::move(aValue); }

    // The session values; set before the call.
    void setTalkID(const QString& aValue) { FTalkID = aValue; }
    void setSTID(const QString& aValue) { FSTID = aValue; }
    void setAuthenticator(const QString& aValue) { FAuthenticator = aValue; }
    void setSessSecKey(const QString& aValue) { FSessSecKey = aValue; }
    // The full URL of the file authorisation request.
    void setReqAuthUrl(const QString& aValue) { FReqAuthUrl = aValue; }
    // The caller's stop flag (may be null): the transfer aborts once it is set.
    void setAbortFlag(const std::atomic<bool>* aFlag) { UseAbortFlag(aFlag); }

    // The file authorisation with the session values.
    bool GetFileUpDnAccessAuth(
        QString& aUpUrl, QString& aAuthID, QString& aApiKey, QString& aAuthKey, QString& aAuthSessKey);

protected:
    void DoNotifyProgress(THttpWorkType aWorkType, int aProgress) override;
    bool CallerWaits() const override { return true; }

    TClinetHttpLoaderProgressEvent FOnProgress;
    QString FTalkID;
    QString FSTID;
    QString FAuthenticator;
    QString FSessSecKey;
    QString FReqAuthUrl;
};

class TClientHttpUploader : public TClientHttploader {
public:
    // File type of the organisation chart file: its key is made from "0000",
    // not from the uploader's talk id.
    static constexpr int kOrgChartFileType = 1;

    // Uploads the file encrypted; its download URL, or empty on any failure.
    QString SyncUpload(const QString& aMsgID, const QString& aFileName, int aFileBinType);
    // Uploads the image bytes of aStream as they are (thumbnails travel plain):
    // PUT to aOldThumbnailUrl when given, else POST to the upload URL. The
    // thumbnail's URL, or empty on any failure.
    QString SyncThumbnailUpload(const QString& aMsgID, const QString& aOldThumbnailUrl, QIODevice& aStream);
};

class TClientHttpDownloader : public TClientHttploader {
public:
    // Downloads and decrypts a file of aOwnerTalkID into aSaveFilePath. The
    // bytes go to a temporary file beside it that replaces aSaveFilePath only
    // when the download is complete, so a failure leaves no partial file
    // under that name. True with the name the server stores the file under.
    bool SyncDownload(const QString& aOwnerTalkID, const QString& aMsgID, const QString& aDnUrl,
        const QString& aSaveFilePath, QString& aOrgFileName);
};
