/*
 * Keeps the accounts of a messaging client in one encrypted JSON file and serves the values,
 * folders, request headers and message encryption of the active one. The constructor derives the
 * file key's source and loads the account list; setActiveTalkClient then picks or creates the
 * record that the getters and setters reach through ReadActive and ChangeActive, both under FLock.
 * Many setters end in store, which BeginUpdate holds back until EndUpdate and which replaces the
 * file in one step. Without an active account those getters return defaults and the setters change
 * nothing.
 */
#include "TalkClientSetting.h"

#include "foundation/base/Logger.h"
#include "foundation/base/PelkoDateUtil.h"
#include "foundation/base/PrivateFiles.h"
#include "foundation/base/ProtocolSecrets.h"
#include "foundation/client/ClientLib.h"
#include "foundation/crypto/PelkoCryptoFmx.h"
#include "foundation/net/CurlHttpClient.h"
#include "foundation/net/RestClient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using Json = nlohmann::ordered_json;

namespace {

constexpr char kCompanyFolder[] = "Pelko";
constexpr char kEditionFolder[] = "Sondric";
// Appended to the constructor's path without a separator, so that path must already end in one.
constexpr char kSettingFileName[] = "setting.json";
constexpr char kUnreadableSuffix[] = ".unreadable";
// Limits are held and saved in MiB and turned into bytes only when read: 30 * 1048576 = 31457280.
constexpr int kDefaultUploadLimitMiB = 30;
constexpr int kMinUploadLimitMiB = 10;
constexpr int64_t kMiB = 1048576;
// The Authenticator carries Korea time: UTC plus nine hours.
constexpr int kKoreaOffsetSeconds = 32400;

// The file key, the hashed device identifier and the account folder names are built on this exact
// spelling. Switching to lower case would change the key and leave existing setting files
// undecryptable.
QString UpperHexSha1(const QString& aText)
{
    return QString::fromLatin1(TPelkoCryptoFmx::SHA1_hash(aText).toHex().toUpper());
}

QString LibraryFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString DocumentsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

// <base>/Pelko/Sondric
QString EditionFolder(const QString& aBase)
{
    return QStringLiteral("%1/%2/%3").arg(aBase, kCompanyFolder, kEditionFolder);
}

// A file written by another version or by hand may hold other types than
// ours: any such value makes the whole file unreadable.
struct EBadSettingFile : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An absent key is normal and gives empty text, while a value of another type, null included,
// throws and so rejects the whole file.
QString TextOf(const Json& aObj, const char* aKey)
{
    const auto it = aObj.find(aKey);
    if (it == aObj.end())
        return {};
    if (!it->is_string())
        throw EBadSettingFile(std::string(aKey) + " is not a text");
    return QString::fromStdString(it->get<std::string>());
}

// Absent keys give the default; 30.0, true or "30" are not whole numbers to the JSON library and
// throw.
int IntOf(const Json& aObj, const char* aKey, int aDefault)
{
    const auto it = aObj.find(aKey);
    if (it == aObj.end())
        return aDefault;
    if (!it->is_number_integer())
        throw EBadSettingFile(std::string(aKey) + " is not a whole number");
    return it->get<int>();
}

std::unique_ptr<TTalkClientInfo> RecordOf(const Json& aObj, const QString& aMacText)
{
    if (!aObj.is_object())
        throw EBadSettingFile("an account is not an object");
    auto record = std::make_unique<TTalkClientInfo>(aMacText);
    record->setLastStID(TextOf(aObj, "laststid"));
    // SetTalkID also derives the account folder name from the talk id and the machine text, which
    // is why the file holds no folder name.
    record->SetTalkID(TextOf(aObj, "talkid"));
    record->setUserID(TextOf(aObj, "userid"));
    record->setUserPW(TextOf(aObj, "password"));
    record->setSessKey(TextOf(aObj, "sesskey"));
    record->setServiceTicket(TextOf(aObj, "serviceticket"));
    record->setTalkHost(TextOf(aObj, "talkhost"));
    record->setPubDev(IntOf(aObj, "pubdev", 0));
    record->setLegacy(IntOf(aObj, "legacy", 0));
    record->setFileUploadLimit(IntOf(aObj, "uplimit", kDefaultUploadLimitMiB));
    record->setDomainPolicyInited(IntOf(aObj, "policyinit", 0));
    const QString loginDate = TextOf(aObj, "lastlogindate");
    // Stays the zero date for an empty or unconvertible text. A date of another JSON type has
    // already been refused by TextOf.
    QDateTime lastLogin = TPelkoDateUtil::ZeroDateTime();
    if (!loginDate.isEmpty()) {
        try {
            lastLogin = TPelkoDateUtil::FullStrToDateTime(loginDate);
        } catch (const EConvertError&) {
            // Only the "last sign-in" display depends on it.
        }
    }
    record->setLastLoginDate(lastLogin);
    record->setProfinitialized(IntOf(aObj, "profinitialized", 0) == 1);
    record->setUserFileStorePath(TextOf(aObj, "userfilestorepath"));
    if (const auto it = aObj.find("pluginapps"); it != aObj.end()) {
        if (!it->is_array())
            throw EBadSettingFile("pluginapps is not an array");
        record->setPluginApps(*it);
    }
    return record;
}

// The counterpart of RecordOf: a key renamed on one side alone would read back as its default. The
// sync numbers and sync dates are not written, so they last no longer than the run.
Json ObjectOf(const TTalkClientInfo& aRecord)
{
    Json obj = {
        { "laststid", aRecord.getLastStID().toStdString() },
        { "talkid", aRecord.getTalkID().toStdString() },
        { "userid", aRecord.getUserID().toStdString() },
        { "password", aRecord.getUserPW().toStdString() },
        { "sesskey", aRecord.getSessKey().toStdString() },
        { "serviceticket", aRecord.getServiceTicket().toStdString() },
        { "talkhost", aRecord.getTalkHost().toStdString() },
        { "pubdev", aRecord.getPubDev() },
        { "legacy", aRecord.GetLegacy() },
        { "uplimit", aRecord.getFileUploadLimit() },
        { "policyinit", aRecord.getDomainPolicyInited() },
        { "lastlogindate", TPelkoDateUtil::FullDatetimeToStr(aRecord.getLastLoginDate()).toStdString() },
        { "profinitialized", aRecord.getProfinitialized() ? 1 : 0 },
        { "userfilestorepath", aRecord.getUserFileStorePath().toStdString() },
    };
    // A null is left out rather than written, because RecordOf would refuse it as not an array and
    // the whole file would count as unreadable.
    if (!aRecord.getPluginApps().is_null())
        obj["pluginapps"] = aRecord.getPluginApps();
    return obj;
}

// Compares cleaned paths as text, so ".." is resolved but links are not. The slash keeps "/a/bc"
// from passing as inside "/a/b", and a folder does not count as inside itself.
bool IsInside(const QString& aPath, const QString& aFolder)
{
    const QString path = QDir::cleanPath(aPath);
    const QString folder = QDir::cleanPath(aFolder);
    return path.startsWith(folder + u'/') && path.size() > folder.size() + 1;
}

// Removes an account folder, but only one that lies inside the edition
// folder, also after following links.
void RemoveAccountFolder(const QString& aPath, const QString& aEditionFolder)
{
    const QFileInfo folder(aPath);
    // exists() follows links, so a dangling link needs the second test to get past here; its
    // canonical path is then empty and it is refused below.
    if (!folder.exists() && !folder.isSymLink())
        return;
    const QString real = folder.canonicalFilePath();
    // The path is tested both as written and as resolved: a link inside the edition folder that
    // leads elsewhere passes the first test and fails the last.
    if (!IsInside(aPath, aEditionFolder) || real.isEmpty()
        || !IsInside(real, QFileInfo(aEditionFolder).canonicalFilePath())) {
        AddLog(lolError, "TTalkClientSetting.InitUserSettingDir / refused to remove " + aPath);
        return;
    }
    if (!QDir(real).removeRecursively())
        AddLog(lolWarn, "TTalkClientSetting.InitUserSettingDir / could not remove all of " + aPath);
}

} // namespace

