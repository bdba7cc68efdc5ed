/*
 * Tests two image windows: the confirmation of a captured image, whose countdown runs on a fake
 * clock, and the attachment viewer, of which an owner widget has one. The viewer tests work in a
 * temporary folder that holds both the pictures and the ini file with the stored window bounds.
 * Closing a viewer writes that file, while the object itself goes later through a deferred delete,
 * so tests that need it gone send those events themselves.
 */
#include "foundation/base/SyncIni.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/chat/dialogs/AttachImgViewer.h"
#include "ui/chat/dialogs/CapImgViewer.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using namespace std::chrono_literals;

// --- captured-image confirmation ------------------------------------------------------------

TEST(CapImgViewer, CountdownCancelsUnlessTheBoxIsUnticked)
{
    // Steps: seconds to advance, then untick ("-") or tick ("+") or nothing.
    struct Case {
        const char* Name;
        std::vector<std::pair<int, char>> Steps;
        TformCapImgViewer::EModalResult Expected;
    };
    // Ticking the box again starts the countdown from the beginning: 9 s pass, the box goes off
    // and on, and another 9 s still give no answer although 18 s have gone by. The tenth second
    // after the new tick cancels.
    const Case cases[] = {
        { "no input", { { 9, ' ' }, { 1, ' ' } }, TformCapImgViewer::mrCancel },
        { "nine seconds", { { 9, ' ' } }, TformCapImgViewer::mrNone },
        { "unticked at nine", { { 9, '-' }, { 60, ' ' } }, TformCapImgViewer::mrNone },
        { "re-ticked at nine, 9 s later", { { 9, '-' }, { 0, '+' }, { 9, ' ' } }, TformCapImgViewer::mrNone },
        { "re-ticked at nine, 10 s later", { { 9, '-' }, { 0, '+' }, { 10, ' ' } },
            TformCapImgViewer::mrCancel },
    };
    for (const Case& c : cases) {
        uitest::TFakeClock clock;
        TformCapImgViewer window(nullptr, clock.Clock());
        for (const auto& [seconds, action] : c.Steps) {
            // The clock moves first, then the box changes, then the countdown is checked by hand,
            // so no real time passes. A step of 0 seconds changes the box at the same moment as
            // the step before it.
            clock.Advance(std::chrono::seconds(seconds));
            if (action != ' ')
                window.CheckBox1->setChecked(action == '+');
            window.CheckCountdown();
        }
        EXPECT_EQ(window.ModalResult(), c.Expected) << c.Name;
    }
}

TEST(CapImgViewer, EnterSendsAndTheCloseButtonCancels)
{
    uitest::TFakeClock clock;
    // Both windows report into this one list, so a second report from either would show up as an
    // extra entry in the comparison at the end.
    std::vector<TformCapImgViewer::EModalResult> told;
    const auto tell = [&](TformCapImgViewer::EModalResult aResult) { told.push_back(aResult); };
    TformCapImgViewer sent(nullptr, clock.Clock());
    sent.setImage(QImage(64, 48, QImage::Format_RGB32));
    sent.setOnModalResult(tell);
    sent.ShowModal();
    QTest::keyClick(&sent, Qt::Key_Return);
    EXPECT_EQ(sent.ModalResult(), TformCapImgViewer::mrOk);
    EXPECT_FALSE(sent.isVisible());

    TformCapImgViewer closed(nullptr, clock.Clock());
    closed.setOnModalResult(tell);
    closed.ShowModal();
    closed.close();
    EXPECT_EQ(closed.ModalResult(), TformCapImgViewer::mrCancel);
    EXPECT_FALSE(closed.CountdownRunning());
    EXPECT_EQ(told, (std::vector { TformCapImgViewer::mrOk, TformCapImgViewer::mrCancel }))
        << "each window tells its answer once";
}

// --- attachment viewer ----------------------------------------------------------------------

