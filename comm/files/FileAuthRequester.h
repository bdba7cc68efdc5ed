#pragma once
// The file authorisation request: before every transfer the talk server
// hands out an upload URL and one-time values that the file server checks.
// The callers build the URL from the talk host and one of the paths below.
#include "foundation/net/RestClient.h"

#include <QString>

class TFileAuthRequester : public TRestClient {
public:
    static constexpr const char* kUploadAuthPath = "/talkex/requpauth"; // attachments, chart file, pictures
    static constexpr const char* kDownloadAuthPath = "/talkex/reqdnauth"; // every download
    static constexpr const char* kThumbnailAuthPath = "/talkex/requpproftnail"; // the plain profile thumbnail

    // aReqUrl: the full URL of the request.
    explicit TFileAuthRequester(const QString& aReqUrl);

    // Posts {"stid", "ver": 2} under the session key with the REST headers.
    // True only when the reply decrypts to an object whose "result" is 0;
    // then each out value present in the reply is copied (an absent one is
    // left as it was), and aCDNApiKey is cleared when the reply has none.
    // Never throws.
    bool doRequest(const QString& aTalkId, const QString& aAuth, const QString& aSTID,
        const QString& aSessKey, QString& aFileUpUrl, QString& aFileAuthId, QString& aFileAuthSessKey,
        QString& aFileAuthKey, QString& aCDNApiKey);

private:
    QString FSTID;
};
