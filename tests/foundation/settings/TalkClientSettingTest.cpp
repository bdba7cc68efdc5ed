/*
 * Checks the settings store: the accounts it keeps, the encrypted file it saves them in, the
 * folders it derives for them and the messages it encrypts with the session key. Most tests open a
 * store on a temporary home, sign accounts in and then inspect the file, or open another store on
 * the same folder to see what survived. The file is decrypted and forged with the openssl program,
 * so a mistake in the client's own encryption cannot cancel itself out. The file key depends on
 * the MAC text, so store and helper must be given the same one.
 */
#include "foundation/settings/TalkClientSetting.h"

#include "SettingTestSupport.h"

#include "foundation/base/Logger.h"
#include "foundation/base/PelkoDateUtil.h"
#include "foundation/base/QuenzaError.h"
#include "foundation/crypto/PelkoCryptoFmx.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace settingtest;
using Json = nlohmann::ordered_json;

// The Korean letters and the slash in the password make the JSON escapes show up in the file. The
// session key has 16 characters because its bytes serve directly as an AES-128 key.
const Account kKim { "kim@b.com", "T100", "S100", "0123456789abcdef", "ticket-kim", "talk.b.com",
    QString::fromUtf8("비밀/pw") };
// The capital L checks that the spelling of a user id is kept.
const Account kLee { "Lee@a.com", "T200", "S200", "fedcba9876543210", "ticket-lee", "talk.example",
    "lee-pw-7341" };
// Host and password are left out and take the defaults of Account.
const Account kGuest { "guest@a.com", "T300", "S300", "aaaaaaaaaaaaaaaa", "ticket-guest" };

// A file that cannot be opened reads as empty, so callers cannot tell it from an empty one.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class TalkClientSettingTest : public ::testing::Test {
protected:
    std::unique_ptr<TTalkClientSetting> Open(const QString& mac = kMac)
    {
        return std::make_unique<TTalkClientSetting>(home.appFolder(), mac);
    }
    // Decrypts what is on disk at this moment, which shows whether a change has been saved and not
    // just held in memory.
    Json FileJson(const QString& mac = kMac)
    {
        return Json::parse(OpensslDecrypt(ReadAll(home.settingFile()), FileKeyFor(mac)));
    }
    // A failed ASSERT leaves only this helper, and the calling test goes on.
    void WriteFile(const std::string& json, const QString& mac = kMac)
    {
        ASSERT_TRUE(
            testsupport::writeFile(home.settingFile(), OpensslEncrypt(json, FileKeyFor(mac)).toStdString()));
    }

    SettingHome home;
};