TEST(AttachImgViewer, StoredBoundsAreClampedToTheWorkArea)
{
    struct Case {
        QRect Stored;
        QRect Area;
        QRect Expected;
    };
    // The size is capped at 50 below the area's: 1440 - 50 = 1390 wide and 900 - 50 = 850 high. A
    // position left of or above the area moves to its edge. Position 1340, 750 is still kept,
    // while 1341, 751 goes back to the area's origin.
    const Case cases[] = {
        { { 10, 20, 640, 480 }, { 0, 0, 1440, 900 }, { 10, 20, 640, 480 } },
        { { -20, 20, 640, 480 }, { 0, 0, 1440, 900 }, { 0, 20, 640, 480 } },
        { { 10, 20, 5000, 480 }, { 0, 0, 1440, 900 }, { 10, 20, 1390, 480 } },
        { { 10, 20, 640, 900 }, { 0, 0, 1440, 900 }, { 10, 20, 640, 850 } },
        { { 1341, 751, 640, 480 }, { 0, 0, 1440, 900 }, { 0, 0, 640, 480 } },
        { { 1340, 750, 640, 480 }, { 0, 0, 1440, 900 }, { 1340, 750, 640, 480 } },
        { { 10, -1, 100, 80 }, { 0, 0, 1440, 900 }, { 10, 0, 100, 80 } },
        // A display left of the main one keeps its positions.
        { { -1500, 100, 640, 480 }, { -1920, 0, 1920, 1080 }, { -1500, 100, 640, 480 } },
        { { -2000, 100, 640, 480 }, { -1920, 0, 1920, 1080 }, { -1920, 100, 640, 480 } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(TformAttachImgViewer::ClampLastSettings(c.Stored, c.Area), c.Expected) << c.Stored.x();
}

class AttachImgViewerTest : public ::testing::Test {
protected:
    // Ends in a slash, so a file name can be appended directly.
    QString Folder() const { return dir.path() + u'/'; }
    // Writes a plain picture of the given size and returns its full path, so the call can stand as
    // an argument of PreviewAttachImg. The check is an EXPECT because a fatal ASSERT cannot be
    // used in a function that returns a value.
    QString SavePng(const QString& aName, int aWidth, int aHeight)
    {
        QImage image(aWidth, aHeight, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        const QString path = Folder() + aName;
        EXPECT_TRUE(image.save(path));
        return path;
    }

    QTemporaryDir dir;
    // Declared after dir and therefore destroyed before it, while the folder still exists.
    QWidget owner;
};

TEST_F(AttachImgViewerTest, OneViewerPerOwnerShowingTheLastImage)
{
    QWidget otherOwner;
    PreviewAttachImg(&owner, Folder(), SavePng("a.png", 40, 30));
    PreviewAttachImg(&owner, Folder(), SavePng("b.png", 50, 20));
    // Uses the a.png saved by the first call, so both owners have shown the same file and the
    // viewers can be told apart by owner alone.
    PreviewAttachImg(&otherOwner, Folder(), Folder() + "a.png");
    TformAttachImgViewer* viewer = TformAttachImgViewer::ViewerOf(&owner);
    ASSERT_NE(viewer, nullptr);
    EXPECT_NE(TformAttachImgViewer::ViewerOf(&otherOwner), viewer);
    EXPECT_EQ(viewer->FilePath(), Folder() + "b.png");
    EXPECT_EQ(viewer->StatusText(), QStringLiteral("W x H : 50 x 20, 파일명 : b.png"));
    EXPECT_TRUE(viewer->CopyMenuAttached());

    // A missing file changes nothing.
    viewer->AssignImgFile(Folder() + "missing.png");
    EXPECT_EQ(viewer->FilePath(), Folder() + "b.png");

    // A QPointer turns null when its object is deleted, which the plain pointer above would not
    // show.
    QPointer<TformAttachImgViewer> closing = viewer;
    TformAttachImgViewer::CloseAllPrevImgViewer();
    // Runs the pending deferred deletes at once, since no event loop is running here that would do
    // it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closing.isNull());
    EXPECT_EQ(TformAttachImgViewer::ViewerOf(&owner), nullptr);
    EXPECT_EQ(TformAttachImgViewer::ViewerOf(&otherOwner), nullptr);
}

TEST_F(AttachImgViewerTest, RotationZoomAndKeys)
{
    PreviewAttachImg(&owner, Folder(), SavePng("a.png", 40, 30));
    TformAttachImgViewer& viewer = *TformAttachImgViewer::ViewerOf(&owner);
    std::vector<int> angles;
    // Four quarter turns come back to the start, so the last angle is 0 and not 360.
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(&viewer, Qt::Key_R, Qt::ControlModifier);
        angles.push_back(viewer.RotationAngle());
    }
    EXPECT_EQ(angles, (std::vector<int> { 90, 180, 270, 0 }));

    // Seven presses must end at position 0 and not below it.
    for (int i = 0; i < 7; ++i)
        QTest::keyClick(&viewer, Qt::Key_Minus, Qt::ControlModifier | Qt::KeypadModifier);
    EXPECT_EQ(viewer.ZoomPosition(), 0);
    QTest::keyClick(&viewer, Qt::Key_Minus, Qt::ControlModifier); // not the keypad's
    viewer.TrackBar1->setValue(10);
    // Zooming in at position 10 must leave the slider there, as that is its upper end.
    viewer.ZoomImage(true);
    EXPECT_EQ(viewer.ZoomPosition(), 10);
    viewer.TrackBar1->setValue(8);
    // ZoomedSize follows the slider, so the size at position 8 is kept before the slider moves to
    // 5, where half of it is expected.
    const QSize box = viewer.ZoomedSize();
    viewer.TrackBar1->setValue(5);
    EXPECT_EQ(box, viewer.ZoomedSize() * 2);
    viewer.close();
}

TEST_F(AttachImgViewerTest, LastSettingsAreWrittenOnCloseUnlessMaximised)
{
    TformAttachImgViewer* viewer = TformAttachImgViewer::GetformAttachImgViewer(&owner, Folder());
    viewer->resize(500, 400);
    viewer->move(30, 40);
    viewer->close();
    // The closed viewer has to be destroyed before the next call for this owner, which is meant to
    // build a new one from the stored bounds.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QString ini = Folder() + TformAttachImgViewer::kIniFileName;
    {
        const TSyncIni stored(ini);
        EXPECT_EQ(stored.ReadInt64("LastSettings", "Width", 0), 500);
        EXPECT_EQ(stored.ReadInt64("LastSettings", "Height", 0), 400);
    }

    viewer = TformAttachImgViewer::GetformAttachImgViewer(&owner, Folder());
    EXPECT_EQ(viewer->size(), QSize(500, 400));
    QFile before(ini);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    // The raw bytes are compared after the second close, so a change to any key is noticed, not
    // just to the two read above.
    const QByteArray text = before.readAll();
    viewer->showMaximized();
    viewer->close();
    QFile after(ini);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), text);
}

