#pragma once
// Picture work on QImage/QPainter only, so everything here also runs off the
// GUI thread and headless: square thumbnails as PNG Base64, JPEG previews, the
// resized copy of a profile picture, overlays on profile pictures and the
// group picture of a room. Base64 is the standard alphabet with padding.
#include "foundation/base/QuenzaError.h"

#include <QByteArray>
#include <QIODevice>
#include <QImage>
#include <QList>
#include <QString>

#include <functional>

// Raised when an image cannot be encoded; the text is "saving failure".
class EBitmapSavingError : public EQuenzaError {
public:
    EBitmapSavingError()
        : EQuenzaError("saving failure")
    {
    }
};

class TQtImgLib {
public:
    TQtImgLib() = delete;

    // The decoded bytes of a Base64 image text (whether they are an image shows when loaded).
    static QByteArray Base64ToImageStream(const QString& base64);
    // PNG of the image as Base64 text; throws EBitmapSavingError.
    static QString BitmapToPngBase64(const QImage& image);

    // A size x size PNG (Base64) of the image's centred square, scaled up or
    // down; with a mask its alpha cuts the thumbnail. Empty text on failure.
    static QString ImgThumbnailFromImageFile(const QString& path, int size, const QImage* mask = nullptr);
    static QString ImgThumbnailFromStream(const QByteArray& data, int size, const QImage* mask = nullptr);
    // A JPEG preview (Base64) fitted into size x size with the proportions kept
    // (never enlarged). Empty text on failure.
    static QString JpegThumbnailFromImageFile(const QString& path, int size, int quality);
    // A temporary copy of the centred square, at most size x size (never
    // enlarged), in the source's format when it can be written, else PNG.
    // Returns its path (the caller deletes it), empty text on failure.
    static QString ImgFileResize(const QString& path, int size);
    // The random part of a temporary copy's name ("quenza-<part>.<ext>"),
    // drawn once for every name tried. Tests choose it to know the names a
    // copy is about to take; an empty function restores the random one.
    using TTemporaryNameSource = std::function<QString()>;
    static void SetTemporaryNameSource(TTemporaryNameSource source);

    // Keeps of the image only what the mask's alpha covers (the mask stretched over it).
    static void ImgCutByMask(QImage& image, const QImage& mask);
    // Draws the overlay stretched over the whole image at `opacity`.
    static void ImgOverlay(QImage& image, const QImage& overlay, double opacity);
    // Scales the image to resizeSize square, then draws the overlay at its own size at (leftOffset, 0).
    static void ImgOverlayLeftTop(QImage& image, const QImage& overlay, int resizeSize, int leftOffset);
    // Scales the image to resizeSize square, then draws the overlay at its own
    // size in the bottom-right corner (`overlaySize` does not change the drawing).
    static void ImgOverlayRightBottom(QImage& image, const QImage& overlay, int resizeSize, int overlaySize);
    // The group picture of up to four members' pictures, size x size with white
    // dividers; blank for no picture or more than four.
    static void ImgMerge(QImage& image, const QList<QImage>& pictures, bool highSpeed, int size);

    // True for jpg, jpeg, png, gif and bmp; `extension` gets the lower-case extension without dot.
    static bool IsImageFormat(const QString& path, QString& extension);
    // Throw EBitmapSavingError when the codec refuses.
    static void savePngtoStream(const QImage& image, QIODevice& stream);
    static void saveJpegtoStream(const QImage& image, QIODevice& stream, int quality);
};

// Loading and copying of images through their file forms.
class TPelkoPngBitmap {
public:
    TPelkoPngBitmap() = delete;
    // Loads `image` from the file; false (image unchanged) when it cannot be read.
    static bool AssginFromFile(QImage& image, const QString& path);
    // `target` becomes a copy of `source` made through PNG (alpha kept); a
    // failure is logged and leaves `target` as it was.
    static void AssignToPng(QImage& target, const QImage& source);
};