// ---------------------------------------------------------------------------
// TTalkClientInfo

TTalkClientInfo::TTalkClientInfo(const QString& aMacText)
    : FMacText(aMacText)
    , FLastLoginDate(TPelkoDateUtil::ZeroDateTime())
{
}

// The folder name follows the talk id, so a new talk id also moves every path built by
// AccountFolder.
void TTalkClientInfo::SetTalkID(const QString& aValue)
{
    if (aValue == FTalkID)
        return;
    FTalkID = aValue;
    makeEncFolderName();
}

// The machine text goes into the hash, so one talk id has different folder names under different
// machine texts. An empty talk id leaves the name as it was.
void TTalkClientInfo::makeEncFolderName()
{
    if (!FTalkID.isEmpty())
        FEncFolderName = UpperHexSha1(FTalkID + FMacText);
}

// Tells only that the four values a session needs are present; blanks count as absent.
// deleteSetting empties three of them, so a signed-out account fails here.
bool TTalkClientInfo::IsValidAutInfo() const
{
    return !FTalkID.trimmed().isEmpty() && !FSessKey.trimmed().isEmpty()
        && !FServiceTicket.trimmed().isEmpty() && !FTalkHost.trimmed().isEmpty();
}

// ---------------------------------------------------------------------------
// TTalkClientSetting: lifetime and file

