/*
 * Applies groupware count replies to an in-memory list of menu items and fills "%s" tokens in URL
 * templates. Both public update methods go through ApplyCount, which finds the item by its
 * caption, reads the entry and then writes badge and URL. A malformed entry raises an exception
 * there, which the update methods turn into a log line. CountUpdated outlasts a single entry, so a
 * caller clears it before applying a reply and reads it afterwards.
 */
#include "core/orgchart/GWPlugInItem.h"

#include "foundation/base/Logger.h"

#include <stdexcept>

namespace {

// A decimal integer given as a number or as text; 0 when it is neither.
int DecimalOrZero(const nlohmann::ordered_json& aValue)
{
    if (aValue.is_number_integer())
        return aValue.get<int>();
    if (aValue.is_string()) {
        bool ok = false;
        // Text such as " 12 " gives 12; "1.5" or a number too large for int fails the conversion
        // and gives 0.
        const int value = QString::fromStdString(aValue.get<std::string>()).trimmed().toInt(&ok);
        return ok ? value : 0;
    }
    return 0;
}

const nlohmann::ordered_json& Member(const nlohmann::ordered_json& aJson, const char* aKey)
{
    if (!aJson.is_object() || !aJson.contains(aKey))
        throw std::runtime_error(std::string("missing \"") + aKey + "\"");
    // The const operator[] of the JSON library must not be given an absent key, so the check has
    // to come first.
    return aJson[aKey];
}

QString Text(const nlohmann::ordered_json& aValue)
{
    return aValue.is_string() ? QString::fromStdString(aValue.get<std::string>())
                              : QString::fromStdString(aValue.dump());
}

} // namespace

QString FillUrlTokens(const QString& aTemplate, const QStringList& aValues)
{
    QString result;
    result.reserve(aTemplate.size());
    int next = 0;
    for (int i = 0; i < aTemplate.size(); ++i) {
        if (aTemplate[i] == u'%' && i + 1 < aTemplate.size() && aTemplate[i + 1] == u's'
            && next < aValues.size()) {
            // "a=%s&b=%s" with the values "x%s" and "y" gives "a=x%s&b=y", since an inserted value
            // is not scanned again.
            result += aValues[next++];
            ++i;
        } else {
            result += aTemplate[i];
        }
    }
    return result;
}

TGWPlugInItem* TGWPlugInItemList::GetItemObjects(int aIndex) const
{
    return aIndex >= 0 && aIndex < Count() ? FItems[size_t(aIndex)].get() : nullptr;
}

TGWPlugInItem* TGWPlugInItemList::FindObjByMenuIndex(int aMenuIndex) const
{
    for (const auto& item : FItems)
        if (item->PluginIndex == aMenuIndex)
            return item.get();
    return nullptr;
}

TGWPlugInItem* TGWPlugInItemList::FindObjByMenuName(const QString& aMenuName) const
{
    for (const auto& item : FItems)
        if (item->PluginCaption == aMenuName)
            return item.get();
    return nullptr;
}

int TGWPlugInItemList::GetTotalBadgeCount() const
{
    int total = 0;
    for (const auto& item : FItems)
        if (item->BadgeCount > 0)
            total += item->BadgeCount;
    return total;
}

void TGWPlugInItemList::ClearCountUpdated()
{
    for (const auto& item : FItems)
        item->CountUpdated = false;
}

bool TGWPlugInItemList::ApplyCount(const nlohmann::ordered_json& aMenuJson)
{
    TGWPlugInItem* item = FindObjByMenuName(Text(Member(aMenuJson, "menuName")));
    if (!item)
        return false;
    // This read and the next can raise, so both come before the first write to the item.
    const int count = DecimalOrZero(Member(aMenuJson, "count"));
    const QString linkUrl = Text(Member(aMenuJson, "linkUrl"));
    // Must run before BadgeCount is replaced, because it compares the two: 2 to 5 sets the mark, 5
    // to 3 clears it.
    item->UpdateCountUpdated(count);
    bool changed = false;
    if (count != item->BadgeCount) {
        item->BadgeCount = count;
        changed = true;
    }
    if (linkUrl != item->PluginUrl) {
        item->PluginUrl = linkUrl;
        changed = true;
    }
    return changed;
}

bool TGWPlugInItemList::UpdateCountInfo(const nlohmann::ordered_json& aMenuJson)
{
    try {
        return ApplyCount(aMenuJson);
    } catch (const std::exception& e) {
        AddLog(lolError, QStringLiteral("TGWPlugInItemList.UpdateCountInfo / Exception : ") + e.what());
        return false;
    }
}

bool TGWPlugInItemList::UpdateCountInfoList(const nlohmann::ordered_json& aMenuJarr)
{
    bool changed = false;
    if (!aMenuJarr.is_array())
        return false;
    try {
        // ApplyCount stands left of the ||, so an earlier change does not keep later entries from
        // being applied.
        for (const auto& entry : aMenuJarr)
            changed = ApplyCount(entry) || changed;
    } catch (const std::exception& e) {
        AddLog(lolError, QStringLiteral("TGWPlugInItemList.UpdateCountInfoList / Exception : ") + e.what());
    }
    return changed;
}
