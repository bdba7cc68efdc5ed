/*
 * Fixes the exact JSON text the client writes and the rules by which it reads replies and looks up
 * members. Values go from the DOM through jsonToBytes or JsonToRawByteString into compact ASCII,
 * with "/" and non-ASCII characters escaped. The table of strings covers one kind of character per
 * case, and the later tests cover whole documents, a round trip through the library's own parser
 * and the small helpers. Comparisons are made on text, so member order and the case of hex digits
 * matter.
 */
#include "foundation/client/ClientLib.h"
#include "tests/foundation/client/QtPrinters.h"

#include <gtest/gtest.h>

using Json = nlohmann::ordered_json;

namespace {

struct StringCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits or
    // underscores.
    const char* name;
    std::string value; // UTF-8 as it sits in the DOM
    const char* text; // serialised form, quotes included
};

class SerialisedString : public testing::TestWithParam<StringCase> { };

TEST_P(SerialisedString, WritesTheExpectedEscapes)
{
    const StringCase& c = GetParam();
    EXPECT_EQ(jsonToBytes(Json(c.value)).toStdString(), c.text);
}

// Characters beyond U+FFFF are written as two escapes. For U+1F600, 0xF600 remains after
// subtracting 0x10000; its upper ten bits give D83D and its lower ten DE00. Broken UTF-8 does not
// raise but becomes U+FFFD, once for each bad byte in these cases. The control string is given its
// length of 3 because it begins with a null byte.
INSTANTIATE_TEST_SUITE_P(Escapes, SerialisedString,
    testing::Values(StringCase { "plain", "abc XYZ 09~", "\"abc XYZ 09~\"" },
        StringCase { "quoteBackslashSlash", "a\"b\\c/d", R"("a\"b\\c\/d")" },
        StringCase { "namedControls", "\b\t\n\f\r", R"("\b\t\n\f\r")" },
        StringCase { "otherControls", std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001F")" },
        StringCase { "delIsPlain", "\x7f", "\"\x7f\"" },
        StringCase { "latin1UpperHex", "\xc3\xa9\xc3\xbf", R"("\u00E9\u00FF")" },
        StringCase { "hangul", "\xed\x95\x9c\xea\xb8\x80", R"("\uD55C\uAE00")" },
        StringCase { "nonBmpSurrogatePair", "\xf0\x9f\x98\x80", R"("\uD83D\uDE00")" },
        StringCase { "lastCodePoint", "\xf4\x8f\xbf\xbf", R"("\uDBFF\uDFFF")" },
        StringCase { "invalidUtf8Replaced",
            "a\xff"
            "b\xc3",
            R"("a\uFFFDb\uFFFD")" },
        StringCase { "overlongReplaced", "\xc0\xaf", R"("\uFFFD\uFFFD")" },
        StringCase { "empty", "", R"("")" }),
    [](const testing::TestParamInfo<StringCase>& param) { return param.param.name; });

TEST(JsonSerialiser, KeepsInsertionOrderAndIsCompact)
{
    Json msg;
    msg["mcmd"] = "imsg";
    msg["id"] = "ID1234";
    msg["to"] = "1#a@b.c;2#d@e.f";
    msg["rcnt"] = 2;
    msg["attachsz"] = -17;
    // The largest unsigned 64-bit value; passing through a signed integer or a double would change
    // it.
    msg["big"] = std::uint64_t(18446744073709551615ull);
    msg["ok"] = true;
    msg["no"] = false;
    msg["none"] = nullptr;
    msg["list"] = Json::array({ 1, "x", Json::object(), Json::array() });
    msg["body"] = { { "z", 1 }, { "a", "http://h/p" } };
    EXPECT_EQ(jsonToBytes(msg).toStdString(),
        R"({"mcmd":"imsg","id":"ID1234","to":"1#a@b.c;2#d@e.f","rcnt":2,"attachsz":-17,)"
        R"("big":18446744073709551615,"ok":true,"no":false,"none":null,"list":[1,"x",{},[]],)"
        R"("body":{"z":1,"a":"http:\/\/h\/p"}})");
}