TTalkClientSetting::TTalkClientSetting(const QString& aAppSettingPath, std::optional<QString> aMacText)
    : FFilePath(aAppSettingPath + QLatin1String(kSettingFileName))
    , FMacText(aMacText ? *aMacText : GetUUID())
{
    // Must come before load, because FileKey hashes FUUID and the file would not decrypt with a
    // key made from an empty one.
    setUUID(FMacText);
    // The fallback of getUserFileStorePath. It lies beside the account folders, not in one, so the
    // accounts share it.
    FUserFileStoreDefaultPath = EditionFolder(DocumentsFolder()) + QStringLiteral("/Store/");
    QDir().mkpath(FUserFileStoreDefaultPath);
    load();
}

TTalkClientSetting::~TTalkClientSetting()
{
    // An exception leaving a destructor ends the program, so a failed last save is only logged.
    // This save also picks up values changed without one, such as those of setDomainPolicyInited.
    try {
        store();
    } catch (const std::exception& e) {
        AddLog(lolError, ExceptionLogText("TTalkClientSetting.Destroy", e));
    }
}

// AES-128 takes a key of 16 bytes, hence the 16 characters. With FUUID in the hash, a file written
// under another machine text does not open here.
QString TTalkClientSetting::FileKey() const
{
    return TPelkoCryptoFmx::SHA256_hashbase64url(QLatin1String(kSettingFileSalt) + FUUID).left(16);
}

// Having no file is the normal first start and leaves the initial values. If the file exists but
// cannot be opened, decrypted or understood, FKeepUnreadableFile makes store leave it alone until
// an account is active.
void TTalkClientSetting::load()
{
    QFile file(FFilePath);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        FKeepUnreadableFile = true;
        AddLog(lolError, "Fail read setting file " + file.errorString());
        return;
    }
    const QByteArray content = file.readAll();

    QByteArray plain;
    try {
        plain = TPelkoCryptoFmx::AES128CBC_DecryptNonBase64(content, content.size(), FileKey());
    } catch (const std::exception& e) {
        FKeepUnreadableFile = true;
        AddLog(lolError, "Fail decrypt setting file" + QString::fromUtf8(e.what()));
        return;
    }

    try {
        // Not parsed with exceptions: their text quotes the file's content.
        const Json root = ParseOutsideJson(plain, "setting file");
        if (root.is_discarded())
            throw EBadSettingFile("not JSON");
        if (!root.is_object())
            throw EBadSettingFile("not a JSON object");
        // Asked first because TextOf gives empty text for an absent key, which would overwrite the
        // initial value.
        if (root.contains("filever"))
            FFileVer = TextOf(root, "filever");
        if (root.contains("autologinuserid"))
            FAutoLoginUserId = TextOf(root, "autologinuserid");
        FAutoLogin = IntOf(root, "autologin", FAutoLogin);

        if (const auto users = root.find("talkusers"); users != root.end()) {
            if (!users->is_array())
                throw EBadSettingFile("talkusers is not an array");
            for (const Json& user : *users) {
                auto record = RecordOf(user, FMacText);
                // An account without talk id, or a second one of a user id, is dropped.
                if (record->getTalkID().isEmpty() || FindRecord(record->getUserID()))
                    continue;
                // Taken out beforehand because arguments are evaluated in no fixed order: within
                // the call, the record could already be moved from when its user id is read.
                const QString key = record->getUserID();
                AddRecord(key, std::move(record));
            }
        }
    } catch (const std::exception& e) {
        // Some accounts may have been added before the bad value turned up. Resetting everything
        // makes loading all or nothing.
        FTalkClientList.clear();
        FAutoLoginUserId.clear();
        FAutoLogin = 0;
        FFileVer = QStringLiteral("1");
        FKeepUnreadableFile = true;
        AddLog(lolError, "Fail read setting file / " + QString::fromUtf8(e.what()));
    }
}

// Inserts at the sorted place, by lower-case key in the order of the locale. It does not look for
// duplicates; callers do that with FindRecord. Records sit behind unique_ptr, so inserting moves
// the pointers but not the records, and FActiveTalkClientInfo stays valid.
void TTalkClientSetting::AddRecord(const QString& aKey, std::unique_ptr<TTalkClientInfo> aRecord)
{
    const auto at = std::lower_bound(FTalkClientList.begin(), FTalkClientList.end(), aKey,
        [](const TRecord& aItem, const QString& aValue) {
            return QString::localeAwareCompare(aItem.first.toLower(), aValue.toLower()) < 0;
        });
    FTalkClientList.emplace(at, aKey, std::move(aRecord));
}

// Compares the key a record was added under, without regard to case. It takes no lock, and the
// list keeps ownership of the record returned.
TTalkClientInfo* TTalkClientSetting::FindRecord(const QString& aUserId) const
{
    for (const auto& [key, record] : FTalkClientList)
        if (key.compare(aUserId, Qt::CaseInsensitive) == 0)
            return record.get();
    return nullptr;
}

