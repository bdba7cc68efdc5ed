/*
 * Prepares pictures for display, sending and storage: centred square thumbnails as base64 text, a
 * reduced square copy in the temporary folder, pictures masked or laid over one another, and a
 * tile of up to four. Painting happens on premultiplied ARGB images, which the functions create or
 * convert to first. Encoding to memory runs through encode, which throws on failure; the thumbnail
 * functions turn that into a log entry and an empty string, while the plain save functions let
 * errors reach the caller. Two pieces of state are shared between calls, the temporary name source
 * and the kept PNG copies, each behind its own mutex.
 */
#include "foundation/platform/QtImgLib.h"

#include "foundation/base/Logger.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace {

constexpr QImage::Format kPaintFormat = QImage::Format_ARGB32_Premultiplied;

// A new QImage has undefined pixels, so the fill is needed before anything is blended onto it. A
// size of 0 or less gives a null image, on which the fill does nothing.
QImage transparentImage(int width, int height)
{
    QImage image(width, height, kPaintFormat);
    image.fill(Qt::transparent);
    return image;
}

// QPainter cannot draw into indexed or mono images.
void makePaintable(QImage& image)
{
    if (!image.isNull() && image.format() != kPaintFormat)
        image.convertTo(kPaintFormat);
}

// The aspect ratio is not kept: a 200 by 100 picture resized to 50 is squeezed to 50 by 50.
QImage resizedSquare(const QImage& image, int size)
{
    return image.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Names tried for one temporary copy before it fails: a random name is taken
// only when someone made it first.
constexpr int kTemporaryNameAttempts = 100;
// Six characters out of 62 give about 56.8 billion names.
constexpr int kTemporaryNamePartLength = 6;

// Guards temporaryNameSource, which one thread may replace while another is naming a file.
std::mutex temporaryNameLock;
TQtImgLib::TTemporaryNameSource temporaryNameSource;

QString RandomTemporaryNamePart()
{
    static const QString alphabet
        = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    QString part;
    // bounded excludes its upper limit, so the index runs from 0 to 61 and stays inside the
    // alphabet.
    for (int i = 0; i < kTemporaryNamePartLength; ++i)
        part += alphabet.at(int(QRandomGenerator::system()->bounded(quint32(alphabet.size()))));
    return part;
}

// The source is copied under the lock but called after its release, so a slow source blocks nobody
// and one that calls SetTemporaryNameSource does not deadlock. An empty source means the random
// name.
QString TemporaryNamePart()
{
    TQtImgLib::TTemporaryNameSource source;
    {
        const std::lock_guard lock(temporaryNameLock);
        source = temporaryNameSource;
    }
    return source ? source() : RandomTemporaryNamePart();
}

// The copies through PNG of the last pictures copied. The same few pictures
// (a contact's photo, the default and group pictures) are copied again for
// every new message of a room and every reload of the room list; an image's
// cache key changes whenever its pixels do, so a kept copy is always the one
// that the PNG round trip would make now.
class TPngCopies {
public:
    // The returned image shares its pixels with the kept one; QImage detaches on the first change,
    // so a caller that paints on it does not alter the cache.
    std::optional<QImage> Find(qint64 aKey)
    {
        const std::lock_guard lock(FLock);
        const auto found = std::find_if(
            FCopies.begin(), FCopies.end(), [&](const auto& aEntry) { return aEntry.first == aKey; });
        if (found == FCopies.end())
            return std::nullopt;
        // Most recently used first.
        std::rotate(FCopies.begin(), found, found + 1);
        // The rotation has moved the hit to the front: with A, B, C kept, a hit on C leaves C, A,
        // B.
        return FCopies.front().second;
    }

    // aKey is the cache key of the source picture, not of aCopy, because Find is asked with the
    // source's key.
    void Keep(qint64 aKey, const QImage& aCopy)
    {
        const qsizetype bytes = aCopy.sizeInBytes();
        // A copy above 128 KiB is not kept, so one large picture cannot push out many small ones.
        // At four bytes a pixel, 181 by 181 still fits and 182 by 182 does not.
        if (bytes > kKeptBytes / 8)
            return;
        const std::lock_guard lock(FLock);
        FCopies.emplace(FCopies.begin(), aKey, aCopy);
        FBytes += bytes;
        // FBytes is the sum of the sizes of the kept copies, so each removal must subtract its
        // own. The oldest go first, and the new copy survives because it is at most an eighth of
        // the limit. At 58 by 58 and four bytes a pixel a copy takes 13456 bytes, so 77 fit.
        while (FBytes > kKeptBytes) {
            FBytes -= FCopies.back().second.sizeInBytes();
            FCopies.pop_back();
        }
    }

private:
    // Room and contact pictures are 36 to 58 pixels square (about 13 KiB
    // each): this keeps those of a room list's visible rows and its windows.
    static constexpr qsizetype kKeptBytes = 1024 * 1024;
    std::mutex FLock;
    std::vector<std::pair<qint64, QImage>> FCopies;
    qsizetype FBytes = 0;
};
TPngCopies gPngCopies;

QString toBase64(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

// A quality of -1 leaves the choice to Qt. A null image and a failed write both end in
// EBitmapSavingError, so a returned array is a finished encoding.
QByteArray encode(const QImage& image, const char* format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (image.isNull() || !image.save(&buffer, format, quality))
        throw EBitmapSavingError();
    return bytes;
}

QString squareThumbnail(const QImage& source, int size, const QImage* mask)
{
    if (source.isNull() || size <= 0)
        return QString();
    // The largest centred square is cut out: a 400 by 300 source gives side 300 and the square
    // from (50, 0), so 50 columns are lost on either side.
    const qreal side = std::min(source.width(), source.height());
    const QRectF square(source.width() / 2.0 - side / 2, source.height() / 2.0 - side / 2, side, side);
    QImage thumbnail = transparentImage(size, size);
    {
        // The painter lives in its own block so that painting has ended before the thumbnail is
        // encoded.
        QPainter painter(&thumbnail);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(0, 0, size, size), source, square);
        if (mask && !mask->isNull()) {
            // The mask's alpha decides what of the thumbnail stays (a circle, a rounded square).
            painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            painter.drawImage(QRectF(0, 0, size, size), *mask);
        }
    }
    try {
        return toBase64(encode(thumbnail, "PNG"));
    } catch (const EQuenzaError& e) {
        AddLog(lolWarn, ExceptionLogText("TQtImgLib.squareThumbnail", e));
        return QString();
    }
}

} // namespace

