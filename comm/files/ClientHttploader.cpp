/*
 * Makes one blocking transfer per call, on the thread that calls. SyncUpload, SyncThumbnailUpload
 * and SyncDownload first trade the session values for fresh authorisation values and stop there if
 * that is refused. Those values then go with the transfer, and authSessKey also decrypts what the
 * server answers to an encrypted upload or a download. Exceptions raised while transferring are
 * caught in the call, so the caller sees just the empty or false result.
 */
#include "comm/files/ClientHttploader.h"

#include "comm/files/EncFileStream.h"
#include "foundation/base/Logger.h"
#include "foundation/client/ClientLib.h"
#include "foundation/crypto/PelkoCryptoFmx.h"
#include "foundation/net/CurlHttpClient.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QUrl>

#include <cstdio>

namespace {

// The reply object's text member, or empty.
nlohmann::ordered_json ParseObject(const QByteArray& aBytes)
{
    // Valid JSON that is not an object, such as an array or a bare number, becomes a null value,
    // so the callers have one kind of unusable reply to deal with.
    nlohmann::ordered_json json = ParseOutsideJson(aBytes, "file server reply");
    return json.is_object() ? json : nlohmann::ordered_json();
}

} // namespace

// ---- TClientHttploader ----------------------------------------------------------------

void TClientHttploader::DoNotifyProgress(THttpWorkType aWorkType, int aProgress)
{
    // The handler is optional, and calling an empty std::function would throw in the middle of a
    // transfer.
    if (FOnProgress)
        FOnProgress(aWorkType, aProgress);
}

bool TClientHttploader::GetFileUpDnAccessAuth(
    QString& aUpUrl, QString& aAuthID, QString& aApiKey, QString& aAuthKey, QString& aAuthSessKey)
{
    // The out values change order here: this method's third is aApiKey and its fifth aAuthSessKey,
    // while doRequestFileAuth takes them the other way round. All are QString, so the compiler
    // would not notice a swap.
    return doRequestFileAuth(FReqAuthUrl, FTalkID, FAuthenticator, FSTID, FSessSecKey, aUpUrl, aAuthID,
        aAuthSessKey, aAuthKey, aApiKey);
}

// ---- TClientHttpUploader ---------------------------------------------------------------

QString TClientHttpUploader::SyncUpload(const QString& aMsgID, const QString& aFileName, int aFileBinType)
{
    QString upUrl, authId, apiKey, authKey, authSessKey;
    if (!GetFileUpDnAccessAuth(upUrl, authId, apiKey, authKey, authSessKey))
        return {};
    // The authorisation above has already used the real FTalkID; the replacement is only for the
    // value handed to Upload.
    const QString talkPart = aFileBinType == kOrgChartFileType ? QStringLiteral("0000") : FTalkID;
    try {
        QByteArray replyBytes;
        QBuffer reply(&replyBytes);
        reply.open(QIODevice::WriteOnly);
        if (!Upload(aFileName, talkPart, aMsgID, upUrl, authId, authSessKey, authKey, reply, QString(),
                aFileBinType))
            return {};
        // The reply is decrypted with the key this authorisation brought, not with FSessSecKey,
        // which served the authorisation request itself.
        const nlohmann::ordered_json json = ParseObject(
            TPelkoCryptoFmx::AES128CBC_DecryptNonBase64(replyBytes, replyBytes.size(), authSessKey));
        if (JsonResultCode(json) == srOk)
            return JsonStringMember(json, "fileurl");
    } catch (const std::exception& e) {
        AddLog(lolWarn,
            QStringLiteral("TClientHttpUploader.SyncUpload / Exception : ") + QString::fromUtf8(e.what()));
    }
    return {};
}

