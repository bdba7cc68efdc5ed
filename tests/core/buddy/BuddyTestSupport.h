#pragma once
// Fixture of the directory tests: a signed-in settings store, the account's
// local store on a real file, and a directory built on them whose events are
// counted. Reopen() ends both and builds them again from the file, as a new
// session does.
#include "core/buddy/BuddyMgr.h"
#include "core/store/DbMgr.h"
#include "tests/core/store/StoreTestSupport.h"
#include "tests/foundation/client/QtPrinters.h"
#include "tests/foundation/settings/SettingTestSupport.h"

#include <memory>

namespace buddytest {

using Json = nlohmann::ordered_json;

inline const QString kMyTalkId = QStringLiteral("0123");
inline const QString kMyUserId = QStringLiteral("kim@example.com");

class DirectoryTest : public testing::Test {
protected:
    static void SetUpTestSuite() { TBuddyMgr::loadAdminProfile(); }
    static void TearDownTestSuite() { TBuddyMgr::FreeAdminProfile(); }

    DirectoryTest()
        : setting(std::make_unique<TTalkClientSetting>(home.appFolder(), settingtest::kMac))
    {
        SignIn(kMyUserId, kMyTalkId);
        QDir().mkpath(Folder());
        store = std::make_unique<TDbMgr>(Folder(), kMyTalkId, QStringLiteral("UUID"), false, kMyUserId);
    }

    void SignIn(const QString& aUserId, const QString& aTalkId)
    {
        settingtest::SignIn(*setting,
            { aUserId, aTalkId, QStringLiteral("ST1"), QStringLiteral("0123456789abcdef"),
                QStringLiteral("ticket") });
    }

    QString Folder() const { return home.file("account/"); }

    void Open(bool aIsNeedProfClear = false)
    {
        directory = std::make_unique<TBuddyMgr>(*store, *setting, kMyTalkId, aIsNeedProfClear);
        directory->setOnBuddyProfileUpdateEvent([this] { ++profileEvents; });
        directory->setOnBuddyStatusUpdateEvent([this] { ++statusEvents; });
    }

    void Reopen()
    {
        directory.reset();
        store = std::make_unique<TDbMgr>(Folder(), kMyTalkId, QStringLiteral("UUID"), false, kMyUserId);
        Open();
    }

    storetest::RawDb& Raw()
    {
        if (!raw)
            raw = std::make_unique<storetest::RawDb>(Folder() + "QuenzaV2.db3");
        return *raw;
    }

    // The stored row of a talk id: user id, name, nickname, telephone, further data.
    std::string Row(const char* aTalkId)
    {
        return Raw().value(std::string("SELECT tb_userid, tb_username, tb_usernicname, tb_usertel, "
                                       "tb_additionalinfo FROM talkbuddys WHERE tb_talkid = '")
            + aTalkId + "'");
    }

    settingtest::SettingHome home;
    std::unique_ptr<TTalkClientSetting> setting;
    std::unique_ptr<TDbMgr> store;
    std::unique_ptr<TBuddyMgr> directory;
    std::unique_ptr<storetest::RawDb> raw;
    int profileEvents = 0;
    int statusEvents = 0;
};

// A profile as version aVersion of a user named aName.
inline Json Profile(int aVersion, const char* aName, const char* aUserId)
{
    return { { "pver", aVersion }, { "pname", aName }, { "userid", aUserId } };
}

} // namespace buddytest