// fromBase64 skips characters outside the alphabet instead of failing, so damaged text shows only
// when the bytes are later decoded as an image.
QByteArray TQtImgLib::Base64ToImageStream(const QString& base64)
{
    return QByteArray::fromBase64(base64.toLatin1());
}

// Unlike the thumbnail functions, this one throws EBitmapSavingError for a null image.
QString TQtImgLib::BitmapToPngBase64(const QImage& image)
{
    return toBase64(encode(image, "PNG"));
}

// An unreadable file gives a null image, which squareThumbnail answers with an empty string.
QString TQtImgLib::ImgThumbnailFromImageFile(const QString& path, int size, const QImage* mask)
{
    return squareThumbnail(QImage(path), size, mask);
}

QString TQtImgLib::ImgThumbnailFromStream(const QByteArray& data, int size, const QImage* mask)
{
    return squareThumbnail(QImage::fromData(data), size, mask);
}

QString TQtImgLib::JpegThumbnailFromImageFile(const QString& path, int size, int quality)
{
    QImageReader reader(path);
    // The size is asked of the reader before any pixels are decoded, so the scaling can be set in
    // time. A format that cannot report its size ends here with an empty string.
    const QSize original = reader.size();
    if (!original.isValid() || size <= 0)
        return QString();
    // Pictures are only ever reduced, and keep their proportions: 4000 by 3000 with size 200 is
    // read as 200 by 150, while 120 by 90 stays as it is.
    if (original.width() > size || original.height() > size)
        reader.setScaledSize(original.scaled(size, size, Qt::KeepAspectRatio));
    const QImage preview = reader.read();
    if (preview.isNull())
        return QString();
    try {
        return toBase64(encode(preview, "JPEG", quality));
    } catch (const EQuenzaError& e) {
        AddLog(lolWarn, ExceptionLogText("TQtImgLib.JpegThumbnailFromImageFile", e));
        return QString();
    }
}