void TTalkClientSetting::store()
{
    // Changes made between BeginUpdate and EndUpdate stay in memory; EndUpdate then writes them
    // with a single save.
    if (FIsUpdating)
        return;
    if (FKeepUnreadableFile) {
        // Nothing of the unreadable file is known here; only a sign-in has
        // accounts worth writing over it, and then it is set aside first.
        if (!FActiveTalkClientInfo)
            return;
        const QString aside = FFilePath + QLatin1String(kUnreadableSuffix);
        // QFile::rename does not overwrite, so a copy set aside earlier has to go first.
        QFile::remove(aside);
        if (QFile::rename(FFilePath, aside))
            AddLog(lolWarn, "TTalkClientSetting.store / unreadable setting file kept as " + aside);
        FKeepUnreadableFile = false;
    }

    Json users = Json::array();
    {
        // A worker may be normalising the upload limit meanwhile.
        TLockGuard lock(FLock);
        // An account with pubdev 1 is not written, and an entry it had from before disappears from
        // the file with this save.
        for (const auto& item : FTalkClientList)
            if (item.second->getPubDev() != 1)
                users.push_back(ObjectOf(*item.second));
    }
    const Json root = {
        { "filever", FFileVer.toStdString() },
        { "autologin", FAutoLogin },
        { "autologinuserid", FAutoLoginUserId.toStdString() },
        { "talkusers", std::move(users) },
    };
    // Encryption and disk access happen after the lock is released, so threads reading account
    // values do not wait for them.
    WriteFileAtomically(TPelkoCryptoFmx::AES128CBC_EncryptNonBase64(jsonToBytes(root), FileKey()));
}

