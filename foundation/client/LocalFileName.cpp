#include "foundation/client/LocalFileName.h"

#include "foundation/base/ShownText.h"

#include <QList>

#include <algorithm>

namespace {

// A longer tail after the last dot is no extension worth keeping.
constexpr qsizetype kMaxExtensionBytes = 32;

qsizetype utf8Bytes(char32_t aCode)
{
    return aCode < 0x80 ? 1 : aCode < 0x800 ? 2 : aCode < 0x10000 ? 3 : 4;
}

// The leading whole characters of aText that fit in aBytes of UTF-8.
QString leftInBytes(const QString& aText, qsizetype aBytes)
{
    qsizetype used = 0;
    qsizetype end = 0;
    for (const char32_t code : aText.toUcs4()) {
        used += utf8Bytes(code);
        if (used > aBytes)
            break;
        end += QChar::requiresSurrogates(code) ? 2 : 1;
    }
    return aText.left(end);
}

// aName cut to aMaxBytes, keeping its extension.
QString fitLength(const QString& aName, qsizetype aMaxBytes)
{
    if (aName.toUtf8().size() <= aMaxBytes)
        return aName;
    const qsizetype dot = aName.lastIndexOf(u'.');
    const QString extension = dot > 0 ? aName.mid(dot) : QString();
    const qsizetype extensionBytes = extension.toUtf8().size();
    if (extensionBytes == 0 || extensionBytes > kMaxExtensionBytes || extensionBytes >= aMaxBytes)
        return leftInBytes(aName, aMaxBytes);
    return leftInBytes(aName.left(dot), aMaxBytes - extensionBytes) + extension;
}

} // namespace

QString SanitizeFileName(const QString& aName, qsizetype aMaxBytes)
{
    // Both separators count: names written on another system may use either.
    const qsizetype lastSeparator = std::max(aName.lastIndexOf(u'/'), aName.lastIndexOf(u'\\'));
    QString name;
    name.reserve(aName.size() - lastSeparator - 1);
    for (const char32_t code : QStringView(aName).mid(lastSeparator + 1).toUcs4()) {
        if (QChar::category(code) != QChar::Other_Control && !IsBidiControl(code))
            name += QString::fromUcs4(&code, 1);
    }
    if (name == u"." || name == u"..")
        return {};
    return fitLength(name, aMaxBytes);
}