QString TQtImgLib::ImgFileResize(const QString& path, int size)
{
    if (!QFileInfo::exists(path) || size <= 0)
        return QString();
    const QImage source(path);
    if (source.isNull())
        return QString();
    const int side = std::min(source.width(), source.height());
    // The copy is never larger than the source's shorter side. A 1920 by 1080 picture with size
    // 500 gives side 1080, left 420, top 0 and an output of 500; with size 2000 the output is
    // 1080.
    const int output = std::min(size, side);
    // An odd difference leaves half a pixel, which the default rounding mode takes to the even
    // neighbour: 0.5 becomes 0 and 1.5 becomes 2. The square still lies inside the source.
    const int left = static_cast<int>(std::nearbyint(source.width() / 2.0 - side / 2.0));
    const int top = static_cast<int>(std::nearbyint(source.height() / 2.0 - side / 2.0));
    const QImage copy = source.copy(left, top, side, side)
                            .scaled(output, output, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

    // The extension also serves as the format name for saving, so one that Qt cannot write is
    // replaced by png in both roles.
    QString extension = QFileInfo(path).suffix().toLower();
    if (!QImageWriter::supportedImageFormats().contains(extension.toLatin1()))
        extension = QStringLiteral("png");
    // The temporary folder is shared with other users: the copy gets a fresh
    // random name and is created exclusively (never through a link or into a
    // file someone else made there), readable by the user alone.
    const QDir folder(QDir::tempPath());
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        QFile file(folder.filePath(QStringLiteral("quenza-") + TemporaryNamePart() + u'.' + extension));
        // NewOnly fails when the name exists. The cause of a failure is not examined, so an
        // unwritable folder also uses up the attempts before the empty result.
        if (!file.open(QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            continue;
        // The flush brings write errors to light before the path is handed out. The finished file
        // stays on disk, as nothing here removes it later.
        if (copy.save(&file, extension.toLatin1().constData()) && file.flush())
            return file.fileName();
        // A failed write removes the partial file and ends the call; another name is tried only
        // when creating the file fails.
        file.remove();
        return QString();
    }
    return QString();
}

// An empty source brings back the random names. The source runs on whichever thread calls
// ImgFileResize.
void TQtImgLib::SetTemporaryNameSource(TTemporaryNameSource source)
{
    const std::lock_guard lock(temporaryNameLock);
    temporaryNameSource = std::move(source);
}

void TQtImgLib::ImgCutByMask(QImage& image, const QImage& mask)
{
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    // DestinationIn keeps the image's colours and multiplies its alpha by the mask's, so a mask
    // without transparency changes nothing. The mask is stretched over the whole image.
    painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    painter.drawImage(image.rect(), mask);
}

void TQtImgLib::ImgOverlay(QImage& image, const QImage& overlay, double opacity)
{
    if (image.isNull())
        return;
    makePaintable(image);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(opacity);
    // The overlay is stretched to cover the image whatever its own size; the opacity, from 0 to 1,
    // applies on top of the overlay's own alpha.
    painter.drawImage(QRectF(image.rect()), overlay);
}

void TQtImgLib::ImgOverlayLeftTop(QImage& image, const QImage& overlay, int resizeSize, int leftOffset)
{
    if (image.isNull() || resizeSize <= 0)
        return;
    // Only the image is resized; the overlay is drawn at its own size, and what passes the edge is
    // cut off.
    image = resizedSquare(image, resizeSize);
    makePaintable(image);
    QPainter painter(&image);
    painter.drawImage(QPoint(leftOffset, 0), overlay);
}

void TQtImgLib::ImgOverlayRightBottom(QImage& image, const QImage& overlay, int resizeSize, int)
{
    if (image.isNull() || resizeSize <= 0)
        return;
    image = resizedSquare(image, resizeSize);
    makePaintable(image);
    QPainter painter(&image);
    // The overlay's lower right corner meets the image's: a 16 pixel overlay on a 50 pixel image
    // starts at (34, 34).
    painter.drawImage(QPoint(image.width() - overlay.width(), image.height() - overlay.height()), overlay);
}

void TQtImgLib::ImgMerge(QImage& image, const QList<QImage>& pictures, bool highSpeed, int size)
{
    // The target is replaced before the count is checked, so no pictures, or more than four, leave
    // a transparent square and not the old image.
    image = transparentImage(size, size);
    const qsizetype count = pictures.size();
    if (size <= 0 || count < 1 || count > 4)
        return;
    // The cuts match the shape of their tiles, so square pictures are not distorted: of 60 by 60,
    // middleHalf takes 30 by 60 for a tall half and middleThirds takes 40 by 40 for a quarter.
    const qreal s = size;
    const qreal h = s / 2;
    // Middle half (across) and middle two thirds (both ways) of a picture.
    auto middleHalf = [](const QImage& p) { return QRectF(p.width() / 4.0, 0, p.width() / 2.0, p.height()); };
    auto middleThirds = [](const QImage& p) {
        return QRectF(p.width() / 6.0, p.height() / 6.0, p.width() * 4 / 6.0, p.height() * 4 / 6.0);
    };
    QPainter painter(&image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, !highSpeed);
    auto draw
        = [&](const QImage& p, const QRectF& from, const QRectF& to) { painter.drawImage(to, p, from); };
    // Two pictures stand side by side; three put the first on the left at full height and the
    // others stacked on the right; four fill the quarters row by row.
    switch (count) {
    case 1:
        draw(pictures[0], QRectF(pictures[0].rect()), QRectF(0, 0, s, s));
        break;
    case 2:
        draw(pictures[0], middleHalf(pictures[0]), QRectF(0, 0, h, s));
        draw(pictures[1], middleHalf(pictures[1]), QRectF(h, 0, s - h, s));
        break;
    case 3:
        draw(pictures[0], middleHalf(pictures[0]), QRectF(0, 0, h, s));
        draw(pictures[1], middleThirds(pictures[1]), QRectF(h, 0, s - h, h));
        draw(pictures[2], middleThirds(pictures[2]), QRectF(h, h, s - h, s - h));
        break;
    // Only a count of 4 gets here, since the check at the top has returned for anything outside 1
    // to 4.
    default:
        draw(pictures[0], middleThirds(pictures[0]), QRectF(0, 0, h, h));
        draw(pictures[1], middleThirds(pictures[1]), QRectF(h, 0, s - h, h));
        draw(pictures[2], middleThirds(pictures[2]), QRectF(0, h, h, s - h));
        draw(pictures[3], middleThirds(pictures[3]), QRectF(h, h, s - h, s - h));
        break;
    }
    if (count == 1)
        return;
    // The white dividing lines are drawn last so that they lie over the picture edges. With three
    // pictures the horizontal one starts in the middle, because the left picture is not divided.
    painter.setPen(QPen(Qt::white, 1));
    painter.drawLine(QPointF(h, 0), QPointF(h, s));
    if (count == 3)
        painter.drawLine(QPointF(h, h), QPointF(s, h));
    else if (count == 4)
        painter.drawLine(QPointF(0, h), QPointF(s, h));
}

// Only the name is judged, not the content. The extension is handed back in lower case even when
// the answer is false: "Photo.JPG" gives "jpg" and true, "notes.TXT" gives "txt" and false.
bool TQtImgLib::IsImageFormat(const QString& path, QString& extension)
{
    extension = QFileInfo(path).suffix().toLower();
    static const QStringList kImageExtensions { "jpg", "jpeg", "png", "gif", "bmp" };
    return kImageExtensions.contains(extension);
}

// Bytes written before a failure are not taken back, so after the exception the stream may hold
// part of a picture.
void TQtImgLib::savePngtoStream(const QImage& image, QIODevice& stream)
{
    if (image.isNull() || !image.save(&stream, "PNG"))
        throw EBitmapSavingError();
}

void TQtImgLib::saveJpegtoStream(const QImage& image, QIODevice& stream, int quality)
{
    if (image.isNull() || !image.save(&stream, "JPEG", quality))
        throw EBitmapSavingError();
}

bool TPelkoPngBitmap::AssginFromFile(QImage& image, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QImage loaded;
    // With no format named, Qt can recognise the type from the content, so a PNG with a wrong
    // extension still loads. The caller's image is replaced only after the load has succeeded.
    if (!loaded.load(&file, nullptr))
        return false;
    image = loaded;
    return true;
}

void TPelkoPngBitmap::AssignToPng(QImage& target, const QImage& source)
{
    if (source.isNull())
        return;
    // A hit skips both encoding and decoding. A null source has already returned, leaving the
    // target as it was.
    if (const std::optional<QImage> copy = gPngCopies.Find(source.cacheKey())) {
        target = *copy;
        return;
    }
    QByteArray bytes;
    try {
        bytes = encode(source, "PNG");
        QImage copy;
        if (!copy.loadFromData(bytes, "PNG"))
            throw EQuenzaError("cannot read the PNG back");
        // The key is read before the target is assigned, because both parameters may refer to the
        // same image and the assignment would then change the source's key.
        gPngCopies.Keep(source.cacheKey(), copy);
        target = copy;
    } catch (const std::exception& e) {
        // The target keeps its former picture after a failure. The logged size tells the stages
        // apart: 0 when encoding failed, more when reading back did.
        AddLog(lolError,
            QStringLiteral("TPelkoPngBitmap.AssignToPng / Exception : %1, vStream.Size : %2")
                .arg(QString::fromUtf8(e.what()))
                .arg(bytes.size()));
    }
}
