#pragma once
// A generated organisation whose account holders are the contacts of a buddy
// directory on a store and settings of its own in a temporary folder, with
// no session and no server: what the chart benchmarks build their trees on.
#include "core/buddy/BuddyMgr.h"
#include "core/store/DbMgr.h"
#include "foundation/settings/TalkClientSetting.h"
#include "tests/core/orgchart/GeneratedOrg.h"

#include <QDir>
#include <QTemporaryDir>

#include <memory>
#include <string>

namespace chartbench {

inline const QString kMyTalkId = QStringLiteral("T100");
inline const std::string kMe = "kim@b.com";

struct TOrgDirectory {
    TOrgDirectory(int aUsers, int aVersion)
        : org(orgcharttest::MakeOrg(aUsers, aVersion, "b.com", kMe))
    {
        QDir().mkpath(dir.filePath("app"));
        setting
            = std::make_unique<TTalkClientSetting>(dir.filePath("app/"), QStringLiteral("00:1A:2B:3C:4D:5E"));
        setting->setActiveTalkClient(QString::fromStdString(kMe), false);
        QDir().mkpath(dir.filePath("store"));
        store = std::make_unique<TDbMgr>(
            dir.filePath("store/"), kMyTalkId, QStringLiteral("UUID"), false, QString::fromStdString(kMe));
        buddies = std::make_unique<TBuddyMgr>(*store, *setting, kMyTalkId, false);
        orgcharttest::AddContacts(org, *buddies, kMe);
    }

    QTemporaryDir dir;
    orgcharttest::TGeneratedOrg org;
    std::unique_ptr<TTalkClientSetting> setting;
    std::unique_ptr<TDbMgr> store;
    std::unique_ptr<TBuddyMgr> buddies;
};

} // namespace chartbench
