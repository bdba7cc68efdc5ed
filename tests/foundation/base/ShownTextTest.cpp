// What a window shows of another user's text: no mark that reorders what
// follows it, one line, and never more than a summary of a long text.
#include "foundation/base/ShownText.h"

#include <gtest/gtest.h>

namespace {

TEST(ShownTextTest, MarksThatReorderTextAreDropped)
{
    struct Case {
        QString Text;
        QString Shown;
    };
    for (const Case& c : {
             Case { QString::fromUtf8("\u202Eexe.txt"), QStringLiteral("exe.txt") },
             Case { QString::fromUtf8("김\u202Aa\u202Bb\u202Cc\u202Dd"), QString::fromUtf8("김abcd") },
             Case { QString::fromUtf8("\u2066x\u2067y\u2068z\u2069"), QStringLiteral("xyz") },
             Case { QString::fromUtf8("a\u200Eb\u200Fc\u061Cd"), QStringLiteral("abcd") },
             Case { QString::fromUtf8("이순신 😀"), QString::fromUtf8("이순신 😀") },
         }) {
        SCOPED_TRACE(c.Text.toStdString());
        EXPECT_EQ(WithoutBidiControls(c.Text), c.Shown);
        EXPECT_EQ(ShownLine(c.Text), c.Shown);
    }
}

TEST(ShownTextTest, ALineIsTheSummaryOfTheTextsStart)
{
    EXPECT_EQ(ShownLine(QStringLiteral("  첫 줄\n둘째\t줄  ")), QStringLiteral("첫 줄 둘째 줄"));
    const QString huge = QStringLiteral("가나다라 ").repeated(1 << 20);
    const QString shown = ShownLine(huge);
    EXPECT_LE(shown.size(), kShownSummaryChars);
    EXPECT_TRUE(huge.startsWith(shown));
    // A character outside the basic plane at the bound is left out whole.
    const QString emoji = QStringLiteral("a") + QString::fromUtf8("😀").repeated(10);
    EXPECT_EQ(ShownLine(emoji, 4), QStringLiteral("a") + QString::fromUtf8("😀"));
    EXPECT_EQ(ShownLine(emoji, 3), QStringLiteral("a") + QString::fromUtf8("😀"));
}

} // namespace
