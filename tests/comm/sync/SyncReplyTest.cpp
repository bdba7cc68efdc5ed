// A private sync reply is read in two parts: the members the next request
// needs on the fetch thread, its "msglist" as text for the store thread. Both
// parts together must say what a full parse of the reply says.
#include "comm/sync/SyncReply.h"

#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;

TEST(SyncReplyTest, SplitReplyReadsAsTheWholeReplyParsed)
{
    const char* const replies[] = {
        R"({"result":0,"seq":12,"moremsg":true,"msglist":[{"id":"A1","body":"]}\"[{"},{"id":"A2"}]})",
        R"( { "msglist" : [ { "id" : "A1" } ] , "result" : 0 , "seq" : 3 } )",
        R"({"result":0,"seq":12})",
        R"({"result":0,"msglist":[],"seq":-1,"moremsg":false})",
        R"({"result":0,"msglist":null})",
        R"({"result":0,"msglist":"text","seq":2})",
        R"({"result":0,"msglist":{"id":"A1"}})",
        R"({"result":0,"msglist":[1,[2,[3]],{"a":{"b":"}"}}],"seq":7})",
        R"({"msglist":[{"id":"first"}],"result":0,"msglist":[{"id":"second"}]})", // the last one counts
        R"({"result":0,"msg\u006cist":[{"id":"A1"}]})", // the key spelt with an escape
        R"({"result":0,"note":"\"msglist\":[]","msglist":[{"id":"A1"}]})",
        R"({})",
    };
    for (const char* text : replies) {
        SCOPED_TRACE(text);
        Json whole = Json::parse(text);
        std::string list;
        const Json reply = syncreply::SplitOffMsgList(QByteArray(text), list);
        if (const auto it = whole.find("msglist"); it != whole.end()) {
            EXPECT_EQ(Json::parse(list), *it);
            whole.erase(it);
        } else {
            EXPECT_TRUE(list.empty());
        }
        EXPECT_EQ(reply, whole);
    }
}

TEST(SyncReplyTest, TextThatIsNoJsonObjectGivesNoReplyAndNoList)
{
    const char* const texts[] = { "", "<html>", "[1]", "12", R"({"result":0,"msglist":[{"id":"A1"})",
        R"({"result":0,"msglist":[{"id":"A1"}]} trailing)", R"({"result":0,)", R"({"result":0 "seq":1})",
        R"({"result":0,"msglist":[{"id":"A1}]})", R"({"msglist":[],"result":})" };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        std::string list = "left from before";
        EXPECT_TRUE(syncreply::SplitOffMsgList(QByteArray(text), list).is_null());
        EXPECT_TRUE(list.empty());
    }
}

} // namespace
