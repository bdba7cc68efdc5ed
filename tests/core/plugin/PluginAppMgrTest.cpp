/*
 * Checks how the plugin list of a domain policy is read, by parsing small JSON arrays and asking
 * the manager what it kept. Entry() makes the smallest valid entry, which the tests extend or
 * damage, and Listed() turns the manager's state into code and caption pairs that compare in one
 * step. The last test goes through the static facade instead, whose state outlives a test and is
 * therefore cleared at both ends.
 */
#include "core/plugin/PluginAppMgr.h"

#include "foundation/base/QuenzaError.h"

#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;

Json Entry(int appCode, int platform, const char* caption = "화상회의")
{
    return { { "appcode", appCode }, { "caption", caption }, { "platform", platform } };
}

// The codes listed after parsing, with the caption of each.
std::vector<std::pair<int, std::string>> Listed(const TPluginAppMgr& mgr)
{
    std::vector<std::pair<int, std::string>> listed;
    // Only these four codes are asked for, so the result comes in code order, not in the order of
    // the array.
    for (const TPluginAppType code : { patNone, patVA, patInetPhone, patMax })
        if (const TPluginAppInfo* info = mgr.getPluginAppInfo(code))
            listed.emplace_back(code, info->Caption.toStdString());
    return listed;
}

TEST(PluginAppMgrTest, KeepsTheFirstEntryOfEachCodeForThisPlatform)
{
    struct Case {
        const char* what;
        Json apps;
        std::vector<std::pair<int, std::string>> listed;
    };
    // The platform is a set of bits and this client's is 2: 1 & 2 is 0 and the entry is skipped,
    // while 2 & 2 and 3 & 2 are both 2 and it is kept.
    const Case cases[] = {
        { "platform 1 is another client's", Json::array({ Entry(1, 1) }), {} },
        { "platform 2 and 3 carry this client's bit", Json::array({ Entry(1, 2), Entry(2, 3, "전화") }),
            { { 1, "화상회의" }, { 2, "전화" } } },
        { "the first of one code stays", Json::array({ Entry(1, 2, "first"), Entry(1, 2, "second") }),
            { { 1, "first" } } },
        { "a later entry of a skipped platform does not block",
            Json::array({ Entry(1, 1, "x"), Entry(1, 2, "y") }), { { 1, "y" } } },
        { "codes from 3 on are unknown", Json::array({ Entry(3, 2), Entry(7, 3) }), {} },
        { "an empty array empties the list", Json::array(), {} },
    };
    for (const Case& c : cases) {
        TPluginAppMgr mgr;
        // An earlier policy is parsed first. No case expects its code 0, so anything left over
        // from it fails the comparison.
        mgr.parseDomainPolicyPluginApps(Json::array({ Entry(0, 2, "before") }));
        mgr.parseDomainPolicyPluginApps(c.apps);
        EXPECT_EQ(Listed(mgr), c.listed) << c.what;
    }
}

TEST(PluginAppMgrTest, ReadsTheOptionalFieldsAndRaisesOnMalformedEntries)
{
    TPluginAppMgr mgr;
    Json full = Entry(1, 2);
    full["svcname"] = "va";
    full["method"] = "GET";
    full["url"] = "https://va.example.com/join";
    full["apikey"] = "k-1";
    mgr.parseDomainPolicyPluginApps(Json::array({ full, Entry(2, 2) }));
    const TPluginAppInfo* va = mgr.getPluginAppInfo(patVA);
    ASSERT_NE(va, nullptr);
    // Joined with a separator, so two fields swapped by the parser show up as well as a missing
    // one.
    EXPECT_EQ(va->SvcName + '|' + va->Method + '|' + va->Url + '|' + va->ApiKey,
        QStringLiteral("va|GET|https://va.example.com/join|k-1"));
    const TPluginAppInfo* phone = mgr.getPluginAppInfo(patInetPhone);
    ASSERT_NE(phone, nullptr);
    // Absent optional fields read as empty and do not raise, unlike the required ones below.
    EXPECT_TRUE(phone->SvcName.isEmpty() && phone->Url.isEmpty() && phone->ApiKey.isEmpty());

    Json noCaption = Entry(2, 2);
    noCaption.erase("caption");
    Json textCode = Entry(1, 2);
    textCode["appcode"] = "1";
    // Not an object, no caption, a code given as text, and no platform: each breaks one
    // requirement.
    for (const Json& bad :
        { Json("x"), noCaption, textCode, Json { { "appcode", 1 }, { "caption", "c" } } }) {
        // The bad entry stands between two good ones to show where the walk stops. The manager
        // still held code 2 from the parse above, so its absence afterwards also shows that the
        // old list was dropped before the walk began.
        EXPECT_THROW(
            mgr.parseDomainPolicyPluginApps(Json::array({ Entry(1, 2), bad, Entry(2, 2) })), EQuenzaError)
            << bad.dump();
        EXPECT_TRUE(mgr.PlugInEnableCheck(patVA)) << "entries before the bad one stay";
        EXPECT_FALSE(mgr.PlugInEnableCheck(patInetPhone)) << "the walk ends at the bad one";
    }
}

TEST(PluginAppMgrTest, TheFacadeStartsEmptyAndAnswersFromTheLastPolicy)
{
    // Clears what an earlier test in the same process may have parsed. The queries that follow
    // must answer null and false without any policy.
    TPlugInAppIntf::Deinit();
    EXPECT_EQ(TPlugInAppIntf::getPluginAppInfo(patVA), nullptr);
    EXPECT_FALSE(TPlugInAppIntf::PlugInEnableCheck(patVA));
    TPlugInAppIntf::ParseDomainPolicy(Json::array({ Entry(1, 2) }));
    EXPECT_TRUE(TPlugInAppIntf::PlugInEnableCheck(patVA));
    TPlugInAppIntf::Deinit();
    EXPECT_FALSE(TPlugInAppIntf::PlugInEnableCheck(patVA));
}

} // namespace
