/*
 * Downloads the emoticon list and the pictures not yet on disk, builds a fresh catalogue from them
 * on a worker thread and swaps it in on the main thread. The worker stores its result in FFetched
 * under FFetchedLock, sets FWorkerDone and posts FHandOver, whose call runs TakeFetched to join
 * the thread, replace the map and run OnSynced. FStop goes the other way: Stop sets it, the HTTP
 * client is given it and the entry loop checks it. Lookups read the main-thread map alone and so
 * need no lock.
 */
#include "core/emoticon/Emoticon.h"

#include "foundation/base/Logger.h"
#include "foundation/client/ClientLib.h"
#include "foundation/client/LocalFileName.h"
#include "foundation/jsonspec/TalkJsonSpec.h"
#include "foundation/net/CurlHttpClient.h"
#include "foundation/platform/QtImgLib.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QUrl>
#include <pthread.h>

namespace {

using TJson = nlohmann::ordered_json;

constexpr int kInlineSize = 60;

// A value that is not text gives its JSON form, so a numeric name 7 becomes "7" instead of being
// rejected.
QString TextOf(const TJson& aValue)
{
    return aValue.is_string() ? QString::fromStdString(aValue.get<std::string>())
                              : QString::fromStdString(aValue.dump());
}

// Encoding keeps a name from breaking up the query: "a&b" becomes "a%26b". The result is plain
// ASCII, so Latin-1 loses nothing.
QString QueryValue(const QString& aText)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(aText));
}

} // namespace

TEmoticonCatalogue::TEmoticonCatalogue(const QString& aStorePath, const QString& aTalkHost, int aPort)
    : FStorePath(aStorePath)
    , FBaseUrl(QStringLiteral("http://%1:%2").arg(aTalkHost).arg(aPort))
    , FConnectTimeout(TCurlHttpClient::kDefaultConnectTimeout)
    , FReadTimeout(TCurlHttpClient::kDefaultReadTimeout)
    , FHandOver(std::make_unique<TMainThreadCall>([this] { TakeFetched(); }))
{
}

TEmoticonCatalogue::~TEmoticonCatalogue()
{
    // The worker uses this object's members, and destroying a std::thread that is still joinable
    // ends the program.
    Stop();
}

// The worker reads these plain integers as its fetch begins, so set them while no fetch runs.
void TEmoticonCatalogue::SetTimeouts(int aConnectTimeout, int aReadTimeout)
{
    FConnectTimeout = aConnectTimeout;
    FReadTimeout = aReadTimeout;
}

QString TEmoticonCatalogue::EmoticonKey(const QString& aDir, const QString& aName)
{
    return aDir + u'/' + aName;
}

void TEmoticonCatalogue::doEmoticonSync()
{
    if (IsSyncing())
        return;
    // A worker can be done while its hand-over call still waits. It has to be joined first, since
    // assigning to a joinable std::thread ends the program.
    if (FWorker.joinable())
        FWorker.join();
    // Both flags are reset before the thread starts: an FStop left from an earlier Stop would cut
    // the new fetch short.
    FStop = false;
    FWorkerDone = false;
    FWorker = std::thread([this] {
        pthread_setname_np(pthread_self(), "EmoticonSync");
        std::unique_ptr<TEmoticonList> fetched = FetchCatalogue();
        {
            std::lock_guard lock(FFetchedLock);
            FFetched = std::move(fetched);
        }
        // Set after the result is stored and before the post. The other way round, TakeFetched
        // could run, see the worker as unfinished and return, and the result would not be picked
        // up.
        FWorkerDone = true;
        FHandOver->Post();
    });
}

void TEmoticonCatalogue::Stop()
{
    FStop = true;
    if (FWorker.joinable())
        FWorker.join();
    // Taken after the join, because the worker needs this lock to store its result; holding it
    // while joining could leave both waiting.
    std::lock_guard lock(FFetchedLock);
    FFetched.reset();
}

void TEmoticonCatalogue::TakeFetched()
{
    // A call left over from a fetch that was stopped finds no finished worker.
    if (!FWorkerDone || !FWorker.joinable())
        return;
    FWorker.join();
    std::unique_ptr<TEmoticonList> fetched;
    {
        std::lock_guard lock(FFetchedLock);
        fetched = std::move(FFetched);
    }
    // Null means the list request failed, and the old map stays, though OnSynced runs all the
    // same. A swap destroys the old entries, so pointers from Find must not be kept across a sync.
    if (fetched)
        FEmoticonList = std::move(*fetched);
    if (OnSynced)
        OnSynced();
}

const TEmoticon* TEmoticonCatalogue::Find(const QString& aDir, const QString& aName) const
{
    const auto it = FEmoticonList.find(EmoticonKey(aDir, aName));
    return it == FEmoticonList.end() ? nullptr : it->second.get();
}

