/*
 * Feeds the profile parser status texts of "talkId=number" entries and JSON arrays of profiles,
 * then checks its two lists, which are keyed by talk id. A repeated id ends up last in its list
 * with its latest value. Calls on one parser add to what earlier calls left there.
 */
#include "comm/sync/SyncProfileParser.h"

#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;

struct State {
    QString talkId;
    TDeviceState device;
    TUserStateType user;
    bool operator==(const State&) const = default;
};

std::vector<State> States(const TSyncProfileParser& aParser)
{
    std::vector<State> states;
    for (const auto& [key, state] : aParser.StatusList()) {
        // The list key must repeat the talk id inside the entry, so a mismatch fails in whichever
        // test calls this.
        EXPECT_EQ(key, state.getTalkId());
        states.push_back({ state.getTalkId(), state.getDeviceState(), state.getUserState() });
    }
    return states;
}

TEST(SyncProfileParserTest, StateTextKeepsTheLatestEntryPerTalkIdAtTheEnd)
{
    TSyncProfileParser parser("T100#kim@b.com", "ST1");
    // Id 12 comes twice: its later entry 0 replaces 3 and moves behind 34, while "bad" has no "="
    // and adds nothing.
    parser.addSyncProfile(nullptr, "12=3;34=12;bad;12=0");
    EXPECT_EQ(
        States(parser), (std::vector<State> { { "34", dsOffline, usIdle }, { "12", dsOffline, usOnLine } }));

    parser.addSyncProfile(nullptr, "1234=5;56=x;78=14; ");
    const TUserState* busy = parser.StatusList().Find("1234");
    ASSERT_NE(busy, nullptr);
    EXPECT_EQ(busy->getDeviceState(), dsOnline);
    EXPECT_EQ(busy->getUserState(), usBusy);
    EXPECT_EQ(parser.StatusList().Find("56")->getUserState(), usOnLine); // not a number: 0
    EXPECT_EQ(int(parser.StatusList().Find("78")->getUserState()), 7); // beyond usIdle, passed on
    // 34 and 12 stay from the first call, 1234, 56 and 78 join them, and the blank tail adds none.
    EXPECT_EQ(parser.StatusList().Count(), 5);
}

TEST(SyncProfileParserTest, ProfilesAreKeptOncePerTalkIdTheLaterWinning)
{
    TSyncProfileParser parser("T100#kim@b.com", "ST1");
    // T2 moves behind T3 when its second object arrives; the plain string and the object without
    // "ftalkid" leave no entry.
    parser.addSyncProfile(
        Json::array({ { { "ftalkid", "T2" }, { "name", "old" } }, { { "ftalkid", "T3" }, { "name", "c" } },
            "not an object", { { "name", "nobody" } }, { { "ftalkid", "T2" }, { "name", "new" } } }),
        QString());
    std::vector<std::pair<QString, std::string>> profiles;
    for (const auto& [key, profile] : parser.ProfileList())
        profiles.emplace_back(key, profile["name"]);
    EXPECT_EQ(profiles, (std::vector<std::pair<QString, std::string>> { { "T3", "c" }, { "T2", "new" } }));
    EXPECT_EQ(parser.StatusList().Count(), 0);
    EXPECT_EQ(parser.getTalkUserId(), "T100#kim@b.com");
    EXPECT_EQ(parser.getSTID(), "ST1");
}

} // namespace