TEST(JsonSerialiser, EscapesNamesLikeValues)
{
    Json obj;
    obj["a/b\xed\x95\x9c"] = 1;
    EXPECT_EQ(jsonToBytes(obj).toStdString(), R"({"a\/b\uD55C":1})");
}

TEST(JsonSerialiser, TextFromQStringRoundTripsThroughAnyParser)
{
    const QString text = QStringLiteral("안녕 \"세계\" / tab\t😀 \x01 é");
    Json msg;
    msg["body"] = text.toStdString();
    msg["n"] = 1.5;
    const QString serialised = JsonToRawByteString(msg);
    for (const QChar c : serialised)
        ASSERT_TRUE(c.unicode() >= 32 && c.unicode() <= 127) << serialised.toStdString();
    const Json back = Json::parse(serialised.toStdString());
    EXPECT_EQ(back, msg);
    EXPECT_EQ(QString::fromStdString(back["body"].get<std::string>()), text);
}

TEST(JsonSerialiser, NoValueGivesEmptyText)
{
    // Only a null at the top gives an empty text; as a member it is written as null, and empty
    // containers keep their brackets.
    EXPECT_TRUE(JsonToRawByteString(Json()).isEmpty());
    EXPECT_EQ(JsonToRawByteString(Json::array()), "[]");
    EXPECT_EQ(JsonToRawByteString(Json::object()), "{}");
}

TEST(JsonResult, ReadsOnlyNumericResults)
{
    // "result" must be a number that fits an int, so "0" in quotes and 99999999999 both count as
    // absent. An "errmsg" that is missing or not a string is replaced by a text built from the
    // code.
    struct Case {
        const char* reply;
        bool exists;
        int code;
        const char* message;
    } cases[] = {
        { R"({"result":0})", true, 0, "오류코드 : 0" },
        { R"({"result":97,"errmsg":"세션 만료"})", true, 97, "세션 만료" },
        { R"({"result":2,"errmsg":5})", true, 2, "오류코드 : 2" },
        { R"({"result":"0"})", false, -1, "untouched" },
        { R"({"result":null})", false, -1, "untouched" },
        { R"({"result":99999999999})", false, -1, "untouched" },
        { R"({"errmsg":"x"})", false, -1, "untouched" },
        { R"([1,2])", false, -1, "untouched" },
        { R"(null)", false, -1, "untouched" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        // 42 is expected in no case, so it shows that the code is set to -1 on failure, while the
        // message is left alone.
        int code = 42;
        QString message = "untouched";
        EXPECT_EQ(JsonResultExists(Json::parse(c.reply), code, message), c.exists);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(message, QString::fromUtf8(c.message));
    }
}

TEST(JsonHelpers, FieldExistCheckSplitsACommaText)
{
    const Json obj = Json::parse(R"({"a":1,"b c":2,"d":3})");
    // Blank names are skipped, so a blank list asks for nothing and is met.
    EXPECT_TRUE(fieldExistCheck(obj, "  "));
    EXPECT_TRUE(fieldExistCheck(obj, "a,d"));
    EXPECT_TRUE(fieldExistCheck(obj, " a , ,d "));
    EXPECT_TRUE(fieldExistCheck(obj, R"(a,"b c")"));
    // A name with a space needs quotes; unquoted, "b c" is not matched as one member.
    EXPECT_FALSE(fieldExistCheck(obj, "a,b c"));
    EXPECT_FALSE(fieldExistCheck(obj, "a,e"));
}

TEST(JsonHelpers, FreePairRemovesOnlyThatMember)
{
    Json obj = Json::parse(R"({"a":1,"b":2})");
    FreePair(obj, "a");
    // Removing a member that is not there must neither raise nor change the object.
    FreePair(obj, "missing");
    EXPECT_EQ(obj.dump(), R"({"b":2})");
}

} // namespace
