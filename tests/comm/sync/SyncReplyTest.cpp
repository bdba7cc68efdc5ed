// A message sync reply is read in two parts: the members the next request
// needs on the fetch thread, its "msglist" message by message where it is
// stored. Both parts together must say what a full parse of the reply says,
// whether the reply is held in memory or spilled to its file.
#include "comm/sync/SyncReply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

constexpr qint64 kRestBound = 1 << 20;

// Reads aText as a page held in memory or, with aSpilled, in its file.
Json ReadPage(const std::string& aText, syncreply::TSyncPage& aPage, bool aSpilled)
{
    auto text = std::make_unique<TSpillBuffer>(aSpilled ? 0 : qint64(aText.size()), QString());
    EXPECT_EQ(text->write(aText.data(), qint64(aText.size())), qint64(aText.size()));
    EXPECT_EQ(text->Spilled(), aSpilled && !aText.empty());
    text->seek(0);
    return syncreply::ReadSyncPage(std::move(text), aPage, kRestBound);
}

TEST(SyncReplyTest, SplitReplyReadsAsTheWholeReplyParsed)
{
    // Long enough to cross the pieces a spilled page is read in.
    const std::string large = R"({"result":0,"seq":2,"msglist":[{"id":"L1","body":")"
        + std::string(3 << 20, 'a') + R"(\"]}[{\\"},{"id":"L2"}]})";
    const std::vector<std::string> replies = {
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
        large,
    };
    for (const bool spilled : { false, true }) {
        for (const std::string& text : replies) {
            SCOPED_TRACE(text.substr(0, 100) + (spilled ? " (spilled)" : ""));
            Json whole = Json::parse(text);
            syncreply::TSyncPage page;
            const Json reply = ReadPage(text, page, spilled);
            if (const auto it = whole.find("msglist"); it != whole.end()) {
                EXPECT_EQ(
                    Json::parse(syncreply::PageText(page, page.ListFrom, page.ListTo).toStdString()), *it);
                EXPECT_EQ(page.ListForm,
                    syncreply::IsObjectArray(*it) ? syncreply::TSyncPage::lfObjects
                                                  : syncreply::TSyncPage::lfOther);
                if (it->is_array()) {
                    Json items = Json::array();
                    EXPECT_TRUE(syncreply::ForEachMessage(page, [&](qint64 aFrom, qint64 aTo) {
                        items.push_back(Json::parse(syncreply::PageText(page, aFrom, aTo).toStdString()));
                        return true;
                    }));
                    EXPECT_EQ(items, *it);
                    EXPECT_EQ(page.MessageCount, qint64(it->size()));
                }
                whole.erase(it);
            } else {
                EXPECT_EQ(page.ListForm, syncreply::TSyncPage::lfNone);
            }
            EXPECT_EQ(reply, whole);
        }
    }
}

TEST(SyncReplyTest, TextThatIsNoJsonObjectGivesNoReply)
{
    const std::vector<std::string> texts = { "", "<html>", "[1]", "12",
        R"({"result":0,"msglist":[{"id":"A1"})", R"({"result":0,"msglist":[{"id":"A1"}]} trailing)",
        R"({"result":0,)", R"({"result":0 "seq":1})", R"({"result":0,"msglist":[{"id":"A1}]})",
        R"({"msglist":[],"result":})",
        // members beside the list larger than the bound
        R"({"result":0,"note":")" + std::string(kRestBound, 'n') + R"(","msglist":[]})" };
    for (const bool spilled : { false, true }) {
        for (const std::string& text : texts) {
            SCOPED_TRACE(text.substr(0, 100) + (spilled ? " (spilled)" : ""));
            syncreply::TSyncPage page;
            EXPECT_TRUE(ReadPage(text, page, spilled).is_null());
        }
    }
}

} // namespace
