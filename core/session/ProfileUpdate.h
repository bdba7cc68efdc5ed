#pragma once
// One change of the user's own profile on its way to the server, in three
// steps so that the uploads and the request can run off the main thread:
// prepared from the own record (main thread), sent (any thread, while the
// session is active), then applied to the own record and the store (main
// thread).
#include "foundation/client/ServerResult.h"

#include <QString>

struct TProfileUpdate {
    QString UserName, UserNic, UserTel, ImageBase64, ImagePath, OfficeTel, OfficeExt;
    bool PictureChanged = false;
    bool Unchanged = false; // nothing to send
    QString ThumbnailUrl, DetailUrl; // the current ones, then the uploaded ones
    int ProfilePicVer = 0;
    int ProfileVer = 0;
    int Result = srNoReply; // of the request; srNoReply also when an upload failed
    bool UploadFailed = false;
};
