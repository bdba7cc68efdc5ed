/*
 * Checks the conversions between talk enums and their wire-style texts, walking the body data
 * types both ways and then the values that have no counterpart.
 */
#include "foundation/base/TalkTypes.h"

#include <QString>
#include <gtest/gtest.h>

namespace {

TEST(TalkTypes, BodyDataTypeTexts)
{
    // Indexed by enum value, so the order must follow TTalkBodyDataType, and a new type needs its
    // text here.
    const char* texts[] = { "TEXT", "HTML", "BIN", "IMG", "VCARD", "RVCARD", "GWLINK", "EMOTICON" };
    for (int i = 0; i < tbdtMaxCount; ++i) {
        const auto type = static_cast<TTalkBodyDataType>(i);
        EXPECT_EQ(TalkBodyDataTypeToStr(type), QLatin1String(texts[i]));
        EXPECT_EQ(StrToTalkBodyDataType(QLatin1String(texts[i])), type);
    }
    EXPECT_EQ(TalkBodyDataTypeToStr(tbdtMaxCount), QString());
    // Matching is case-sensitive: "TEXT" is known, "text" is not.
    EXPECT_EQ(StrToTalkBodyDataType(QStringLiteral("text")), std::nullopt);
    EXPECT_EQ(StrToTalkBodyDataType(QString()), std::nullopt);
    EXPECT_EQ(UserManTypeToStr(umtCheck), QStringLiteral("check"));
    EXPECT_EQ(UserManTypeToStr(umtListOp), QStringLiteral("listop"));
    EXPECT_EQ(UserManTypeToStr(umtMaxCount), QStringLiteral("--END--"));
}

} // namespace
