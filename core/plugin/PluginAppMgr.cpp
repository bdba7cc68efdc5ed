/*
 * Turns the domain policy's plug-in array into a short list and answers lookups by application
 * code. The static calls of TPlugInAppIntf work on one shared manager, made on first need. Reading
 * a policy empties the list first, so a pointer from an earlier lookup must not be kept across
 * ParseDomainPolicy or Deinit.
 */
#include "core/plugin/PluginAppMgr.h"

#include "foundation/base/QuenzaError.h"

namespace {

using TJson = nlohmann::ordered_json;

// The platform bit of this client in an entry's "platform" mask.
constexpr qint64 kPlatformBit = 2;

const TJson& Member(const TJson& aEntry, const char* aKey)
{
    const auto it = aEntry.find(aKey);
    if (it == aEntry.end())
        throw EQuenzaError(QStringLiteral("pluginapps: \"%1\" missing").arg(QLatin1String(aKey)));
    return *it;
}

qint64 Number(const TJson& aEntry, const char* aKey)
{
    const TJson& value = Member(aEntry, aKey);
    if (!value.is_number())
        throw EQuenzaError(QStringLiteral("pluginapps: \"%1\" is no number").arg(QLatin1String(aKey)));
    // A fractional number passes the check above and loses its fraction here: 1.9 becomes 1.
    return value.get<qint64>();
}

QString Text(const TJson& aEntry, const char* aKey)
{
    const TJson& value = Member(aEntry, aKey);
    if (!value.is_string())
        throw EQuenzaError(QStringLiteral("pluginapps: \"%1\" is no text").arg(QLatin1String(aKey)));
    return QString::fromStdString(value.get<std::string>());
}

// Only a missing key gives the empty string; a key that is present with another type, null
// included, still raises.
QString OptionalText(const TJson& aEntry, const char* aKey)
{
    return aEntry.contains(aKey) ? Text(aEntry, aKey) : QString();
}

std::unique_ptr<TPluginAppMgr>& Instance()
{
    static std::unique_ptr<TPluginAppMgr> instance;
    return instance;
}

} // namespace

void TPluginAppMgr::parseDomainPolicyPluginApps(const TJson& aJsonArray)
{
    clear();
    if (!aJsonArray.is_array())
        throw EQuenzaError("pluginapps: no array");
    for (const TJson& entry : aJsonArray) {
        if (!entry.is_object())
            throw EQuenzaError("pluginapps: an entry is no object");
        const qint64 appCode = Number(entry, "appcode");
        // Skipped before the other fields are read, so an entry with a code from patMax on may
        // lack caption and platform.
        if (appCode >= patMax)
            continue;
        auto info = std::make_unique<TPluginAppInfo>();
        info->AppCode = TPluginAppType(appCode);
        info->Caption = Text(entry, "caption");
        const qint64 platform = Number(entry, "platform");
        info->SvcName = OptionalText(entry, "svcname");
        info->Method = OptionalText(entry, "method");
        info->Url = OptionalText(entry, "url");
        info->ApiKey = OptionalText(entry, "apikey");
        // Tested after the fields are read, so a malformed entry raises even when it is for
        // another platform. A mask of 6 has the bit (6 & 2 = 2) and is listed, 5 has not (5 & 2 =
        // 0).
        if ((platform & kPlatformBit) == 0)
            continue;
        addPluginApp(std::move(info));
    }
}

const TPluginAppInfo* TPluginAppMgr::getPluginAppInfo(TPluginAppType aAppCode) const
{
    for (const auto& info : FPluginAppInfoList)
        if (info->AppCode == aAppCode)
            return info.get();
    return nullptr;
}

void TPluginAppMgr::addPluginApp(std::unique_ptr<TPluginAppInfo> aPluginApp)
{
    // The entry must not be null. A refused duplicate is freed with the parameter.
    if (!getPluginAppInfo(aPluginApp->AppCode))
        FPluginAppInfoList.push_back(std::move(aPluginApp));
}

TPluginAppMgr& TPlugInAppIntf::Mgr()
{
    Init();
    return *Instance();
}

void TPlugInAppIntf::Init()
{
    if (!Instance())
        Instance() = std::make_unique<TPluginAppMgr>();
}

void TPlugInAppIntf::Deinit()
{
    Instance().reset();
}

void TPlugInAppIntf::ParseDomainPolicy(const TJson& aJsonArray)
{
    Mgr().parseDomainPolicyPluginApps(aJsonArray);
}

const TPluginAppInfo* TPlugInAppIntf::getPluginAppInfo(TPluginAppType aAppCode)
{
    return Mgr().getPluginAppInfo(aAppCode);
}

bool TPlugInAppIntf::PlugInEnableCheck(TPluginAppType aAppCode)
{
    return Mgr().PlugInEnableCheck(aAppCode);
}