QString TEmoticonCatalogue::getEmoticonBase64(const QString& aDir, const QString& aName) const
{
    const TEmoticon* emoticon = Find(aDir, aName);
    return emoticon ? emoticon->Base64Inline : QString();
}

std::unique_ptr<TEmoticonCatalogue::TEmoticonList> TEmoticonCatalogue::FetchCatalogue()
{
    TCurlHttpClient http(true);
    http.setConnectTimeout(FConnectTimeout);
    http.setReadTimeout(FReadTimeout);
    http.SetAbortFlag(&FStop);
    QByteArray reply;
    try {
        reply = http.Get(FBaseUrl + QStringLiteral("/res/icon?cmd=list"));
    } catch (const std::exception& e) {
        AddLog(lolWarn, ExceptionLogText("TEmoticonCatalogue.doEmoticonSync", e));
        return nullptr;
    }
    // From here on the result is not null: an empty reply, or one that is not an array, gives an
    // empty catalogue that replaces the old one.
    auto catalogue = std::make_unique<TEmoticonList>();
    if (reply.isEmpty())
        return catalogue;

    QDir().mkpath(FStorePath);
    const QString listPath = FStorePath + QStringLiteral("EmoticonList.json");
    // Every start fetches the list, which seldom changes: the same list is not
    // synced to disk again.
    QFile stored(listPath);
    // The sizes are compared first, so the stored file is read only when they match; a missing
    // file has size 0 and counts as changed.
    const bool unchanged
        = stored.size() == reply.size() && stored.open(QIODevice::ReadOnly) && stored.readAll() == reply;
    stored.close();
    if (!unchanged) {
        // A failed write is only logged; the walk below works on the reply in memory.
        QSaveFile listFile(listPath);
        if (!listFile.open(QIODevice::WriteOnly) || listFile.write(reply) != reply.size()
            || !listFile.commit())
            AddLog(
                lolWarn, QStringLiteral("TEmoticonCatalogue.doEmoticonSync / EmoticonList.json not written"));
    }

    const TJson list = ParseOutsideJson(reply, "emoticon list");
    if (!list.is_array())
        return catalogue;
    for (const TJson& entry : list) {
        // An element that is not an object or a picture that cannot be
        // fetched ends the walk; the entries before it stay.
        if (FStop || !entry.is_object())
            break;
        if (!entry.contains("dir") || !entry.contains("name") || !entry.contains("desc"))
            continue;
        // The names as sent form the key and the request, so a message's "dir" and "name" find the
        // entry; the sanitised ones serve for the local path alone.
        const QString dir = TextOf(entry["dir"]);
        const QString name = TextOf(entry["name"]);
        const QString safeDir = SanitizeFileName(dir);
        const QString safeName = SanitizeFileName(name);
        if (safeDir.isEmpty() || safeName.isEmpty()) {
            AddLog(lolWarn, QStringLiteral("TEmoticonCatalogue.doEmoticonSync / unusable entry skipped"));
            continue;
        }
        // When two entries share "dir" and "name", the later one replaces the earlier in the map.
        auto emoticon = std::make_unique<TEmoticon>();
        emoticon->LocalFilePath = FStorePath + safeDir + u'/' + safeName;
        emoticon->WebUrl = FBaseUrl
            + QStringLiteral("/res/icon?cmd=item&dir=%1&name=%2").arg(QueryValue(dir), QueryValue(name));
        // A picture already on disk is not fetched again, even if the server now has another one
        // under that name.
        if (!QFileInfo::exists(emoticon->LocalFilePath)
            && !FetchPicture(http, emoticon->WebUrl, emoticon->LocalFilePath))
            break;
        emoticon->Name = name;
        emoticon->Desc = TextOf(entry["desc"]);
        emoticon->JsonString = TTalkJsonSpec::JsonToRawByteString(entry);
        emoticon->Base64Inline = TQtImgLib::ImgThumbnailFromImageFile(emoticon->LocalFilePath, kInlineSize);
        (*catalogue)[EmoticonKey(dir, name)] = std::move(emoticon);
    }
    return catalogue;
}

bool TEmoticonCatalogue::FetchPicture(TCurlHttpClient& aHttp, const QString& aUrl, const QString& aLocalPath)
{
    try {
        QDir().mkpath(QFileInfo(aLocalPath).path());
        QSaveFile file(aLocalPath);
        if (!file.open(QIODevice::WriteOnly))
            throw EQuenzaError(file.errorString());
        aHttp.Get(aUrl, file);
        // Turned down before commit: once an empty file stood at this path, the existence check in
        // FetchCatalogue would skip fetching it from then on.
        if (file.size() == 0)
            throw EQuenzaError("empty picture");
        if (!file.commit())
            throw EQuenzaError(file.errorString());
        return true;
    } catch (const std::exception& e) {
        AddLog(lolWarn, ExceptionLogText("TEmoticonCatalogue.FetchPicture", e));
        return false;
    }
}