TEST_F(TalkClientSettingTest, WrittenFileDecryptsWithOpensslAndHoldsTheAccounts)
{
    {
        auto setting = Open();
        SignIn(*setting, kLee);
        // Setters act on the active account, so the 100 and the flag below belong to Lee, and
        // Kim's record keeps the default of 30.
        setting->setFileUploadLimit(100);
        setting->SetUserInitialized(true);
        SignIn(*setting, kKim, 0, 1);
        // The last argument is 45 milliseconds, which the file must show padded, as .045.
        setting->setLastLoginDate(QDateTime(QDate(2016, 3, 5), QTime(7, 8, 9, 45)));
        setting->setPluginApps(Json::array({ Json { { "name", "mail" } } }));
        setting->setAutoLogin(1);
        SignIn(*setting, kGuest, 1); // a public computer: never written
    }
    struct stat st { };
    ASSERT_EQ(::stat(QFile::encodeName(home.settingFile()).constData(), &st), 0);
    // Only the owner may read or write the file, as it holds passwords and session keys.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(QFile::exists(home.settingFile() + ".tmp"));

    const std::string plain = OpensslDecrypt(ReadAll(home.settingFile()), FileKeyFor(kMac));
    // The comparison fixes the order of the members and the escapes, which the raw strings hold
    // literally. Kim comes first although Lee signed in first. The guest appears as
    // autologinuserid but has no record. Lee's record shows the values of fields that were never
    // set: the zero date of 1899 and no pluginapps member at all.
    EXPECT_EQ(plain,
        R"({"filever":"1","autologin":1,"autologinuserid":"guest@a.com","talkusers":[)"
        R"({"laststid":"S100","talkid":"T100","userid":"kim@b.com","password":"\uBE44\uBC00\/pw",)"
        R"("sesskey":"0123456789abcdef","serviceticket":"ticket-kim","talkhost":"talk.b.com",)"
        R"("pubdev":0,"legacy":1,"uplimit":30,"policyinit":0,"lastlogindate":"2016-03-05 07:08:09.045",)"
        R"("profinitialized":0,"userfilestorepath":"","pluginapps":[{"name":"mail"}]},)"
        R"({"laststid":"S200","talkid":"T200","userid":"Lee@a.com","password":"lee-pw-7341",)"
        R"("sesskey":"fedcba9876543210","serviceticket":"ticket-lee","talkhost":"talk.example",)"
        R"("pubdev":0,"legacy":0,"uplimit":100,"policyinit":0,"lastlogindate":"1899-12-30 00:00:00.000",)"
        R"("profinitialized":1,"userfilestorepath":""}]})");

    // Read back: both accounts, the public one unknown, nothing active.
    auto again = Open();
    EXPECT_FALSE(again->getActiveTalkClientInfo());
    EXPECT_EQ(again->getTalkClientInfoByUserId("guest@a.com"), nullptr);
    TTalkClientInfo* kim = again->getTalkClientInfoByUserId("KIM@B.COM");
    ASSERT_NE(kim, nullptr);
    EXPECT_EQ(kim->getUserPW(), kKim.password);
    EXPECT_EQ(kim->getLastLoginDate(), QDateTime(QDate(2016, 3, 5), QTime(7, 8, 9, 45)));
    // SignIn had set 11 and 12, but the sync numbers are not part of the file, so a new store
    // starts again at -1.
    EXPECT_EQ(kim->getPrivateSyncNum(), -1);
    EXPECT_EQ(kim->getCommonSyncNum(), -1);
    EXPECT_EQ(kim->getPluginApps(), Json::array({ Json { { "name", "mail" } } }));
    EXPECT_EQ(kim->getEncFolderName(), UpperSha1("T100" + kMac.toLatin1()));
}

TEST_F(TalkClientSettingTest, ReadsAFileWrittenByAnotherToolWithItsDefaults)
{
    // The second record repeats the first user id in capitals, and the third has no talk id and is
    // dropped. The first leaves out several members to bring out their defaults.
    WriteFile(
        R"({"filever":"1","autologin":1,"autologinuserid":"kim@b.com","talkusers":[)"
        R"({"talkid":"T100","userid":"kim@b.com","sesskey":"0123456789abcdef","serviceticket":"t",)"
        R"("talkhost":"h","legacy":2,"profinitialized":2},)"
        R"({"talkid":"T999","userid":"KIM@B.COM","sesskey":"x"},)"
        R"({"userid":"notalk@b.com","sesskey":"x"},)"
        R"({"talkid":"T200","userid":"lee@a.com","uplimit":50,"profinitialized":1,"pluginapps":[1,2]}]})");
    auto setting = Open();
    TTalkClientInfo* kim = setting->getTalkClientInfoByUserId("kim@b.com");
    ASSERT_NE(kim, nullptr);
    EXPECT_EQ(kim->getTalkID(), "T100"); // the first of two records of one user id wins
    EXPECT_EQ(kim->getFileUploadLimit(), 30);
    EXPECT_EQ(kim->getPubDev(), 0);
    // The file holds 2 here, and just 1 counts as initialised, as Lee's record shows. The legacy
    // member differs: its 2 is reported as true below.
    EXPECT_FALSE(kim->getProfinitialized());
    EXPECT_TRUE(kim->getPluginApps().is_null());
    EXPECT_TRUE(kim->getLastLoginDate() == TPelkoDateUtil::ZeroDateTime());
    EXPECT_EQ(setting->getTalkClientInfoByUserId("notalk@b.com"), nullptr);
    EXPECT_EQ(setting->getTalkClientInfoByUserId(" "), nullptr);
    TTalkClientInfo* lee = setting->getTalkClientInfoByUserId("lee@a.com");
    ASSERT_NE(lee, nullptr);
    EXPECT_TRUE(lee->getProfinitialized());
    EXPECT_EQ(lee->getPluginApps(), Json::array({ 1, 2 }));

    QString email;
    bool legacy = false;
    // Works from the auto-login user of the file, without an active account. Both arguments are
    // filled in by the call.
    EXPECT_TRUE(setting->doCheckDeviceAuthed(email, legacy));
    EXPECT_EQ(email, "kim@b.com");
    EXPECT_TRUE(legacy);
    EXPECT_EQ(setting->getAutoLogin(), 1);
}

