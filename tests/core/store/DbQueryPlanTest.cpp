// The statements the store runs at every start and for every room must find
// their rows through an index: a full pass over the message tables costs
// seconds and hundreds of MiB once a history holds a million messages.
// Every statement the listed operations run is captured on the connection
// and planned with EXPLAIN QUERY PLAN; a new operation belongs in the table.
#include "TablesTestSupport.h"

#include <functional>
#include <set>
#include <span>

using namespace storetest;

namespace {

const QString kLeeRoom = kLee;

// The tables that grow with the history.
const char* const kLargeTables[]
    = { "talkmsg", "talkmsgsub", "talkmsgcontent", "talkroomreadinfo", "filemeta" };

// A plan step that reads a whole large table (an index scanned from end to end too).
bool ReadsWholeTable(const std::string& aDetail)
{
    for (const char* table : kLargeTables) {
        const std::string scan = std::string("SCAN ") + table;
        if (aDetail.rfind(scan, 0) != 0 || (aDetail.size() > scan.size() && aDetail[scan.size()] != ' '))
            continue;
        // A full-text table looked up by rowid plans as its index 1.
        return aDetail.find("VIRTUAL TABLE INDEX 1:") == std::string::npos;
    }
    return false;
}

class DbQueryPlanTest : public TablesTest {
protected:
    // The text of every statement run on the store's connection while this lives.
    std::set<std::string> statements_;

    void Capture()
    {
        sqlite3_trace_v2(
            store().SQLConn(), SQLITE_TRACE_STMT,
            [](unsigned, void* aSeen, void* aStmt, void* aSql) {
                const std::string sql(static_cast<const char*>(aSql));
                // Statements of triggers come as comments; their parent is planned.
                if (sql.rfind("--", 0) != 0)
                    static_cast<std::set<std::string>*>(aSeen)->insert(
                        sqlite3_sql(static_cast<sqlite3_stmt*>(aStmt)));
                return 0;
            },
            &statements_);
    }

    std::vector<std::string> Plan(const std::string& aSql)
    {
        std::vector<std::string> details;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(store().SQLConn(), ("EXPLAIN QUERY PLAN " + aSql).c_str(), -1, &stmt, nullptr)
            != SQLITE_OK) {
            ADD_FAILURE() << aSql << ": " << sqlite3_errmsg(store().SQLConn());
            return details;
        }
        while (sqlite3_step(stmt) == SQLITE_ROW)
            details.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3)));
        sqlite3_finalize(stmt);
        return details;
    }

    using TOperation = std::pair<const char*, std::function<void()>>;
    using TPlanCheck
        = std::function<void(const char* aName, const std::string& aSql, const std::string& aDetail)>;

    // Runs each operation alone and hands every step of the plan of every
    // statement it ran to aCheck; an operation must run at least one.
    void CheckPlans(std::span<const TOperation> aOperations, const TPlanCheck& aCheck)
    {
        for (const auto& [name, operation] : aOperations) {
            statements_.clear();
            operation();
            EXPECT_FALSE(statements_.empty()) << name << " ran no statement";
            for (const std::string& sql : statements_) {
                for (const std::string& detail : Plan(sql))
                    aCheck(name, sql, detail);
            }
        }
    }
};

