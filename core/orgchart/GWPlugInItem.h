#pragma once
// The groupware panel's plug-in buttons with their badge counts, the
// groupware URL set of the organisation chart, and the filling of groupware
// URL templates. Main thread only (FillUrlTokens excepted).
#include <QString>
#include <QStringList>

#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

// The organisation's groupware kind ("ocvendor" of the chart).
enum EGWVendor : int { gwAlder = 0, gwCedar = 1, gwBirch = 2, gwMaxCount = 3 };

// The groupware URLs of the chart's "groupware" object.
struct TGWPluginApis {
    QString GWUrl;
    QString GWCountUrl; // never filled: the count URL becomes pollers
    QString GWGateUrl;
    QString GWTelUrl;
    QString GWMemoUrl;
    QString GWSMSUrl;
    QString GWAttend;

    // Every field, so a later chart without "attend" keeps no stale value.
    void clear() { *this = TGWPluginApis(); }
};

// Replaces the i-th literal "%s" of aTemplate by aValues[i], in one pass:
// nothing else of the template or of the values is read as a format, and a
// token without a value stays as it is.
QString FillUrlTokens(const QString& aTemplate, const QStringList& aValues);

class TGWPlugInItem {
public:
    int PluginIndex = 0;
    QString PluginIcon;
    QString PluginCaption; // also the key by which counts are matched
    int PluginReqDir = 0; // 0: the page URL is resolved by the messaging server
    QString PluginUrl;
    QString PluginMethod;
    QString PluginParamStr;
    bool PluginIsEmail = false;
    QString PluginNotiMsg;
    int BadgeCount = 0; // negative hides the item
    bool CountUpdated = false; // the last count update raised it to a positive value

    bool IsVisible() const { return BadgeCount >= 0; }
    bool IsBadgeVisible() const { return BadgeCount > 0; }
    void UpdateCountUpdated(int aNewCnt) { CountUpdated = aNewCnt > 0 && BadgeCount < aNewCnt; }
};

class TGWPlugInItemList {
public:
    int Count() const { return int(FItems.size()); }
    void Add(std::unique_ptr<TGWPlugInItem> aItem) { FItems.push_back(std::move(aItem)); }
    void Clear() { FItems.clear(); }

    // Null outside 0 .. Count()-1.
    TGWPlugInItem* GetItemObjects(int aIndex) const;
    // The first item of that index, or whose caption is exactly that text; null if none.
    TGWPlugInItem* FindObjByMenuIndex(int aMenuIndex) const;
    TGWPlugInItem* FindObjByMenuName(const QString& aMenuName) const;
    // The sum of the badge counts that are not negative.
    int GetTotalBadgeCount() const;
    void ClearCountUpdated();

    // One count entry {"menuName", "count", "linkUrl"}: true when its item
    // changed. An entry that is not well formed is logged and changes nothing.
    bool UpdateCountInfo(const nlohmann::ordered_json& aMenuJson);
    // Every entry of the array in order; a malformed entry is logged and ends
    // the run. True when any entry changed its item.
    bool UpdateCountInfoList(const nlohmann::ordered_json& aMenuJarr);

private:
    // Raises on a malformed entry.
    bool ApplyCount(const nlohmann::ordered_json& aMenuJson);

    std::vector<std::unique_ptr<TGWPlugInItem>> FItems;
};
