#include "foundation/platform/Syllable.h"
#include "tests/foundation/client/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

TEST(Hangul, ComposesConjoiningJamoOnly)
{
    const struct {
        const char16_t* text;
        const char16_t* expected;
    } cases[] = {
        { u"\u1112\u1161\u11AB", u"\uD55C" }, // ㅎ ㅏ ㄴ -> 한
        { u"\u1100\u1173\u11AF", u"\uAE00" }, // 글
        { u"\u1100\u1161", u"\uAC00" }, // 가
        { u"\u1112\u1161\u11AB\u1100\u1173\u11AF.txt", u"\uD55C\uAE00.txt" },
        { u"\uD55C\uAE00 abc", u"\uD55C\uAE00 abc" }, // already precomposed
        { u"\uAC00\u11A8", u"\uAC00\u11A8" }, // narrower than NFC: stays
        { u"ab\u1100", u"ab\u1100" }, // lone leading consonant at the end
        { u"\u1100x", u"\u1100x" }, // followed by a Latin letter
        { u"\u1100\u1161\u11C3", u"\uAC00\u11C3" }, // archaic final stays separate
        { u"\u1100\u1161\u1161", u"\uAC00\u1161" }, // a second vowel stays
        { u"\u1112\u1175\u11C2", u"\uD7A3" }, // last syllable
        { u"\u3131\u314F", u"\u3131\u314F" }, // compatibility jamo untouched
        { u"", u"" },
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        EXPECT_EQ(TSyllable::JohabHangul(text), QString::fromUtf16(c.expected)) << text.toStdString();
    }
}

TEST(Email, SyntaxCheck)
{
    const struct {
        const char16_t* address;
        bool valid;
    } cases[] = {
        { u"a@b.c", true },
        { u"first.last.x@example.com", true },
        { u"\"john doe\"@example.com", true },
        { u"\"say \\\"hi\\\"\"@example.com", true },
        { u"a@my-host--x.co.kr", true },
        { u"a@host1.b2", true },
        { u"a!#$%&'*+=?^_`{|}~-@b.c", true },
        { u"\u00e9t\u00e9@b.c", true }, // 128..255 in the local part
        { u"\"a\".\"b\"@b.c", true },
        { u"a@b", false }, // no full stop in the domain
        { u"a@1b.c", false },
        { u"a@-b.c", false },
        { u"a@b.c.", false },
        { u"a@b.c-", false },
        { u"a..b@c.d", false },
        { u".a@c.d", false },
        { u"a b@c.d", false },
        { u"", false },
        { u"a@b\u00e9.c", false }, // 128..255 never in the domain
        { u"\uD55C@b.c", false }, // above 255 anywhere
        { u"\"\uD55C\"@b.c", false },
        { u"\"a\\\uD55C\"@b.c", false },
        { u"a@b..c", false },
        { u"a@@b.c", false },
        { u"\"unclosed@b.c", false },
    };
    for (const auto& c : cases) {
        const QString address = QString::fromUtf16(c.address);
        EXPECT_EQ(ValidEmail(address), c.valid) << address.toStdString();
    }
}

} // namespace