TEST_F(DbQueryPlanTest, NoStatementRunAtStartOrPerRoomReadsAWholeMessageTable)
{
    store().insertTalkMsg(kLeeRoom, ChatMsg("ID0456a", kLee, kMe, "2024-05-06 01:00:00.000"), msSendOK);
    store().insertTalkMsg(kLeeRoom, ChatMsg("ID0123a", kMe, kLee, "2024-05-06 01:01:00.000"), msTrySend);
    store().updateRoomInfo(kLeeRoom, kLee, QStringLiteral("이영희"), kLee, QString(), kNow, false);
    Capture();

    const TMsgPos place { At("2024-05-06 01:00:00.000"), 1 };
    TKeyedMsgList list;
    bool more = false;
    std::vector<TChatRoomInfo> rooms;
    const TOperation operations[] = {
        // the session's start
        { "failUnsentMsgs", [&] { store().failUnsentMsgs(); } },
        { "getChatRooms", [&] { store().getChatRooms(rooms); } },
        { "getUnsentInvitations", [&] { store().getUnsentInvitations(list); } },
        { "getSentInvitationsAfter",
            [&] { store().getSentInvitationsAfter(kLeeRoom, QStringLiteral("ID0123a"), list); } },
        // each room of the list
        { "getChatRoomLastMsg", [&] { store().getChatRoomLastMsg(kLeeRoom); } },
        { "getUnreadMsgDate", [&] { store().getUnreadMsgDate(kLeeRoom); } },
        { "getOtherMsgReadDate", [&] { store().getOtherMsgReadDate(kLeeRoom, kLee); } },
        { "getOtherMsgReadDates", [&] { store().getOtherMsgReadDates(kLeeRoom); } },
        { "getUnreadMsgCnt", [&] { store().getUnreadMsgCnt(kLeeRoom, kTalkId); } },
        { "getRecentMsgDate", [&] { store().getRecentMsgDate(kLeeRoom); } },
        { "ckeckEmptyRoom", [&] { store().ckeckEmptyRoom(kLeeRoom); } },
        // an open room: its pages, new and sent messages, read dates
        { "getMsgListLimit", [&] { store().getMsgListLimit(kLeeRoom, 20, list, more); } },
        { "getOldMsgListLimit", [&] { store().getOldMsgListLimit(kLeeRoom, place, 20, list, more); } },
        { "getMsgList", [&] { store().getMsgList(kLeeRoom, place, list, kMe, QStringLiteral("ST")); } },
        { "getMsgByMsgId", [&] { store().getMsgByMsgId(QStringLiteral("ID0456a")); } },
        { "getMsgInTheRoom", [&] { store().getMsgInTheRoom(kLeeRoom, QStringLiteral("ID0456a")); } },
        { "insertTalkMsg",
            [&] {
                store().insertTalkMsg(
                    kLeeRoom, ChatMsg("ID0456b", kLee, kMe, "2024-05-06 01:02:00.000"), msSendOK);
            } },
        { "confirmSentMsg", [&] { store().confirmSentMsg(QStringLiteral("ID0123a")); } },
        { "failUnsentMsg", [&] { store().failUnsentMsg(QStringLiteral("ID0123a")); } },
        { "updateMsgReadDate", [&] { store().updateMsgReadDate(kLeeRoom, kLee, kNow); } },
        { "setLastReadMsgDate", [&] { store().setLastReadMsgDate(kLeeRoom, kNow); } },
        { "updateRoomInfo",
            [&] {
                store().updateRoomInfo(kLeeRoom, kLee, QStringLiteral("이영희"), kLee, QString(), kNow, true);
            } },
        { "GetSavedFileName", [&] { store().GetSavedFileName(QStringLiteral("ID0456a")); } },
    };
    CheckPlans(operations, [](const char* aName, const std::string& aSql, const std::string& aDetail) {
        EXPECT_FALSE(ReadsWholeTable(aDetail)) << aName << ": " << aSql << "\n  plan: " << aDetail;
    });
}

// The room list reads these once per room at start: besides finding its rows
// through an index, none may sort a room's messages (with many messages of
// one date the sort reads every one of them).
TEST_F(DbQueryPlanTest, NoStatementRunPerRoomAtStartSortsTheRoomsMessages)
{
    store().insertTalkMsg(kLeeRoom, ChatMsg("ID0456a", kLee, kMe, "2024-05-06 01:00:00.000"), msSendOK);
    store().updateRoomInfo(kLeeRoom, kLee, QStringLiteral("이영희"), kLee, QString(), kNow, false);
    Capture();

    const TOperation operations[] = {
        { "getChatRoomLastMsg", [&] { store().getChatRoomLastMsg(kLeeRoom); } },
        { "getRecentMsgDate", [&] { store().getRecentMsgDate(kLeeRoom); } },
        { "getUnreadMsgCnt", [&] { store().getUnreadMsgCnt(kLeeRoom, kTalkId); } },
        { "ckeckEmptyRoom", [&] { store().ckeckEmptyRoom(kLeeRoom); } },
    };
    CheckPlans(operations, [](const char* aName, const std::string& aSql, const std::string& aDetail) {
        EXPECT_EQ(aDetail.find("TEMP B-TREE"), std::string::npos)
            << aName << ": " << aSql << "\n  plan: " << aDetail;
    });
}

} // namespace
