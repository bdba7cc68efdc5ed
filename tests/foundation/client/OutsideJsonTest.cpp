// Reading JSON that came from outside: nesting is bounded before any tree is
// built, a too-deep list item is refused alone, and text the JSON library
// refuses is read leniently.
#include "foundation/client/ClientLib.h"

#include <gtest/gtest.h>

using Json = nlohmann::ordered_json;

namespace {

std::string Nested(char aOpen, char aClose, int aDepth, const std::string& aInner = {})
{
    return std::string(size_t(aDepth), aOpen) + aInner + std::string(size_t(aDepth), aClose);
}

// The innermost value is the number 1, so aDepth counts objects only: a depth of 2 gives
// {"a":{"a":1}}.
std::string DeepObject(int aDepth)
{
    std::string text;
    for (int i = 0; i < aDepth; ++i)
        text += R"({"a":)";
    return text + "1" + std::string(size_t(aDepth), '}');
}

// What the text reads as, in our serialised form; "<refused>" when discarded.
std::string Read(const std::string& aText)
{
    const Json json = ParseOutsideJson(aText.data(), aText.data() + aText.size(), "test");
    return json.is_discarded() ? "<refused>" : jsonToBytes(json).toStdString();
}

TEST(OutsideJsonTest, NestingBeyondTheLimitIsRefusedWholeOrAsOneListItem)
{
    const std::string deepList = Nested('[', ']', 100000);
    // Only the outermost list is kept, so the refused item is one level shallower than the input.
    // Brackets need no escaping, so the item's text stands in the string as it came.
    const std::string refusedDeepList = R"({"refusedjsonitem":")" + Nested('[', ']', 100000 - 1) + R"("})";
    struct Case {
        const char* name;
        std::string text;
        std::string read;
    };
    // A too-deep object with no list around it is refused whole, while inside a list just the item
    // is replaced by an object holding its source text. In the msglist case the item sits at level
    // 3 and its body adds 600 levels, 603 in all. The unclosed item has no end from which reading
    // could go on, so the whole text is refused.
    const std::vector<Case> cases = {
        { "objects at the limit", DeepObject(kMaxJsonDepth), DeepObject(kMaxJsonDepth) },
        { "objects one past the limit", DeepObject(kMaxJsonDepth + 1), "<refused>" },
        { "100,000 objects", DeepObject(100000), "<refused>" },
        { "lists at the limit", Nested('[', ']', kMaxJsonDepth, "1"), Nested('[', ']', kMaxJsonDepth, "1") },
        { "100,000 lists: the outer list keeps its item refused", deepList, "[" + refusedDeepList + "]" },
        { "one message of a list, its neighbours kept",
            R"({"seq":3,"msglist":[{"id":"1"},{"id":"2","body":)" + DeepObject(600) + R"(},{"id":"3"}]})",
            R"({"seq":3,"msglist":[{"id":"1"},{"refusedjsonitem":"{\"id\":\"2\",\"body\":)" +
                [] {
                    // The refused item's text becomes a JSON string, so each quote in it is
                    // expected with a backslash before it.
                    std::string escaped;
                    for (const char c : DeepObject(600))
                        escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
                    return escaped;
                }()
                + R"(}"},{"id":"3"}]})" },
        { "an unclosed deep item", R"({"msglist":[{"id":"1"},)" + std::string(1000, '['), "<refused>" },
        { "brackets inside strings do not count", R"({"a":")" + std::string(1000, '[') + R"("})",
            R"({"a":")" + std::string(1000, '[') + R"("})" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Read(c.text), c.read);
    }
}

TEST(OutsideJsonTest, TextTheLibraryRefusesIsReadWithReplacementCharacters)
{
    struct Case {
        const char* name;
        std::string text;
        std::string read;
    };
    // The expected texts are in the serialised form, which writes characters beyond ASCII as
    // upper-case escapes. Each unreadable byte gives its own U+FFFD: the cut ED 95 gives two, the
    // encoded surrogate ED A0 80 three. In the row of two high surrogates the first is replaced
    // and the second still pairs with the low one after it. Control characters are kept and come
    // out escaped.
    const std::vector<Case> cases = {
        { "unpaired high surrogate", R"(["a\ud800b"])", R"(["a\uFFFDb"])" },
        { "unpaired high surrogate at the end", R"(["a\uD800"])", R"(["a\uFFFD"])" },
        { "two high surrogates", R"(["\ud800\ud800\udc00"])", R"(["\uFFFD\uD800\uDC00"])" },
        { "unpaired low surrogate", R"(["\udc00x"])", R"(["\uFFFDx"])" },
        { "a pair stays", R"(["\ud83d\ude00"])", R"(["\uD83D\uDE00"])" },
        { "an escaped backslash before u", R"(["\\ud800"])", R"(["\\ud800"])" },
        { "byte that is no UTF-8",
            "[\"a\xff"
            "b\"]",
            R"(["a\uFFFDb"])" },
        { "cut UTF-8 sequence", "[\"a\xed\x95\"]", R"(["a\uFFFD\uFFFD"])" },
        { "encoded surrogate", "[\"\xed\xa0\x80\"]", R"(["\uFFFD\uFFFD\uFFFD"])" },
        { "raw control character", "[\"a\tb\x01\"]", R"(["a\tb\u0001"])" },
        { "member names too", R"({"k\ud800":1})", R"({"k\uFFFD":1})" },
        { "clean Hangul unchanged", "[\"\xed\x95\x9c\"]", R"(["\uD55C"])" },
        { "still no JSON", R"({"a":)", "<refused>" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Read(c.text), c.read);
    }
}

} // namespace