// Never placed before, the viewer opens beside its chat window, and a picture
// shown as it opens fills the view once the window is laid out.
TEST_F(AttachImgViewerTest, TheFirstViewerOpensBesideItsWindowWithThePictureFittedToTheView)
{
    QWidget chat;
    // Without a frame, frameGeometry equals the geometry set below: the top is 40 and the right
    // edge is 0 + 150 - 1 = 149.
    chat.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    chat.setGeometry(0, 40, 150, 500); // room for the viewer on its right on the 800 x 600 screen
    PreviewAttachImg(&chat, Folder(), SavePng("wide.png", 640, 400));
    TformAttachImgViewer& viewer = *TformAttachImgViewer::ViewerOf(&chat);
    EXPECT_EQ(viewer.frameGeometry().top(), chat.frameGeometry().top());
    EXPECT_GT(viewer.frameGeometry().left(), chat.frameGeometry().right()) << "right of the chat window";

    const auto* view = viewer.findChild<QScrollArea*>(QStringLiteral("ScrollBox1"))->viewport();
    const auto* picture = viewer.findChild<QLabel*>(QStringLiteral("ImageControl1"));
    // Fitted: as large as the view allows in one direction, its proportions kept.
    const auto fitted = [&] {
        const QSize shown = picture->pixmap().size();
        return shown.width() >= view->width() - 10 || shown.height() >= view->height() - 10;
    };
    EXPECT_TRUE(testsupport::waitUntil(fitted)) << picture->pixmap().width() << " in " << view->width();
    // The tolerance covers rounding to whole pixels: a picture 500 wide is 312 high, and 312 * 1.6
    // gives 499.2.
    EXPECT_NEAR(picture->pixmap().height() * 640.0 / 400.0, picture->pixmap().width(), 2.0);
    EXPECT_GT(view->width(), 400);

    // A larger window keeps the picture fitted.
    viewer.resize(viewer.width() + 60, viewer.height() + 60);
    EXPECT_TRUE(testsupport::waitUntil(fitted)) << picture->pixmap().width() << " in " << view->width();
    viewer.close();
}