// Accounts and keys: readable by the user alone, and never half written.
void TTalkClientSetting::WriteFileAtomically(const QByteArray& aBytes) const
{
    const QByteArray target = QFile::encodeName(FFilePath);
    // In the same folder as the target, because a rename replaces a file in one step only within
    // one file system. Until then the old file stays whole.
    const QByteArray temp = target + ".tmp";
    const auto fail = [&](const char* aStep) {
        // Saved first because unlink may change errno, and the message has to name the error of
        // the step that failed. The throw also means that no caller continues after fail.
        const int error = errno;
        ::unlink(temp.constData());
        throw EQuenzaError(
            QStringLiteral("Cannot write %1 (%2): %3")
                .arg(FFilePath, QLatin1String(aStep), QString::fromLocal8Bit(std::strerror(error))));
    };

    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        fail("open");
    // The mode given to open counts only when the file is created. A temporary file left from an
    // interrupted save would keep its old mode without this.
    bool ok = ::fchmod(fd, 0600) == 0;
    // write may accept only part of the data: after 4096 of 10000 bytes the next round continues
    // at 4096. An interrupted call is repeated without advancing; another error or a count of 0
    // ends the loop as a failure.
    for (qsizetype done = 0; ok && done < aBytes.size();) {
        const ssize_t n = ::write(fd, aBytes.constData() + done, size_t(aBytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += n;
    }
    // The data must be on disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    ok = ok && ::fsync(fd) == 0;
    // close may change errno, which fail reads for its message.
    const int savedErrno = errno;
    ::close(fd);
    errno = savedErrno;
    if (!ok)
        fail("write");
    if (::rename(temp.constData(), target.constData()) != 0)
        fail("rename");
    // The rename itself must survive a crash too.
    const QByteArray folder = QFile::encodeName(QFileInfo(FFilePath).absolutePath());
    // A folder that cannot be opened is no error here, since the new file is already in place.
    if (const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

// A flag, not a counter: with nested calls the first EndUpdate already saves and lets later saves
// through.
void TTalkClientSetting::BeginUpdate()
{
    FIsUpdating = true;
}

// Without a BeginUpdate before it this does nothing. The flag is cleared first, as store would
// otherwise return at once.
void TTalkClientSetting::EndUpdate()
{
    if (!FIsUpdating)
        return;
    FIsUpdating = false;
    store();
}

// ---------------------------------------------------------------------------
// Accounts

TTalkClientInfo* TTalkClientSetting::getTalkClientInfoByUserId(const QString& aEmailId) const
{
    // Trimming serves only the blank test; the search takes the text as given, so surrounding
    // spaces prevent a match.
    if (aEmailId.trimmed().isEmpty())
        return nullptr;
    return FindRecord(aEmailId);
}

// Returns a copy made under the lock. It can be used after later changes or a sign-out, but
// changing it does not reach the account list.
std::optional<TTalkClientInfo> TTalkClientSetting::getActiveTalkClientInfo() const
{
    TLockGuard lock(FLock);
    if (!FActiveTalkClientInfo)
        return std::nullopt;
    return *FActiveTalkClientInfo;
}

void TTalkClientSetting::setActiveTalkClient(
    const QString& aUserID, bool /*aIsPubDev: the session stores it with setPubDev*/)
{
    if (aUserID.isEmpty())
        return;
    TTalkClientInfo* record = FindRecord(aUserID);
    if (!record) {
        auto created = std::make_unique<TTalkClientInfo>(FMacText);
        created->setUserID(aUserID);
        // Lets InitUserSettingDir clear folders left from an earlier use of this account. Records
        // read from the file do not get this mark.
        created->FFirstCreatedByAuth = true;
        // Taken before the move, which hands over ownership but leaves the object at the same
        // address.
        record = created.get();
        TLockGuard lock(FLock);
        AddRecord(aUserID, std::move(created));
    }
    // The lock in the block above has ended by now. Nothing is saved here; a new record reaches
    // the file with the next store.
    TLockGuard lock(FLock);
    FActiveTalkClientInfo = record;
}

// Signs the active account out but keeps its record, so the talk id, upload limit and file store
// path are still there at the next sign-in. Without an active account nothing is changed or saved.
void TTalkClientSetting::deleteSetting()
{
    {
        TLockGuard lock(FLock);
        if (!FActiveTalkClientInfo || FActiveTalkClientInfo->getUserID().isEmpty())
            return;
        TTalkClientInfo* record = FindRecord(FActiveTalkClientInfo->getUserID());
        if (!record)
            return;
        record->setSessKey({});
        record->setServiceTicket({});
        record->setTalkHost({});
        record->setUserPW({});
        FAutoLoginUserId.clear();
        FAutoLogin = 0;
        FActiveTalkClientInfo = nullptr;
    }
    // Outside the block because store takes FLock itself.
    store();
}

// Looks at the account saved for automatic sign-in, not the active one, so it can be asked before
// setActiveTalkClient. Both outputs are reset first and stay empty and false when the answer is
// false.
bool TTalkClientSetting::doCheckDeviceAuthed(QString& aAuthEmail, bool& aLegacyUse) const
{
    aAuthEmail.clear();
    aLegacyUse = false;
    const TTalkClientInfo* record = getTalkClientInfoByUserId(FAutoLoginUserId);
    if (!record || !record->IsValidAutInfo())
        return false;
    aAuthEmail = FAutoLoginUserId;
    aLegacyUse = record->IsLegacyUse();
    return true;
}

bool TTalkClientSetting::ValidAuthInfo() const
{
    TLockGuard lock(FLock);
    return FActiveTalkClientInfo && FActiveTalkClientInfo->IsValidAutInfo();
}

bool TTalkClientSetting::IsLegacyUse() const
{
    TLockGuard lock(FLock);
    return FActiveTalkClientInfo && FActiveTalkClientInfo->IsLegacyUse();
}

void TTalkClientSetting::InitUserSettingDir()
{
    // Needs the talk id to be set already, since the folder name comes from it. An account loaded
    // from the file ends here and keeps its folders.
    const std::optional<TTalkClientInfo> record = getActiveTalkClientInfo();
    if (!record || !record->FFirstCreatedByAuth)
        return;
    // Without a folder name the paths would be the edition folders themselves,
    // holding every account.
    if (record->getEncFolderName().isEmpty()) {
        AddLog(lolError, "TTalkClientSetting.InitUserSettingDir / no account folder name");
        return;
    }
    // Once: what the account keeps from then on (its store, its sync numbers)
    // is its own, also at a sign-in after a sign-out of the same run.
    {
        TLockGuard lock(FLock);
        if (FActiveTalkClientInfo)
            FActiveTalkClientInfo->FFirstCreatedByAuth = false;
    }
    // The whole account folder goes under the library folder, but under the documents folder only
    // its Profile folder.
    RemoveAccountFolder(GetAppSettingPath(), EditionFolder(LibraryFolder()));
    RemoveAccountFolder(GetDefaultProfilePicStorePath(), EditionFolder(DocumentsFolder()));
}

// ---------------------------------------------------------------------------
// Values of the active account

template <typename TValue, typename TGet>
TValue TTalkClientSetting::ReadActive(TGet aGet, TValue aDefault) const
{
    TLockGuard lock(FLock);
    // The value is copied while the lock is held. The default alone fixes the result type, which
    // is why the sync number getters pass int64_t(-1) and not a plain -1.
    return FActiveTalkClientInfo ? TValue(aGet(*FActiveTalkClientInfo)) : aDefault;
}

// The result tells callers whether there is anything to save. The lock has ended when it returns,
// so they can call store, which locks again. Values are not compared, so setting an equal one
// saves too.
template <typename TSet> bool TTalkClientSetting::ChangeActive(TSet aSet)
{
    TLockGuard lock(FLock);
    if (!FActiveTalkClientInfo)
        return false;
    aSet(*FActiveTalkClientInfo);
    return true;
}

QString TTalkClientSetting::getTalkId() const
{
    return ReadActive([](const TTalkClientInfo& r) { return r.getTalkID(); }, QString());
}

void TTalkClientSetting::setTalkId(const QString& aValue)
{
    if (ChangeActive([&](TTalkClientInfo& r) { r.SetTalkID(aValue); }))
        store();
}

QString TTalkClientSetting::getLastSTID() const
{
    return ReadActive([](const TTalkClientInfo& r) { return r.getLastStID(); }, QString());
}

void TTalkClientSetting::setLastSTID(const QString& aValue)
{
    if (ChangeActive([&](TTalkClientInfo& r) { r.setLastStID(aValue); }))
        store();
}

QString TTalkClientSetting::getServiceTicket() const
{
    return ReadActive([](const TTalkClientInfo& r) { return r.getServiceTicket(); }, QString());
}

void TTalkClientSetting::setServiceTicket(const QString& aValue)
{
    if (ChangeActive([&](TTalkClientInfo& r) { r.setServiceTicket(aValue); }))
        store();
}

QString TTalkClientSetting::getSessKey() const
{
    return ReadActive([](const TTalkClientInfo& r) { return r.getSessKey(); }, QString());
}

void TTalkClientSetting::setSessKey(const QString& aValue)
{
    if (ChangeActive([&](TTalkClientInfo& r) { r.setSessKey(aValue); }))
        store();
}

QString TTalkClientSetting::getUserId() const
{
    return ReadActive([](const TTalkClientInfo& r) { return r.getUserID(); }, QString());
}

void TTalkClientSetting::setUserId(const QString& aValue)
{
    if (ChangeActive([&](TTalkClientInfo& r) {
            r.setUserID(aValue);
            // Set inside the change so that the account for automatic sign-in follows only when
            // there is an active account, and under the same lock.
            FAutoLoginUserId = aValue;
        }))
        store();
}

QString TTalkClientSetting::getUserPw() const
{
    return ReadActive([](const TTalkClientInfo& r) { return r.getUserPW(); }, QString());
}

void TTalkClientSetting::setUserPw(const QString& aValue)
{
    if (ChangeActive([&](TTalkClientInfo& r) { r.setUserPW(aValue); }))
        store();
}

int TTalkClientSetting::getPubDev() const
{
    return ReadActive([](const TTalkClientInfo& r) { return r.getPubDev(); }, 0);
}

// With 1 the save that follows already leaves this account out of the file.
void TTalkClientSetting::setPubDev(int aValue)
{
    if (ChangeActive([&](TTalkClientInfo& r) { r.setPubDev(aValue); }))
        store();
}

int TTalkClientSetting::getLegacy() const
{
    return ReadActive([](const TTalkClientInfo& r) { return r.GetLegacy(); }, 0);
}

void TTalkClientSetting::SetLegacy(int aValue)
{
    if (ChangeActive([&](TTalkClientInfo& r) { r.setLegacy(aValue); }))
        store();
}

int64_t TTalkClientSetting::getPrivateSyncNum() const
{
    return ReadActive([](const TTalkClientInfo& r) { return r.getPrivateSyncNum(); }, int64_t(-1));
}

// Not followed by store, because ObjectOf does not write the sync numbers; a save would change
// nothing in the file.
void TTalkClientSetting::setPrivateSyncNum(int64_t aValue)
{
    ChangeActive([&](TTalkClientInfo& r) { r.setPrivateSyncNum(aValue); });
}

int64_t TTalkClientSetting::getCommonSyncNum() const
{
    return ReadActive([](const TTalkClientInfo& r) { return r.getCommonSyncNum(); }, int64_t(-1));
}

void TTalkClientSetting::setCommonSyncNum(int64_t aValue)
{
    ChangeActive([&](TTalkClientInfo& r) { r.setCommonSyncNum(aValue); });
}

// Without an active account this gives the initial sync date, not empty text, so the caller still
// gets a date to start from.
QString TTalkClientSetting::getDomProfSyncDate() const
{
    return ReadActive([](const TTalkClientInfo& r) { return r.getDomProfSyncDate(); },
        QString::fromLatin1(kInitialDomSyncDate));
}

void TTalkClientSetting::setDomProfSyncDate(const QString& aValue)
{
    ChangeActive([&](TTalkClientInfo& r) { r.setDomProfSyncDate(aValue); });
}

QString TTalkClientSetting::getDomStaSyncDate() const
{
    return ReadActive([](const TTalkClientInfo& r) { return r.getDomStaSyncDate(); },
        QString::fromLatin1(kInitialDomSyncDate));
}

void TTalkClientSetting::setDomStaSyncDate(const QString& aValue)
{
    ChangeActive([&](TTalkClientInfo& r) { r.setDomStaSyncDate(aValue); });
}

QString TTalkClientSetting::getTalkHost() const
{
    return ReadActive([](const TTalkClientInfo& r) { return r.getTalkHost(); }, QString());
}

void TTalkClientSetting::setTalkHost(const QString& aValue)
{
    if (ChangeActive([&](TTalkClientInfo& r) { r.setTalkHost(aValue); }))
        store();
}

QString TTalkClientSetting::getEncFolderName() const
{
    return ReadActive([](const TTalkClientInfo& r) { return r.getEncFolderName(); }, QString());
}

QString TTalkClientSetting::getTalkUserId() const
{
    return ReadActive([](const TTalkClientInfo& r) { return r.getTalkUserID(); }, QString());
}

QDateTime TTalkClientSetting::getLastLoginDate() const
{
    return ReadActive(
        [](const TTalkClientInfo& r) { return r.getLastLoginDate(); }, TPelkoDateUtil::ZeroDateTime());
}

void TTalkClientSetting::setLastLoginDate(const QDateTime& aValue)
{
    if (ChangeActive([&](TTalkClientInfo& r) { r.setLastLoginDate(aValue); }))
        store();
}

QString TTalkClientSetting::getUserFileStorePath()
{
    QString path = ReadActive([](const TTalkClientInfo& r) { return r.getUserFileStorePath(); }, QString());
    // A chosen folder that no longer exists is forgotten and the change saved, so the default
    // stays in use even if the folder comes back. This is why the getter is not const.
    if (!path.isEmpty() && !QFileInfo(path).isDir()) {
        setUserFileStorePath(QString());
        path.clear();
    }
    return path.isEmpty() ? FUserFileStoreDefaultPath : path;
}

void TTalkClientSetting::setUserFileStorePath(const QString& aValue)
{
    if (ChangeActive([&](TTalkClientInfo& r) { r.setUserFileStorePath(aValue); }))
        store();
}

QString TTalkClientSetting::GetDomain() const
{
    const QString userId = getUserId();
    const qsizetype at = userId.indexOf(u'@');
    return at < 0 ? QString() : userId.mid(at + 1).toLower();
}

int TTalkClientSetting::getDomainPolicyInited() const
{
    return ReadActive([](const TTalkClientInfo& r) { return r.getDomainPolicyInited(); }, 0);
}

// Written to the file by ObjectOf but not saved here, so the value waits for the next store.
void TTalkClientSetting::setDomainPolicyInited(int aValue)
{
    ChangeActive([&](TTalkClientInfo& r) { r.setDomainPolicyInited(aValue); });
}

// Returns bytes. A stored 5 is below the minimum of 10 and becomes 30, giving 31457280, while 10
// stays and gives 10485760. Check, correction and read share one lock, so no other change through
// ChangeActive comes between them.
int64_t TTalkClientSetting::getFileUploadLimit()
{
    TLockGuard lock(FLock);
    if (!FActiveTalkClientInfo)
        return kDefaultUploadLimitMiB * kMiB;
    if (FActiveTalkClientInfo->getFileUploadLimit() < kMinUploadLimitMiB)
        FActiveTalkClientInfo->setFileUploadLimit(kDefaultUploadLimitMiB); // written with the next save
    return FActiveTalkClientInfo->getFileUploadLimit() * kMiB;
}

// Takes MiB, unlike the getter, which returns bytes. The value is stored unchecked and a low one
// is corrected when read.
void TTalkClientSetting::setFileUploadLimit(int aValue)
{
    if (ChangeActive([&](TTalkClientInfo& r) { r.setFileUploadLimit(aValue); }))
        store();
}

// A null JSON value stands for no active account.
Json TTalkClientSetting::getPluginApps() const
{
    return ReadActive([](const TTalkClientInfo& r) { return r.getPluginApps(); }, Json());
}

void TTalkClientSetting::setPluginApps(const Json& aValue)
{
    if (ChangeActive([&](TTalkClientInfo& r) { r.setPluginApps(aValue); }))
        store();
}

bool TTalkClientSetting::getUserInitializaed() const
{
    return ReadActive([](const TTalkClientInfo& r) { return r.getProfinitialized(); }, false);
}

void TTalkClientSetting::SetUserInitialized(bool aValue)
{
    if (ChangeActive([&](TTalkClientInfo& r) { r.setProfinitialized(aValue); }))
        store();
}

// ---------------------------------------------------------------------------
// Folders

QString TTalkClientSetting::AccountFolder(const QString& aBase, const QString& aSub) const
{
    // Gives <base>/Pelko/Sondric/<folder name>/Profile/ for the sub folder "Profile". The closing
    // slash lets callers append a file name directly. An empty folder name would point at the
    // edition folder, which InitUserSettingDir guards against before it removes anything.
    QString path = EditionFolder(aBase) + u'/' + getEncFolderName() + u'/';
    if (!aSub.isEmpty())
        path += aSub + u'/';
    return path;
}

QString TTalkClientSetting::GetAppSettingPath() const
{
    return AccountFolder(LibraryFolder(), {});
}

QString TTalkClientSetting::GetDefaultProfilePicStorePath() const
{
    return AccountFolder(DocumentsFolder(), QStringLiteral("Profile"));
}

QString TTalkClientSetting::GetProfThumbStorePath() const
{
    const QString path = AccountFolder(LibraryFolder(), QStringLiteral("Thumbnail"));
    // Unlike the two path getters above, this one also creates the folder.
    MakePrivateFolder(path);
    return path;
}

// ---------------------------------------------------------------------------
// Identity and REST

void TTalkClientSetting::setUUID(const QString& aText)
{
    // FileKey depends on FUUID, so a call after load makes the next save use another key.
    FUUID = UpperHexSha1(aText);
}

// The text is put in lower case before hashing, so the spelling of the user id does not matter;
// the resulting digits are still upper case.
QString TTalkClientSetting::getHashedUUID(const QString& aUserId) const
{
    return UpperHexSha1((FUUID + aUserId).toLower());
}

QString TTalkClientSetting::Authenticator() const
{
    const auto now = FClock ? FClock() : std::chrono::system_clock::now();
    const qint64 utcMs
        = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // Counted from UTC, so the computer's own time zone has no influence: 20:00 UTC becomes 05:00
    // of the next day.
    const QDateTime koreaTime = QDateTime::fromMSecsSinceEpoch(utcMs, Qt::UTC).addSecs(kKoreaOffsetSeconds);
    // The receiver gets the four values as one comma-separated text, so their order is part of the
    // format.
    const QString plain
        = QStringLiteral("%1,%2,%3,%4")
              .arg(getTalkId(), getLastSTID(), getServiceTicket(), TPelkoDateUtil::DatetimeToStr(koreaTime));
    return TPelkoCryptoFmx::AES128CBC_EncryptUrl(plain, getSessKey());
}

// Built anew at each call because the Authenticator carries the current time; headers kept for
// later requests would carry an old one.
std::vector<std::pair<QString, QString>> TTalkClientSetting::RestHeaders() const
{
    return SessionHeaders(getTalkId(), getLastSTID(), Authenticator());
}

void TTalkClientSetting::AddRestClientHeader(TCurlHttpClient& aHttp) const
{
    for (const auto& [name, value] : RestHeaders())
        aHttp.AddHeader(name, value);
}

void TTalkClientSetting::setRestClientHeader(TRestClient& aRestClient) const
{
    for (const auto& [name, value] : RestHeaders())
        aRestClient.AddHeader(name, value);
}

// Gives raw encrypted bytes, not Base64, under the same session key that getMsgDecrypt uses.
void TTalkClientSetting::getJsonMsgEncrypt(const Json& aJsonMsg, QByteArray& aEncMsgByte) const
{
    aEncMsgByte = TPelkoCryptoFmx::AES128CBC_EncryptNonBase64(jsonToBytes(aJsonMsg), getSessKey());
}

void TTalkClientSetting::getJsonToMsgEncStream(const Json& aJsonMsg, QIODevice& aStream) const
{
    QByteArray bytes;
    getJsonMsgEncrypt(aJsonMsg, bytes);
    // An empty result leaves the stream untouched, its position included.
    if (bytes.isEmpty())
        return;
    // Writes from the start and rewinds so that the reader begins at the first byte. The stream is
    // not shortened, so longer content from before would remain behind the message.
    aStream.seek(0);
    aStream.write(bytes);
    aStream.seek(0);
}

QByteArray TTalkClientSetting::getMsgDecrypt(const QByteArray& aMsg) const
{
    return TPelkoCryptoFmx::AES128CBC_DecryptNonBase64(aMsg, aMsg.size(), getSessKey());
}

void TTalkClientSetting::getMsgDecrypt(QIODevice& aMsg, QIODevice& aPlain) const
{
    TPelkoCryptoFmx::AES128CBC_DecryptNonBase64(aMsg, aPlain, getSessKey());
}

Json TTalkClientSetting::getJsonMsgDecrypt(const QByteArray& aMsg) const
{
    const QByteArray plain = getMsgDecrypt(aMsg);
    Json json = ParseOutsideJson(plain, "server reply");
    // A reply that is not JSON, or is an array or a plain value, becomes a null JSON value for the
    // caller to test. An exception from the decryption above is not caught here and passes on.
    if (json.is_discarded() || !json.is_object())
        return nullptr;
    return json;
}
