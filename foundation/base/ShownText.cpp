/*
 * Prepares text for display by cutting it to a length in UTF-16 units and then removing
 * bidirectional controls. Because the cut comes first, the result can be shorter than the limit
 * although more text followed.
 */
#include "foundation/base/ShownText.h"

#include <algorithm>

bool IsBidiControl(char32_t aCode)
{
    return aCode == 0x061C || aCode == 0x200E || aCode == 0x200F || (aCode >= 0x202A && aCode <= 0x202E)
        || (aCode >= 0x2066 && aCode <= 0x2069);
}

QString WithoutBidiControls(const QString& aText)
{
    // Every mark is in the basic plane: no surrogate is one.
    const auto isMark = [](QChar aChar) { return IsBidiControl(aChar.unicode()); };
    if (std::none_of(aText.begin(), aText.end(), isMark))
        return aText;
    QString text = aText;
    text.removeIf(isMark);
    return text;
}

QString TextStart(const QString& aText, qsizetype aMaxChars)
{
    qsizetype end = std::min(aText.size(), aMaxChars);
    // A pair at indexes 4 and 5 with a limit of 5 is dropped whole, giving 4 units.
    if (end > 0 && end < aText.size() && aText.at(end - 1).isHighSurrogate())
        --end;
    return aText.left(end);
}

QString ShownLines(const QString& aText, qsizetype aMaxChars)
{
    return WithoutBidiControls(TextStart(aText, aMaxChars));
}

QString ShownLine(const QString& aText, qsizetype aMaxChars)
{
    return ShownLines(aText, aMaxChars).simplified();
}
