/*
 * Builds the program's data folder path and derives from it a fixed-length hash key, the same for
 * each run that resolves to the same folder.
 */
#include "foundation/base/InstanceHome.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
// Hex digits of the key: 128 bits of the hash tell homes apart.
constexpr qsizetype kHomeKeyDigits = 32;
} // namespace

QString InstanceHomeFolder()
{
    const QString library = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QStringLiteral("%1/Pelko/%2/").arg(library, QLatin1String("Sondric"));
}

QString InstanceHomeKey()
{
    const QFileInfo home(InstanceHomeFolder());
    const QString canonical = home.canonicalFilePath();
    // The canonical path resolves symbolic links but is empty while the folder does not exist,
    // hence the absolute path.
    const QString path = canonical.isEmpty() ? home.absoluteFilePath() : canonical;
    return QString::fromLatin1(
        QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex().left(kHomeKeyDigits));
}
