#pragma once
// The viewer of an image attachment: one per owner window (opening another
// image from the same window shows it in that window's viewer), eleven zoom
// steps, quarter-turn rotations, copy to the clipboard, and the last size and
// position kept in imgviewer.ini; never placed before, it opens beside the
// window that opens it. Files are decoded through QImageReader,
// whose allocation limit refuses images too large to hold in memory.
#include "ui/forms/ConstrainedForm.h"

#include <QImage>
#include <QRect>
#include <QString>

#include <array>
#include <functional>
#include <map>

class QLabel;
class QMenu;
class QPushButton;
class QScrollArea;
class QSlider;
class TFrameFormDefault;

class TformAttachImgViewer : public TConstrainedForm {
public:
    // Slider position to percent of the scroll box's size.
    static constexpr std::array<int, 11> kZoomPercent { 10, 30, 50, 70, 90, 100, 120, 150, 200, 300, 500 };
    static constexpr int kDefaultWidth = 640;
    static constexpr int kDefaultHeight = 480;
    static inline const QString kIniFileName = QStringLiteral("imgviewer.ini");
    static inline const QString kIniSection = QStringLiteral("LastSettings");

    // aAppSettingPath: the folder of imgviewer.ini, ending in a separator.
    TformAttachImgViewer(QWidget* aOwner, const QString& aAppSettingPath);
    ~TformAttachImgViewer() override;

    // The owner's viewer, made (hidden, last settings applied) when it has none.
    static TformAttachImgViewer* GetformAttachImgViewer(QWidget* aOwner, const QString& aAppSettingPath);
    static TformAttachImgViewer* ViewerOf(const QObject* aOwner);
    // Closes every viewer; one that fails to close does not stop the others.
    static void CloseAllPrevImgViewer();
    // The stored bounds clamped to the display's work area: a width or height
    // beyond the area less 50 shrinks to it; a left edge outside the area's
    // left to its right less 100, or a top edge outside its top to its bottom
    // less 150, moves to the area's edge.
    static QRect ClampLastSettings(const QRect& aStored, const QRect& aWorkArea);

    // Shows aFilePath; a missing file changes nothing, a file that cannot be
    // read leaves the previous image and reports the error in the status text.
    void AssignImgFile(const QString& aFilePath);
    const QString& FilePath() const { return FFilePath; }
    const QImage& Image() const { return FImage; }
    QString StatusText() const;
    bool CopyMenuAttached() const;

    void ZoomImage(bool aZoomIn);
    int ZoomPosition() const;
    // The size the image is drawn at for the slider's position.
    QSize ZoomedSize() const;
    void RotateImage();
    int RotationAngle() const { return FRotationAngle; }
    // Puts the file's image, as stored, on the clipboard.
    void ImageToClipboard();
    // "파일 폴더열기": reveals the file in the file manager; replaceable for tests.
    void setFolderOpener(std::function<void(const QString& aFolder, const QString& aFileName)> aValue)
    {
        FFolderOpener = std::move(aValue);
    }
    QString IniPath() const { return FAppSettingPath + kIniFileName; }

    QSlider* TrackBar1;
    QPushButton* Button1;
    QPushButton* Button2;

protected:
    void keyPressEvent(QKeyEvent* aEvent) override;
    bool eventFilter(QObject* aWatched, QEvent* aEvent) override;
    void closeEvent(QCloseEvent* aEvent) override;

private:
    void ApplyLastSettings();
    void StoreLastSettings();
    void TrackBar1Change();
    // The image control at the scroll box's size less 5, the image drawn into it.
    void FitImageToBox();
    void DrawImage();

    QString FAppSettingPath;
    QString FFilePath;
    QImage FImage;
    int FRotationAngle = 0;
    // The image follows the scroll box's size until the slider is moved.
    bool FFitToBox = false;
    QObject* FOwnerKey;
    TFrameFormDefault* FrameFormDefault1;
    QScrollArea* ScrollBox1;
    QLabel* ImageControl1;
    QLabel* Text1;
    QMenu* PopupMenu1;
    std::function<void(const QString& aFolder, const QString& aFileName)> FFolderOpener;
};

// Opens aFilePath in aOwner's viewer, showing the viewer when it is hidden.
void PreviewAttachImg(QWidget* aOwner, const QString& aAppSettingPath, const QString& aFilePath);
