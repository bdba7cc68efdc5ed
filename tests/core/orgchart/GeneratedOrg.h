#pragma once
// A large organisation made up for the chart tests and benchmarks: departments
// nested four levels deep, users spread over every level, about two in three
// of them with a messenger account and some of those online. Alongside the
// chart document it keeps what it was made from, so a count taken from the
// chart can be checked against the plain facts.
//
// OnlineCounts counts the way the chart tab does, from nothing but what it
// reads: the chart the manager holds and the presence in the buddy directory.
#include "core/buddy/BuddyMgr.h"

#include <QString>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace orgcharttest {

struct TOrgUser {
    std::string UserId;
    std::string TalkId; // empty: no messenger account
    std::string Pos;
    int Department; // index into TGeneratedOrg::Departments
    bool Online;
};

struct TOrgDepartment {
    std::string Code;
    int Parent; // -1: a top department
};

struct TGeneratedOrg {
    nlohmann::ordered_json Chart;
    std::vector<TOrgDepartment> Departments;
    std::vector<TOrgUser> Users;
};

// Online and total users below a department, by its node code.
using TDepartmentCounts = std::map<std::string, std::pair<int, int>>;

// aUsers users in 1 + 4 + 16 + 64 departments. aMe, when not empty, is one of
// them (the signed-in user, whom the chart tab neither shows nor counts).
inline TGeneratedOrg MakeOrg(int aUsers, int aVersion, const std::string& aDomain, const std::string& aMe)
{
    constexpr int kFanOut = 4;
    constexpr int kLevels = 4;
    TGeneratedOrg org;
    std::vector<std::vector<int>> children;
    std::vector<int> level;
    org.Departments.push_back({ {}, -1 });
    children.emplace_back();
    level.push_back(0);
    for (size_t d = 0; d < org.Departments.size(); ++d) {
        if (level[d] + 1 == kLevels)
            continue;
        for (int c = 0; c < kFanOut; ++c) {
            children[d].push_back(int(org.Departments.size()));
            org.Departments.push_back({ {}, int(d) });
            children.emplace_back();
            level.push_back(level[d] + 1);
        }
    }
    const int departments = int(org.Departments.size());
    std::vector<std::vector<int>> members(size_t(departments), std::vector<int> {});
    for (int i = 0; i < aUsers; ++i) {
        TOrgUser user;
        user.UserId = i == 0 && !aMe.empty() ? aMe : "u" + std::to_string(i) + "@" + aDomain;
        if (i % 3 != 2)
            user.TalkId = "T" + std::to_string(10000 + i);
        user.Pos = i % 7 == 0 ? "과장" : "대리";
        user.Department = int((long long)i * 7919 % departments);
        user.Online = !user.TalkId.empty() && i % 5 < 2;
        members[size_t(user.Department)].push_back(i);
        org.Users.push_back(std::move(user));
    }

    // Each department, then its users, then its sub-departments: every node after its parent.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    const auto nextCode = [&list] {
        char code[16];
        std::snprintf(code, sizeof code, "%.6d", int(list.size()) + 1);
        return std::string(code);
    };
    const auto walk = [&](const auto& aSelf, int aDepartment) -> void {
        TOrgDepartment& department = org.Departments[size_t(aDepartment)];
        department.Code = nextCode();
        nlohmann::ordered_json node = { { "nt", 0 }, { "nc", department.Code },
            { "nn", "부서" + std::to_string(aDepartment) }, { "orgid", "D" + std::to_string(aDepartment) } };
        if (department.Parent >= 0)
            node["pnc"] = org.Departments[size_t(department.Parent)].Code;
        list.push_back(std::move(node));
        for (int i : members[size_t(aDepartment)]) {
            const TOrgUser& user = org.Users[size_t(i)];
            list.push_back({ { "nt", 1 }, { "nc", nextCode() }, { "pnc", department.Code },
                { "nn", "사용자" + std::to_string(i) }, { "userid", user.UserId }, { "talkid", user.TalkId },
                { "pos", user.Pos }, { "tel", "02-555-" + std::to_string(1000 + i % 9000) } });
        }
        for (int child : children[size_t(aDepartment)])
            aSelf(aSelf, child);
    };
    walk(walk, 0);
    org.Chart = { { "ocver", aVersion }, { "ocdomain", aDomain }, { "oclist", std::move(list) } };
    return org;
}