// Computes the checksum a PNG chunk needs, bit by bit from the lowest bit up. The register starts
// with all bits set and is inverted at the end. In the inner loop 0u - (crc & 1u) is all ones when
// the low bit is set and 0 otherwise, so the constant is applied without a branch.
quint32 Crc32(const QByteArray& aData)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : aData) {
        // The cast matters where char is signed: 0x89 would otherwise widen to 0xFFFFFF89 and
        // disturb the upper bits.
        crc ^= static_cast<quint8>(byte);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Builds one PNG chunk. The length counts the data alone, while the checksum covers type and data;
// both are big-endian. The 13-byte header below becomes 4 + 4 + 13 + 4 = 25 bytes.
QByteArray Chunk(const QByteArray& aType, const QByteArray& aData)
{
    QByteArray length(4, '\0');
    qToBigEndian<quint32>(static_cast<quint32>(aData.size()), length.data());
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(Crc32(aType + aData), crc.data());
    return length + aType + aData + crc;
}

TEST_F(AttachImgViewerTest, AHugeImageIsRefusedNotDecoded)
{
    // A small file that claims 30,000 x 30,000 RGBA pixels (3.6 GB decoded).
    QByteArray header(13, '\0');
    // Width and height fill the first eight bytes. The last three bytes stay 0, the standard
    // values for compression, filter and interlace.
    qToBigEndian<quint32>(30000, header.data());
    qToBigEndian<quint32>(30000, header.data() + 4);
    header[8] = 8; // bit depth
    header[9] = 6; // RGBA
    // qCompress puts a 4-byte length before the zlib stream, and PNG wants the stream alone, hence
    // mid(4). The data is a single row, one filter byte and 30000 * 4 bytes of pixels, so the file
    // stays small.
    const QByteArray rows = qCompress(QByteArray(30000 * 4 + 1, '\0')).mid(4);
    const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", header) + Chunk("IDAT", rows)
        + Chunk("IEND", {});
    const QString bomb = Folder() + "bomb.png";
    QFile file(bomb);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(png);
    // Closing flushes the bytes to disk before the viewer reads them.
    file.close();

    // A good picture comes first, so the test can tell that the refused file leaves the 40 x 30
    // image in place, while the status text changes and the copy menu goes.
    PreviewAttachImg(&owner, Folder(), SavePng("a.png", 40, 30));
    TformAttachImgViewer& viewer = *TformAttachImgViewer::ViewerOf(&owner);
    viewer.AssignImgFile(bomb);
    EXPECT_TRUE(viewer.StatusText().startsWith(QStringLiteral("열기 오류 : ")))
        << viewer.StatusText().toStdString();
    EXPECT_EQ(viewer.Image().size(), QSize(40, 30));
    EXPECT_FALSE(viewer.CopyMenuAttached());
    viewer.close();
}

} // namespace
