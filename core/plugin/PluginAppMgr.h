#pragma once
// The plug-in applications of the domain policy ("pluginapps") that concern
// this client, one per application code in the policy's order, so the
// interface can ask whether e.g. the video meeting is available. Main thread.
#include "core/plugin/PluginAppBase.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

class TPluginAppMgr {
public:
    // Rebuilds the list from a "pluginapps" array. Entries for another
    // platform (bit 2 of "platform" clear) or with a code from patMax on are
    // left out; of two entries with one code the first stays. An element that
    // is not an object, or lacks a numeric "appcode", "platform" or a
    // "caption", raises EQuenzaError; the entries before it stay listed.
    void parseDomainPolicyPluginApps(const nlohmann::ordered_json& aJsonArray);
    // The listed entry of the code, or null; the manager keeps it.
    const TPluginAppInfo* getPluginAppInfo(TPluginAppType aAppCode) const;
    bool PlugInEnableCheck(TPluginAppType aAppCode) const { return getPluginAppInfo(aAppCode) != nullptr; }
    // Lists the entry unless one of its code is listed already.
    void addPluginApp(std::unique_ptr<TPluginAppInfo> aPluginApp);
    void clear() { FPluginAppInfoList.clear(); }

private:
    std::vector<std::unique_ptr<TPluginAppInfo>> FPluginAppInfoList;
};

// The process-wide plug-in list; every call creates the manager when missing.
class TPlugInAppIntf {
public:
    TPlugInAppIntf() = delete;
    static void Init();
    static void Deinit();
    static void ParseDomainPolicy(const nlohmann::ordered_json& aJsonArray);
    static const TPluginAppInfo* getPluginAppInfo(TPluginAppType aAppCode);
    static bool PlugInEnableCheck(TPluginAppType aAppCode);

private:
    static TPluginAppMgr& Mgr();
};
