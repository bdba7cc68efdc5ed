/*
 * Runs the picture helpers on small generated images and checks single pixels of the results. Most
 * sources are plain colours or vertical bands whose edges lie exactly where a crop should cut, so
 * a crop that is off shows up as a wrong colour. Results that come back as Base64 text are decoded
 * to an image first, and scaled or compressed ones are compared with a tolerance. Bad input is
 * covered too: missing files, text in place of a picture, and null images.
 */
#include "foundation/platform/QtImgLib.h"
#include "tests/foundation/client/QtPrinters.h"

#include "tests/support/TestSupport.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Vertical bands: [0, a) `left`, [a, b) `middle`, [b, width) `right`.
QImage bands(int width, int height, int a, int b, QColor left, QColor middle, QColor right)
{
    // A new QImage has undefined pixels, so the three rectangles have to cover it completely. That
    // needs 0 <= a <= b <= width.
    QImage image(width, height, QImage::Format_ARGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, a, height, left);
    painter.fillRect(a, 0, b - a, height, middle);
    painter.fillRect(b, 0, width - b, height, right);
    return image;
}

QImage solid(int width, int height, QColor color)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

QImage decodeBase64(const QString& text)
{
    // Text that does not decode gives a null image of size 0x0, so the size checks in the tests
    // catch an empty result before any pixel is read.
    return QImage::fromData(QByteArray::fromBase64(text.toLatin1()));
}

