#include "foundation/client/LocalFileName.h"

#include <algorithm>

QString SanitizeFileName(const QString& aName)
{
    // Both separators count: names written on another system may use either.
    const qsizetype lastSeparator = std::max(aName.lastIndexOf(u'/'), aName.lastIndexOf(u'\\'));
    QString name;
    name.reserve(aName.size() - lastSeparator - 1);
    for (qsizetype i = lastSeparator + 1; i < aName.size(); ++i) {
        const QChar c = aName[i];
        if (c.category() != QChar::Other_Control)
            name += c;
    }
    if (name == u"." || name == u"..")
        return {};
    return name;
}