// The counts from the facts the organisation was made of.
inline TDepartmentCounts CountsOf(const TGeneratedOrg& aOrg, const std::string& aMe)
{
    TDepartmentCounts counts;
    for (const TOrgDepartment& department : aOrg.Departments)
        counts[department.Code] = { 0, 0 };
    for (const TOrgUser& user : aOrg.Users) {
        if (user.UserId == aMe)
            continue;
        for (int d = user.Department; d >= 0; d = aOrg.Departments[size_t(d)].Parent) {
            auto& [online, total] = counts[aOrg.Departments[size_t(d)].Code];
            online += user.Online ? 1 : 0;
            ++total;
        }
    }
    return counts;
}

// The counts as the chart tab makes them: a user is online when the contact
// its talk id (or, without one, its user id) names is online; users without a
// contact count as offline; a department adds up its users and sub-departments.
inline TDepartmentCounts OnlineCounts(const nlohmann::ordered_json& aChart, const TBuddyMgr& aBuddies)
{
    const QString me = aBuddies.Buddy()->UserId();
    struct TNode {
        std::string Code;
        int Parent;
        int Online = 0;
        int Total = 0;
    };
    std::vector<TNode> departments;
    std::map<std::string, int> byCode;
    for (const nlohmann::ordered_json& node : aChart.value("oclist", nlohmann::ordered_json::array())) {
        const int type = node.value("nt", 2);
        if (type >= 2)
            continue;
        const auto parent = byCode.find(node.value("pnc", std::string()));
        const int parentIndex = parent == byCode.end() ? -1 : parent->second;
        if (type == 0) {
            byCode.emplace(node.value("nc", std::string()), int(departments.size()));
            departments.push_back({ node.value("nc", std::string()), parentIndex });
            continue;
        }
        const QString userId = QString::fromStdString(node.value("userid", std::string()));
        const QString talkId = QString::fromStdString(node.value("talkid", std::string()));
        if (userId == me || parentIndex < 0)
            continue;
        const TBuddy* buddy
            = talkId.isEmpty() ? aBuddies.getBuddyByUserId(userId) : aBuddies.getBuddy(talkId);
        departments[size_t(parentIndex)].Online += buddy && buddy->DeviceState() == dsOnline ? 1 : 0;
        ++departments[size_t(parentIndex)].Total;
    }
    // Children come after their parents: adding up from the last gives every subtree.
    TDepartmentCounts counts;
    for (auto it = departments.rbegin(); it != departments.rend(); ++it) {
        counts[it->Code] = { it->Online, it->Total };
        if (it->Parent >= 0) {
            departments[size_t(it->Parent)].Online += it->Online;
            departments[size_t(it->Parent)].Total += it->Total;
        }
    }
    return counts;
}

// Makes the contacts of the organisation's account holders, with their presence.
inline void AddContacts(const TGeneratedOrg& aOrg, TBuddyMgr& aBuddies, const std::string& aMe)
{
    aBuddies.beginUpdate();
    for (const TOrgUser& user : aOrg.Users) {
        if (user.TalkId.empty() || user.UserId == aMe)
            continue;
        const nlohmann::ordered_json profile
            = { { "pver", 1 }, { "pname", user.UserId }, { "userid", user.UserId } };
        aBuddies.parseProfile(QString::fromStdString(user.TalkId), fstFriend, &profile,
            user.Online ? dsOnline : dsOffline, usOnLine);
    }
    aBuddies.endUpdate();
}

} // namespace orgcharttest