// Near enough for scaled and compressed pictures.
::testing::AssertionResult near(QColor actual, QColor expected, int tolerance = 12)
{
    // The largest difference of the four channels decides, alpha included. With the default
    // tolerance, a channel that is off by 12 passes and one off by 13 fails.
    const int d
        = std::max({ std::abs(actual.red() - expected.red()), std::abs(actual.green() - expected.green()),
            std::abs(actual.blue() - expected.blue()), std::abs(actual.alpha() - expected.alpha()) });
    if (d <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.name(QColor::HexArgb).toStdString() << " vs "
                                         << expected.name(QColor::HexArgb).toStdString();
}

class ImgLib : public ::testing::Test {
protected:
    QString save(const QImage& image, const QString& name)
    {
        // QImage::save picks the format from the suffix of the name, so "small.bmp" and "tall.jpg"
        // really are written as BMP and JPEG.
        const QString path = home_.file(name);
        EXPECT_TRUE(image.save(path));
        return path;
    }
    testsupport::TempHome home_;
};

TEST_F(ImgLib, ThumbnailIsTheCentredSquare)
{
    // The centred square of a 200x100 picture spans x from 50 to 149, exactly the green band. A
    // crop shifted to either side would bring red or blue into the corners.
    const QString wide = save(bands(200, 100, 50, 150, Qt::red, Qt::green, Qt::blue), "wide.png");
    const QImage thumb = decodeBase64(TQtImgLib::ImgThumbnailFromImageFile(wide, 58));
    ASSERT_EQ(thumb.size(), QSize(58, 58));
    for (const QPoint p : { QPoint(0, 0), QPoint(57, 57), QPoint(29, 29), QPoint(0, 57) })
        EXPECT_TRUE(near(thumb.pixelColor(p), Qt::green)) << p.x() << "," << p.y();

    // A picture smaller than the thumbnail is enlarged, here from 30 to 58 pixels.
    const QString small = save(solid(30, 30, Qt::blue), "small.bmp");
    const QImage up = decodeBase64(TQtImgLib::ImgThumbnailFromImageFile(small, 58));
    ASSERT_EQ(up.size(), QSize(58, 58));
    EXPECT_TRUE(near(up.pixelColor(57, 57), Qt::blue));

    EXPECT_EQ(TQtImgLib::ImgThumbnailFromImageFile(home_.file("missing.png"), 58), "");
    EXPECT_EQ(TQtImgLib::ImgThumbnailFromStream("not an image", 58), "");
}

TEST_F(ImgLib, MaskCutsTheThumbnail)
{
    QImage mask = solid(10, 10, Qt::transparent);
    // The left half of the mask is opaque and the right half transparent. Scaled from 10 to 60
    // pixels, the edge falls at x = 30, so x = 10 is kept and x = 50 is cut. The black does not
    // show in the result: the mask supplies only its alpha. The temporary painter ends with this
    // statement, before the mask is used.
    QPainter(&mask).fillRect(0, 0, 5, 10, Qt::black);
    QFile file(save(solid(80, 80, Qt::red), "red.png"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QImage thumb = decodeBase64(TQtImgLib::ImgThumbnailFromStream(file.readAll(), 60, &mask));
    ASSERT_EQ(thumb.size(), QSize(60, 60));
    EXPECT_TRUE(near(thumb.pixelColor(10, 30), Qt::red));
    EXPECT_EQ(thumb.pixelColor(50, 30).alpha(), 0);
}

TEST_F(ImgLib, ThumbnailsWorkOffTheGuiThread)
{
    QFile file(save(bands(200, 100, 50, 150, Qt::red, Qt::green, Qt::blue), "wide.png"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();
    QString fromWorker;
    std::thread worker([&] { fromWorker = TQtImgLib::ImgThumbnailFromStream(data, 58); });
    // The join must come before fromWorker is read, as nothing else synchronises the two threads.
    worker.join();
    EXPECT_FALSE(fromWorker.isEmpty());
    EXPECT_EQ(decodeBase64(fromWorker), decodeBase64(TQtImgLib::ImgThumbnailFromStream(data, 58)));
}

TEST_F(ImgLib, ResizedCopyForUpload)
{
    // The centred 800x800 square spans x from 100 to 899, which is the green band, so both edges
    // of the 256-pixel copy must be green.
    const QString big = save(bands(1000, 800, 100, 900, Qt::red, Qt::green, Qt::blue), "big.png");
    const QString copy = TQtImgLib::ImgFileResize(big, 256);
    ASSERT_FALSE(copy.isEmpty());
    EXPECT_EQ(QFileInfo(copy).suffix(), "png");
    // Removing ".png" gives the same path without its suffix, and no file may remain under that
    // name.
    EXPECT_FALSE(QFile::exists(copy.chopped(4))); // nothing is left beside the copy
    // Other users share the temporary folder: the copy is the user's alone.
    constexpr QFileDevice::Permissions kGroupOrOthers = QFileDevice::ReadGroup | QFileDevice::WriteGroup
        | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    EXPECT_FALSE(QFileInfo(copy).permissions() & kGroupOrOthers);
    const QImage result(copy);
    EXPECT_EQ(result.size(), QSize(256, 256));
    EXPECT_TRUE(near(result.pixelColor(0, 128), Qt::green));
    EXPECT_TRUE(near(result.pixelColor(255, 128), Qt::green));
    // The copy belongs to the caller, who has to delete it.
    QFile::remove(copy);

    // The centred square of 100x150 is 100x100. That is below the limit of 256, so it is cropped
    // but not scaled.
    const QString tall = save(solid(100, 150, Qt::blue), "tall.jpg");
    const QString small = TQtImgLib::ImgFileResize(tall, 256);
    EXPECT_EQ(QFileInfo(small).suffix(), "jpg");
    EXPECT_EQ(QImage(small).size(), QSize(100, 100)); // never enlarged
    QFile::remove(small);

    EXPECT_EQ(TQtImgLib::ImgFileResize(home_.file("missing.png"), 256), "");
}

TEST_F(ImgLib, JpegPreviewKeepsProportions)
{
    const QString wide = save(solid(400, 200, Qt::red), "wide.png");
    const QByteArray jpeg
        = QByteArray::fromBase64(TQtImgLib::JpegThumbnailFromImageFile(wide, 120, 50).toLatin1());
    ASSERT_TRUE(jpeg.startsWith("\xFF\xD8"));
    // The width becomes 120 and the height follows from it: 200 * 120 / 400 = 60. Unlike the
    // square thumbnails, nothing is cropped.
    EXPECT_EQ(QImage::fromData(jpeg).size(), QSize(120, 60));

    // The content decides, not the suffix: text in a .jpg file gives an empty string.
    ASSERT_TRUE(testsupport::writeFile(home_.file("fake.jpg"), "plain text"));
    EXPECT_EQ(TQtImgLib::JpegThumbnailFromImageFile(home_.file("fake.jpg"), 120, 50), "");
}

TEST(ImgMerge, GroupPictureLayouts)
{
    // Three pictures are laid out with the first filling the left half and the others stacked on
    // the right. The left half of 54x54 is 27x54, the same 1:2 shape as the red 30x60 middle, so
    // the black bands must vanish entirely.
    const QImage framed = bands(60, 60, 15, 45, Qt::black, Qt::red, Qt::black); // middle half red
    QImage merged;
    TQtImgLib::ImgMerge(merged, { framed, solid(60, 60, Qt::green), solid(60, 60, Qt::blue) }, false, 54);
    ASSERT_EQ(merged.size(), QSize(54, 54));
    EXPECT_TRUE(near(merged.pixelColor(1, 1), Qt::red)); // only the middle half, stretched
    EXPECT_TRUE(near(merged.pixelColor(25, 50), Qt::red));
    EXPECT_TRUE(near(merged.pixelColor(40, 10), Qt::green));
    EXPECT_TRUE(near(merged.pixelColor(40, 45), Qt::blue));
    EXPECT_EQ(merged.pixelColor(27, 5), QColor(Qt::white)); // vertical divider
    EXPECT_EQ(merged.pixelColor(45, 27), QColor(Qt::white)); // right-hand horizontal divider
    EXPECT_TRUE(near(merged.pixelColor(10, 27), Qt::red)); // none on the left

    // With four pictures each takes a quarter, so the horizontal divider now crosses the left half
    // as well: (10, 27) was red above and is white here. The image left in merged by the previous
    // call is replaced.
    TQtImgLib::ImgMerge(merged,
        { solid(60, 60, Qt::red), solid(60, 60, Qt::green), solid(60, 60, Qt::blue),
            solid(60, 60, Qt::yellow) },
        true, 54);
    EXPECT_TRUE(near(merged.pixelColor(10, 40), Qt::blue));
    EXPECT_TRUE(near(merged.pixelColor(40, 40), Qt::yellow));
    EXPECT_EQ(merged.pixelColor(10, 27), QColor(Qt::white));

    const QImage one = solid(10, 10, Qt::red);
    // Five pictures have no layout here; the result still has the requested size but is fully
    // transparent.
    TQtImgLib::ImgMerge(merged, { one, one, one, one, one }, false, 54);
    ASSERT_EQ(merged.size(), QSize(54, 54));
    for (const QPoint p : { QPoint(0, 0), QPoint(27, 27), QPoint(53, 53) })
        EXPECT_EQ(merged.pixelColor(p).alpha(), 0);
}

TEST(ImgOverlay, OverlaysLandWhereAsked)
{
    QImage image = solid(20, 20, Qt::black);
    // The 5x5 overlay is stretched over the whole image, since even the far corner changes. White
    // at half opacity over black gives 255 * 0.5 = 127.5, hence about 128. The image keeps its
    // size.
    TQtImgLib::ImgOverlay(image, solid(5, 5, Qt::white), 0.5);
    EXPECT_EQ(image.size(), QSize(20, 20));
    EXPECT_TRUE(near(image.pixelColor(19, 19), QColor(128, 128, 128)));

    QImage left = solid(100, 100, Qt::red);
    // The base is scaled to 40x40 while the overlay keeps its 10x10 pixels and starts at x = 5, y
    // = 0. It covers x from 5 to 14 and y from 0 to 9, and the checks sit on both sides of these
    // edges.
    TQtImgLib::ImgOverlayLeftTop(left, solid(10, 10, Qt::blue), 40, 5);
    ASSERT_EQ(left.size(), QSize(40, 40));
    EXPECT_EQ(left.pixelColor(5, 0), QColor(Qt::blue));
    EXPECT_EQ(left.pixelColor(14, 9), QColor(Qt::blue));
    EXPECT_EQ(left.pixelColor(4, 0), QColor(Qt::red));
    EXPECT_EQ(left.pixelColor(15, 0), QColor(Qt::red));

    QImage right = solid(100, 100, Qt::red);
    // The overlay sits flush in the corner, covering 30 to 39 in both directions, even with 99 as
    // the last argument.
    TQtImgLib::ImgOverlayRightBottom(right, solid(10, 10, Qt::blue), 40, 99);
    EXPECT_EQ(right.pixelColor(39, 39), QColor(Qt::blue));
    EXPECT_EQ(right.pixelColor(30, 30), QColor(Qt::blue));
    EXPECT_EQ(right.pixelColor(29, 39), QColor(Qt::red));
}

TEST(ImgCodec, FormatsCopiesAndFailures)
{
    // The old text shows that the extension is overwritten on each call: in lower case when there
    // is one, empty when there is none.
    QString extension = "stale";
    EXPECT_TRUE(TQtImgLib::IsImageFormat("/a/b/Photo.JPG", extension));
    EXPECT_EQ(extension, "jpg");
    EXPECT_FALSE(TQtImgLib::IsImageFormat("/a/b/noext", extension));
    EXPECT_EQ(extension, "");
    EXPECT_FALSE(TQtImgLib::IsImageFormat("doc.pdf", extension));

    try {
        // A null image cannot be encoded and must throw; reaching the next line is the failure.
        TQtImgLib::BitmapToPngBase64(QImage());
        ADD_FAILURE() << "no exception";
    } catch (const EBitmapSavingError& e) {
        EXPECT_STREQ(e.what(), "saving failure");
    }
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    TQtImgLib::saveJpegtoStream(solid(8, 8, Qt::green), buffer, 80);
    EXPECT_TRUE(buffer.data().startsWith("\xFF\xD8"));

    const QImage source = solid(6, 4, QColor(10, 20, 30, 40));
    const QString base64 = TQtImgLib::BitmapToPngBase64(source);
    EXPECT_EQ(QImage::fromData(TQtImgLib::Base64ToImageStream(base64)).size(), QSize(6, 4));

    QImage target = solid(1, 1, Qt::red);
    TPelkoPngBitmap::AssignToPng(target, source);
    EXPECT_EQ(target.size(), QSize(6, 4));
    EXPECT_EQ(target.pixelColor(3, 2).alpha(), 40); // alpha kept
    // A null source leaves the target as it was, so the size is still that of the previous copy.
    TPelkoPngBitmap::AssignToPng(target, QImage());
    EXPECT_EQ(target.size(), QSize(6, 4));
}

// A picture copied again, and changed in between by each way of drawing on
// it, gives the copy of its pixels as they are now; the copies handed out
// are the callers' own to draw on.
TEST(ImgCodec, ACopyThroughPngFollowsItsSourcesChanges)
{
    // The same source object goes through all the rounds and its changes add up. Its pixel (0, 0)
    // is never white, so white there in a later copy could only come from the caller's drawing on
    // an earlier one.
    QImage source = solid(6, 6, QColor(10, 20, 30, 255));
    const std::vector<std::pair<const char*, std::function<void(QImage&)>>> changes {
        { "setPixelColor", [](QImage& aImage) { aImage.setPixelColor(1, 1, Qt::red); } },
        { "fill", [](QImage& aImage) { aImage.fill(Qt::blue); } },
        { "QPainter",
            [](QImage& aImage) {
                // The painter is destroyed at the end of the lambda, so drawing has finished
                // before the source is copied again.
                QPainter painter(&aImage);
                painter.fillRect(QRect(0, 0, 3, 3), Qt::green);
            } },
        { "bits", [](QImage& aImage) { aImage.bits()[0] ^= 0xFF; } },
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        QImage first;
        TPelkoPngBitmap::AssignToPng(first, source);
        first.setPixelColor(0, 0, Qt::white); // the caller's own copy
        QImage again;
        TPelkoPngBitmap::AssignToPng(again, source);
        EXPECT_EQ(again.pixelColor(0, 0), source.pixelColor(0, 0));
        // The source is changed in place right after being copied twice, so a result kept from
        // those calls would now be out of date.
        change(source);
        QImage changed;
        TPelkoPngBitmap::AssignToPng(changed, source);
        QImage expected;
        // The expected picture is made separately, by encoding the source to PNG and decoding it,
        // and all pixels are compared, not just the changed ones.
        ASSERT_TRUE(
            expected.loadFromData(TQtImgLib::Base64ToImageStream(TQtImgLib::BitmapToPngBase64(source))));
        EXPECT_EQ(changed, expected);
    }
}

} // namespace