QString TClientHttpUploader::SyncThumbnailUpload(
    const QString& /*aMsgID*/, const QString& aOldThumbnailUrl, QIODevice& aStream)
{
    QString upUrl, authId, apiKey, authKey, authSessKey;
    if (!GetFileUpDnAccessAuth(upUrl, authId, apiKey, authKey, authSessKey))
        return {};
    try {
        TCurlHttpClient http(false);
        http.setConnectTimeout(kConnectTimeOut);
        // The time limit grows from the bytes after the current position: a stream of 5000 bytes
        // standing at 1000 counts as 4000.
        http.setTotalTimeout(WaitedUploadTimeLimit(aStream.size() - aStream.pos()));
        if (!apiKey.isEmpty())
            http.AddHeader(QStringLiteral("ApiKey"), apiKey);
        QByteArray replyBytes;
        QBuffer reply(&replyBytes);
        reply.open(QIODevice::WriteOnly);
        if (!aOldThumbnailUrl.isEmpty())
            http.Put(aOldThumbnailUrl, aStream, reply);
        else
            http.Post(upUrl + QStringLiteral("?ctype=3"), aStream, reply);
        // Empty or non-numeric text converts to 0, so a reply without a usable Content-Length is
        // refused even when a body arrived.
        if (http.ResponseHeader(QStringLiteral("Content-Length")).toLongLong() <= 0 || replyBytes.isEmpty())
            return {};
        // This reply is parsed as it came, without decryption, and names its URL "url" where
        // SyncUpload's reply says "fileurl".
        const nlohmann::ordered_json json = ParseObject(replyBytes);
        if (JsonResultCode(json) == srOk)
            return JsonStringMember(json, "url");
    } catch (const std::exception&) {
        // Any failure gives an empty result.
    }
    return {};
}

// ---- TClientHttpDownloader ---------------------------------------------------------------

bool TClientHttpDownloader::SyncDownload(const QString& aOwnerTalkID, const QString& aMsgID,
    const QString& aDnUrl, const QString& aSaveFilePath, QString& aOrgFileName)
{
    // Checked before the authorisation, so a foreign URL costs no request and is never sent the
    // one-time values.
    if (!IsOnFileServer(aDnUrl, FReqAuthUrl)) {
        AddLog(lolWarn,
            QStringLiteral("File sync download failed. ") + QString::fromUtf8(kForeignFileHostError));
        return false;
    }
    QString upUrl, authId, apiKey, authKey, authSessKey;
    if (!GetFileUpDnAccessAuth(upUrl, authId, apiKey, authKey, authSessKey))
        return false;

    // Removed with the object unless it was renamed to the final name.
    QTemporaryFile part(QFileInfo(aSaveFilePath).dir().filePath(QStringLiteral(".XXXXXX.part")));
    // The temporary file lies in the target's own folder because rename(2) cannot move a file
    // between file systems. Opening it creates it and settles the real name that fileName() gives
    // below.
    if (!part.open()) {
        AddLog(lolWarn, QStringLiteral("File sync download failed. ") + part.errorString());
        return false;
    }
    // Only the name is needed from here on: the file stays on disk and TEncFileStream opens it
    // again by that name.
    part.close();
    bool result = false;
    QString name;
    try {
        TEncFileStream stream(part.fileName(), MakeFileKey(aOwnerTalkID, aMsgID, QString()), false);
        Download(QUrl(aDnUrl, QUrl::TolerantMode).toString(QUrl::FullyEncoded), stream, aMsgID, authId,
            authSessKey, authKey);
        // With any other status result stays false, and whatever was written goes away with the
        // temporary file.
        if (Responsecode() == 200) {
            // Must come before the rename: it writes the last partial block, which the stream
            // holds back until then, and closes the file.
            if (!stream.Finish())
                throw EQuenzaError(stream.errorString());
            name = TPelkoCryptoFmx::AES128CBC_DecryptUrl(GetHeader(QStringLiteral("Filename")), authSessKey);
            // An empty file or a missing name counts as a failed download, even with status 200.
            result = !name.isEmpty() && stream.size() > 0;
        }
    } catch (const std::exception& e) {
        AddLog(lolWarn, QStringLiteral("File sync download failed. ") + QString::fromUtf8(e.what()));
        result = false;
    }
    // rename(2) replaces an older picture under the final name in one step.
    if (result
        && std::rename(
               QFile::encodeName(part.fileName()).constData(), QFile::encodeName(aSaveFilePath).constData())
            != 0) {
        AddLog(lolWarn, QStringLiteral("File sync download failed. cannot write ") + aSaveFilePath);
        result = false;
    }
    // On failure the caller's aOrgFileName keeps its old value.
    if (result)
        aOrgFileName = name;
    return result;
}
