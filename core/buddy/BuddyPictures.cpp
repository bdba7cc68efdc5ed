/*
 * Reads PNG files from the Qt resources under ":/buddy/" and hands them out as bytes, images or
 * Base64 text. Load reads and decodes anew at each call, while the accessors without a name keep
 * their result in a function-local static, which C++ initialises once even when several threads
 * arrive together.
 */
#include "core/buddy/BuddyPictures.h"

#include "foundation/base/QuenzaError.h"

#include <QFile>

QByteArray TBuddyPictures::LoadBytes(const QString& aName)
{
    QFile file(QStringLiteral(":/buddy/") + aName + QStringLiteral(".png"));
    if (!file.open(QIODevice::ReadOnly))
        throw EQuenzaError(QStringLiteral("Resource ") + aName + QStringLiteral(" not found"));
    return file.readAll();
}

QImage TBuddyPictures::Load(const QString& aName)
{
    QImage image;
    if (!image.loadFromData(LoadBytes(aName), "PNG"))
        throw EQuenzaError(QStringLiteral("Resource ") + aName + QStringLiteral(" is not a picture"));
    return image;
}

const QString& TBuddyPictures::DefaultPictureBase64()
{
    // Base64 is plain ASCII, so fromLatin1 loses nothing. When LoadBytes throws, the static stays
    // unset and the next call tries again.
    static const QString text = QString::fromLatin1(LoadBytes(QStringLiteral("default_profile")).toBase64());
    return text;
}

const QImage& TBuddyPictures::EEBadge36()
{
    static const QImage image = Load(QStringLiteral("ee_rc_36"));
    return image;
}

const QImage& TBuddyPictures::EEBadge58()
{
    static const QImage image = Load(QStringLiteral("ee_rc_58"));
    return image;
}

const QImage& TBuddyPictures::EEOrgProf()
{
    static const QImage image = Load(QStringLiteral("ee_pr_org"));
    return image;
}

const QImage& TBuddyPictures::EEDetailProf()
{
    static const QImage image = Load(QStringLiteral("ee_pr_detail"));
    return image;
}