TEST_F(TalkClientSettingTest, UnreadableFilesGiveAnEmptyStoreAndAreNotLost)
{
    const QString logDir = home.file("log");
    InitLogger(logDir, 5, lolDebug);

    // A valid file of ours to damage.
    {
        auto setting = Open();
        SignIn(*setting, kKim);
    }
    const QByteArray good = ReadAll(home.settingFile());
    const QByteArray key = FileKeyFor(kMac);
    // The rows fail at different stages. Forty bytes are 16 of IV and 24 of ciphertext, which is
    // no multiple of 16. Cutting off the last block keeps a valid length but loses the padding.
    // The row for the other computer holds intact content under a key from another MAC. The last
    // four decrypt properly and fail only as JSON or by the type of a member.
    struct Case {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        { "empty", QByteArray() },
        { "truncated", good.left(40) },
        { "cut at a block", good.left(good.size() - 16) },
        { "garbage", QByteArray(64, '\x5A') },
        { "other computer", OpensslEncrypt(OpensslDecrypt(good, key), FileKeyFor("02:00:00:00:00:01")) },
        { "not JSON", OpensslEncrypt("setting", key) },
        { "not an object", OpensslEncrypt("[1,2]", key) },
        { "wrong types", OpensslEncrypt(R"({"talkusers":{"talkid":"T1"}})", key) },
        { "wrong member type", OpensslEncrypt(R"({"talkusers":[{"talkid":5,"userid":"a"}]})", key) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the copy left by the previous row, so that the check at the end of the loop sees
        // this row's bytes.
        QFile::remove(home.settingFile() + ".unreadable");
        ASSERT_TRUE(testsupport::writeFile(home.settingFile(), c.bytes.toStdString()));
        {
            auto setting = Open();
            EXPECT_EQ(setting->getTalkClientInfoByUserId("kim@b.com"), nullptr);
            QString email;
            bool legacy;
            EXPECT_FALSE(setting->doCheckDeviceAuthed(email, legacy));
            // Signing out with nobody active must not save, or the empty store would replace the
            // damaged file.
            setting->deleteSetting();
        }
        // Kept as it was until somebody signs in again.
        EXPECT_EQ(ReadAll(home.settingFile()), c.bytes);
        {
            auto setting = Open();
            // The first save moves the unreadable bytes aside before the new file takes their
            // place.
            SignIn(*setting, kLee);
        }
        EXPECT_EQ(ReadAll(home.settingFile() + ".unreadable"), c.bytes);
        EXPECT_EQ(FileJson()["talkusers"][0]["userid"], "Lee@a.com");
    }

    DeinitLogger();
    QString log;
    for (const QFileInfo& f : QDir(logDir).entryInfoList(QDir::Files))
        log += QString::fromUtf8(ReadAll(f.filePath()));
    // The prefix and the text of the error are logged without a separator, so the expected string
    // has none either.
    EXPECT_TRUE(log.contains("Fail decrypt setting fileInvalid AES block size")) << log.toStdString();
    EXPECT_TRUE(log.contains("Fail read setting file")) << log.toStdString();
    for (const Account& a : { kKim, kLee })
        for (const QString& secret : { a.sessKey, a.ticket, a.password })
            EXPECT_FALSE(log.contains(secret)) << secret.toStdString();
}

TEST_F(TalkClientSettingTest, SignOutPublicAccountsAndCaseOfUserIds)
{
    auto setting = Open();
    SignIn(*setting, kKim);
    SignIn(*setting, kGuest, 1);
    EXPECT_EQ(setting->getTalkId(), "T300"); // a public account works during the run

    // The account is found whatever the case of the id, and the stored spelling stays in use, as
    // the next checks show. Its sync number is still 11 because the accounts stay in memory while
    // another one is active.
    setting->setActiveTalkClient("KIM@B.com", false);
    EXPECT_EQ(setting->getTalkId(), "T100");
    EXPECT_EQ(setting->getTalkUserId(), "T100#kim@b.com");
    EXPECT_EQ(setting->getPrivateSyncNum(), 11);
    EXPECT_EQ(setting->GetDomain(), "b.com");

    setting->deleteSetting();
    EXPECT_FALSE(setting->getActiveTalkClientInfo());
    EXPECT_EQ(setting->getTalkId(), "");
    EXPECT_EQ(setting->getDomProfSyncDate(), "2015-01-01 00:00:00.000 00000");
    // Without an active account the getters return fixed values instead of failing. This one is 30
    // MiB: 30 * 1048576 = 31457280.
    EXPECT_EQ(setting->getFileUploadLimit(), 31457280);
    // The old store is destroyed before the next one is opened, so what follows can only come from
    // the file.
    setting.reset();

    setting = Open();
    QString email;
    bool legacy;
    EXPECT_FALSE(setting->doCheckDeviceAuthed(email, legacy));
    EXPECT_EQ(email, "");
    EXPECT_EQ(setting->getTalkClientInfoByUserId("guest@a.com"), nullptr);
    // Signing out clears the key, the ticket, the password and the host, but the record stays with
    // its talk id and STID.
    TTalkClientInfo* kim = setting->getTalkClientInfoByUserId("kim@b.com");
    ASSERT_NE(kim, nullptr);
    EXPECT_EQ(kim->getTalkID(), "T100");
    EXPECT_EQ(kim->getLastStID(), "S100");
    EXPECT_EQ(kim->getSessKey(), "");
    EXPECT_EQ(kim->getServiceTicket(), "");
    EXPECT_EQ(kim->getUserPW(), "");
    EXPECT_EQ(kim->getTalkHost(), "");

    setting->setActiveTalkClient("kim@b.com", false);
    EXPECT_EQ(setting->getPrivateSyncNum(), -1);
    // An active account that has no date yet gives an empty text, unlike the fixed date returned
    // above when nobody was active.
    EXPECT_EQ(setting->getDomProfSyncDate(), "");
}

TEST_F(TalkClientSettingTest, FolderNamesFollowTheTalkId)
{
    auto setting = Open();
    // Before a sign-in the folder name is empty, and the separator that follows it gives the
    // double slash.
    EXPECT_TRUE(setting->GetAppSettingPath().endsWith("/Pelko/Sondric//"));
    SignIn(*setting, kKim);
    const QString folder = UpperSha1("T100" + kMac.toLatin1());
    EXPECT_EQ(setting->getEncFolderName(), folder);
    EXPECT_EQ(setting->GetAppSettingPath(), home.file("data/Pelko/Sondric/") + folder + "/");
    EXPECT_EQ(setting->GetDefaultProfilePicStorePath(),
        home.file("documents/Pelko/Sondric/") + folder + "/Profile/");
    const QString thumbs = setting->GetProfThumbStorePath();
    EXPECT_EQ(thumbs, home.file("data/Pelko/Sondric/") + folder + "/Thumbnail/");
    EXPECT_TRUE(QFileInfo(thumbs).isDir());

    // An empty talk id leaves the folder name as it was, so the paths do not fall back to the
    // shared folder. A new id changes the name at once.
    setting->setTalkId("");
    EXPECT_EQ(setting->getEncFolderName(), folder);
    setting->setTalkId("T101");
    EXPECT_EQ(setting->getEncFolderName(), UpperSha1("T101" + kMac.toLatin1()));
}

TEST_F(TalkClientSettingTest, DeviceIdentity)
{
    auto setting = Open();
    const QString uuid = UpperSha1(kMac.toLatin1());
    EXPECT_EQ(setting->getUUID(), uuid);
    EXPECT_EQ(setting->getHashedUUID("Kim@B.com"), UpperSha1((uuid + "Kim@B.com").toLower().toLatin1()));

    // No Ethernet interface: the empty MAC text.
    auto bare = Open(QString());
    EXPECT_EQ(bare->getUUID(), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
    SignIn(*bare, kKim);
    EXPECT_EQ(bare->getEncFolderName(), UpperSha1("T100"));
}

TEST_F(TalkClientSettingTest, UpdatesHoldBackSavesAndDoNotNest)
{
    auto setting = Open();
    SignIn(*setting, kKim);
    // BeginUpdate works as a switch and not as a counter: after two calls, the first EndUpdate
    // already saves.
    setting->BeginUpdate();
    setting->BeginUpdate();
    setting->setLastSTID("S2");
    EXPECT_EQ(FileJson()["talkusers"][0]["laststid"], "S100");
    setting->EndUpdate();
    EXPECT_EQ(FileJson()["talkusers"][0]["laststid"], "S2");
    // With the file gone, a save by the surplus EndUpdate would create it again, so its absence
    // proves that nothing was written.
    QFile::remove(home.settingFile());
    setting->EndUpdate();
    EXPECT_FALSE(QFile::exists(home.settingFile()));
    setting->setPrivateSyncNum(3); // does not save
    EXPECT_FALSE(QFile::exists(home.settingFile()));
}

TEST_F(TalkClientSettingTest, UploadLimitIsCountedInBytesBeyond2GiB)
{
    auto setting = Open();
    SignIn(*setting, kKim);
    // The limit is set in MiB and read in bytes. A setting of 5 reads as 30 MiB, while 10 gives 10
    // * 1048576 = 10485760. The last row, 4096 MiB, is 2 to the power of 32 and would not fit a
    // 32-bit integer.
    struct Case {
        int mib;
        int64_t bytes;
    } cases[] = { { 5, 31457280 }, { 10, 10485760 }, { 2047, 2146435072 }, { 4096, 4294967296LL } };
    for (const Case& c : cases) {
        setting->setFileUploadLimit(c.mib);
        EXPECT_EQ(setting->getFileUploadLimit(), c.bytes) << c.mib;
    }
    setting->setFileUploadLimit(5);
    EXPECT_EQ(FileJson()["talkusers"][0]["uplimit"], 5);
    // Called for its side effect: reading turns the stored 5 into 30 in memory, and the file
    // follows only with the next save.
    setting->getFileUploadLimit();
    setting->setLastSTID("S3"); // the next save
    EXPECT_EQ(FileJson()["talkusers"][0]["uplimit"], 30);
}

TEST_F(TalkClientSettingTest, AVanishedReceivedFilesFolderIsForgotten)
{
    auto setting = Open();
    const QString byDefault = home.file("documents/Pelko/Sondric/Store/");
    EXPECT_EQ(setting->getUserFileStorePath(), byDefault);
    // The default folder exists once its path has been asked for, even before anybody signs in.
    EXPECT_TRUE(QFileInfo(byDefault).isDir());
    SignIn(*setting, kKim);
    const QString chosen = home.file("chosen");
    QDir().mkpath(chosen);
    setting->setUserFileStorePath(chosen);
    EXPECT_EQ(setting->getUserFileStorePath(), chosen);
    QDir(chosen).removeRecursively();
    // Asking for the path is what notices the loss. The same call returns the default and also
    // clears the entry in the file, without a further setter.
    EXPECT_EQ(setting->getUserFileStorePath(), byDefault);
    EXPECT_EQ(FileJson()["talkusers"][0]["userfilestorepath"], "");
}

TEST_F(TalkClientSettingTest, NewAccountsStartWithEmptyFoldersAndNothingElseIsRemoved)
{
    const QString library = home.file("data/Pelko/Sondric/");
    const QString documents = home.file("documents/Pelko/Sondric/");
    const QString kimFolder = UpperSha1("T100" + kMac.toLatin1());
    const QString leeFolder = UpperSha1("T200" + kMac.toLatin1());
    // Puts a marker file in place. Whether it is still there later tells if its folder was
    // cleared.
    const auto plant = [](const QString& path) { ASSERT_TRUE(testsupport::writeFile(path, "x")); };
    plant(library + kimFolder + "/talk.db");
    plant(documents + kimFolder + "/Profile/me.png");
    // Lee's folder and option.ini lie beside Kim's folder and must survive when Kim's is cleared.
    plant(library + leeFolder + "/talk.db");
    plant(library + "option.ini");

    {
        auto setting = Open();
        SignIn(*setting, kKim); // new here: its leftovers go
        EXPECT_FALSE(QFile::exists(library + kimFolder + "/talk.db"));
        EXPECT_FALSE(QFile::exists(documents + kimFolder + "/Profile/me.png"));
        // What the account stored since is kept at its next sign-in of the run, after a sign-out.
        plant(library + kimFolder + "/talk.db");
        setting->deleteSetting();
        SignIn(*setting, kKim);
        EXPECT_TRUE(QFile::exists(library + kimFolder + "/talk.db"));
        // Takes the marker away, so that the one planted after this block is certain to be new.
        QFile::remove(library + kimFolder + "/talk.db");
    }
    EXPECT_TRUE(QFile::exists(library + leeFolder + "/talk.db"));
    EXPECT_TRUE(QFile::exists(library + "option.ini"));

    // This time the store learns of Kim from the file, so the sign-in must not treat the account
    // as new.
    plant(library + kimFolder + "/talk.db");
    {
        auto setting = Open();
        SignIn(*setting, kKim); // known from the file: kept
        // An account without talk id has no folder name: the edition folder stays.
        setting->setActiveTalkClient("new@b.com", false);
        setting->InitUserSettingDir();
    }
    EXPECT_TRUE(QFile::exists(library + kimFolder + "/talk.db"));
    EXPECT_TRUE(QFile::exists(library + "option.ini"));
    EXPECT_TRUE(QFile::exists(library + leeFolder + "/talk.db"));

    // An account folder that links out of the edition folder is not followed.
    plant(home.file("elsewhere/keep.txt"));
    // The link bears the name of the guest's account folder. The guest signs in below as an
    // ordinary new account, which triggers the clearing, and the file behind the link has to
    // survive it.
    ASSERT_TRUE(QFile::link(home.file("elsewhere"), library + UpperSha1("T300" + kMac.toLatin1())));
    {
        auto setting = Open();
        SignIn(*setting, kGuest);
    }
    EXPECT_TRUE(QFile::exists(home.file("elsewhere/keep.txt")));
}

TEST_F(TalkClientSettingTest, BodiesAndAuthenticatorUseTheSessionKey)
{
    auto setting = Open();
    EXPECT_THROW(setting->Authenticator(), EQuenzaError); // no session key
    SignIn(*setting, kKim);

    const Json request = { { "ver", 2 }, { "msg", "한/x" } };
    QByteArray body;
    setting->getJsonMsgEncrypt(request, body);
    EXPECT_EQ(OpensslDecrypt(body, kKim.sessKey.toLatin1()), R"({"ver":2,"msg":"\uD55C\/x"})");

    // The old content has 83 bytes and the position is 5, so the method has to go back to the
    // start before it writes. The new message takes 48 bytes: 27 characters of JSON padded to 32,
    // plus 16 of IV.
    QByteArray streamed(
        "previous content that is longer than nothing at all, and then some more bytes......");
    QBuffer stream(&streamed);
    stream.open(QIODevice::ReadWrite);
    stream.seek(5);
    setting->getJsonToMsgEncStream(request, stream);
    EXPECT_EQ(stream.pos(), 0);
    // Only the first body.size() bytes are decrypted, because the old content was longer than the
    // message.
    EXPECT_EQ(Json::parse(OpensslDecrypt(streamed.left(body.size()), kKim.sessKey.toLatin1())), request);

    EXPECT_EQ(setting->getJsonMsgDecrypt(OpensslEncrypt(R"({"result":0})", kKim.sessKey.toLatin1())),
        Json({ { "result", 0 } }));
    // Text that decrypts but is no JSON object gives null, and an array is treated in the same
    // way.
    EXPECT_TRUE(setting->getJsonMsgDecrypt(OpensslEncrypt("<html>", kKim.sessKey.toLatin1())).is_null());
    EXPECT_TRUE(setting->getJsonMsgDecrypt(OpensslEncrypt("[1]", kKim.sessKey.toLatin1())).is_null());
    try {
        // Twenty bytes leave 4 after the IV, less than one block, so this throws instead of giving
        // null.
        setting->getJsonMsgDecrypt(QByteArray(20, 'x'));
        FAIL() << "no error";
    } catch (const EQuenzaError& e) {
        EXPECT_EQ(e.message(), "Invalid AES block size");
    }

    // Korea time is UTC plus nine hours, whatever the local zone: late on
    // 31 December UTC it is already the next year there.
    const auto utc = std::chrono::system_clock::time_point(std::chrono::milliseconds(
        QDateTime(QDate(2026, 12, 31), QTime(15, 0, 7, 900), Qt::UTC).toMSecsSinceEpoch()));
    // The clock stands still, so the two values below cannot differ because of the time. They
    // differ by the random IV in front of the ciphertext.
    setting->SetClock([utc] { return utc; });
    const QString first = setting->Authenticator();
    EXPECT_NE(first, setting->Authenticator());
    const QByteArray container = QByteArray::fromBase64(first.toLatin1(), QByteArray::Base64UrlEncoding);
    const QStringList fields
        = QString::fromStdString(OpensslDecrypt(container, kKim.sessKey.toLatin1())).split(',');
    // 15:00:07.900 UTC plus nine hours is 00:00:07.900 on 1 January. The fraction is cut off, not
    // rounded up to 08.
    EXPECT_EQ(fields, (QStringList { "T100", "S100", "ticket-kim", "2027-01-01 00:00:07" }));
}

// The agents, the REST callbacks and the groupware timer read while the main
// thread signs in and out and applies the domain policy.
TEST_F(TalkClientSettingTest, WorkerThreadsReadWholeValues)
{
    auto setting = Open();
    SignIn(*setting, kKim);
    const Json kimApps = Json::array({ Json { { "name", "mail" }, { "url", "https://gw.b.com/mail" } } });
    const Json leeApps = Json::array({ Json { { "name", "board" } }, Json { { "name", "approval" } } });
    // An empty key is a valid answer, since the main thread signs out at the end of its rounds.
    // Anything else must be one of the two keys in full, and a mixture counts as torn.
    const auto known
        = [&](const QString& key) { return key.isEmpty() || key == kKim.sessKey || key == kLee.sessKey; };
    std::atomic<bool> done { false };
    // Readers only count what they find, and the expectation is checked once, after they have been
    // joined.
    std::atomic<int> torn { 0 };
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            while (!done) {
                const QString key = setting->getSessKey();
                if (!known(key))
                    ++torn;
                try {
                    setting->Authenticator();
                } catch (const EQuenzaError&) {
                    // signed out in between: no session key
                }
                const Json apps = setting->getPluginApps();
                if (!apps.is_null() && apps != kimApps && apps != leeApps)
                    ++torn;
                const int64_t limit = setting->getFileUploadLimit();
                // Just two limits can appear: 50 MiB for Lee, and 30 for Kim's 5, for an account
                // without a setting and for the signed-out state.
                if (limit != 30 * 1048576LL && limit != 50 * 1048576LL)
                    ++torn;
                // The result is held in active for the whole check, so its key can still be read
                // if the main thread signs out in between.
                if (const auto active = setting->getActiveTalkClientInfo();
                    active && !known(active->getSessKey()))
                    ++torn;
            }
        });
    }
    // Even rounds sign Lee in and odd ones Kim, ten times each, so the readers meet both changes
    // of account and signed-out gaps.
    for (int round = 0; round < 20; ++round) {
        const bool kim = round % 2;
        SignIn(*setting, kim ? kKim : kLee);
        setting->setPluginApps(kim ? kimApps : leeApps);
        setting->setFileUploadLimit(kim ? 5 : 50); // 5 reads as 30
        setting->deleteSetting();
    }
    // Has to be set before the joins, as the readers loop until they see it.
    done = true;
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(torn, 0);
}

} // namespace
