/*
 * Two tables turn enumerators into their texts by using the value as the index, and body kinds are
 * found back by a linear search. The tables must follow the enum order of the header; an
 * enumerator added without a text leaves a null entry.
 */
#include "foundation/base/TalkTypes.h"

#include <array>

namespace {

// Indexed by TTalkBodyDataType up to tbdtMaxCount.
constexpr std::array<const char*, tbdtMaxCount> kBodyDataTypeTexts
    = { "TEXT", "HTML", "BIN", "IMG", "VCARD", "RVCARD", "GWLINK", "EMOTICON" };

// Indexed by TUserManType including umtMaxCount.
constexpr std::array<const char*, umtMaxCount + 1> kUserManTypeTexts
    = { "check", "add", "remove", "addop", "removeop", "listop", "--END--" };

} // namespace

QString TalkBodyDataTypeToStr(TTalkBodyDataType aType)
{
    if (aType >= tbdtMaxCount)
        return {};
    return QString::fromLatin1(kBodyDataTypeTexts[aType]);
}

std::optional<TTalkBodyDataType> StrToTalkBodyDataType(const QString& aText)
{
    for (std::size_t i = 0; i < kBodyDataTypeTexts.size(); ++i) {
        if (aText == QLatin1String(kBodyDataTypeTexts[i]))
            return static_cast<TTalkBodyDataType>(i);
    }
    return std::nullopt;
}

QString UserManTypeToStr(TUserManType aType)
{
    // The end marker has its own slot in this table, so larger values are brought down to it
    // instead of indexing past the end.
    if (aType > umtMaxCount)
        aType = umtMaxCount;
    return QString::fromLatin1(kUserManTypeTexts[aType]);
}
