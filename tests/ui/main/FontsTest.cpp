// The fonts the program's text needs are installed and found through
// fontconfig: Korean in Noto CJK, emoji in a colour emoji font.
#include <gtest/gtest.h>

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QRawFont>

#include <string_view>

namespace {

TEST(FontsTest, KoreanTextHasANotoCjkFont)
{
    const QStringList korean = QFontDatabase::families(QFontDatabase::Korean);
    EXPECT_TRUE(korean.contains(QStringLiteral("Noto Sans CJK KR"))) << korean.join(", ").toStdString();
    const QRawFont font
        = QRawFont::fromFont(QFont(QStringLiteral("Noto Sans CJK KR")), QFontDatabase::Korean);
    for (const char32_t ch : std::u32string_view(U"오류메시지한글"))
        EXPECT_TRUE(font.supportsCharacter(ch)) << unsigned(ch);
}

TEST(FontsTest, EmojiHaveAColourFont)
{
    const QFont emoji(QStringLiteral("Noto Color Emoji"));
    EXPECT_EQ(QFontInfo(emoji).family(), QStringLiteral("Noto Color Emoji"));
    const QRawFont font = QRawFont::fromFont(emoji);
    EXPECT_TRUE(font.supportsCharacter(U'😀'));
    EXPECT_TRUE(font.supportsCharacter(U'👍'));
}

} // namespace
