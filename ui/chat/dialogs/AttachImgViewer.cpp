/*
 * Shows an image file in a frameless window of which each owner has one, found through a static
 * registry. PreviewAttachImg fetches or makes the viewer, shows it and hands it the path;
 * AssignImgFile decodes the file into FImage, and each later change of zoom, angle or window size
 * draws again from that image. FFitToBox decides who sets the picture's size: the scroll box after
 * a new image, the slider once it has moved. Bounds are read from the ini file in the constructor
 * and written back on closing.
 */
#include "ui/chat/dialogs/AttachImgViewer.h"

#include "foundation/base/SyncIni.h"
#include "foundation/client/ClientLib.h"
#include "ui/chat/dialogs/ImgWindowBar.h"
#include "ui/forms/FrameFormDefault.h"
#include "ui/forms/PlainText.h"
#include "ui/forms/WindowPlacement.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSlider>
#include <QTransform>
#include <QVBoxLayout>

#include <cmath>
#include <vector>

namespace {

// Owner to viewer; the viewers are not owned here. Main thread only.
std::map<const QObject*, TformAttachImgViewer*>& Registry()
{
    static std::map<const QObject*, TformAttachImgViewer*> registry;
    return registry;
}

// The image in the file, decoded within QImageReader's allocation limit;
// the reader's error text when it cannot be read.
bool ReadImage(const QString& aPath, QImage& aImage, QString& aError)
{
    QImageReader reader(aPath);
    if (reader.read(&aImage))
        return true;
    aError = reader.errorString();
    return false;
}

// The area of the owner's display when there is an owner, otherwise the primary one; the fixed
// rectangle covers a run without a screen.
QRect WorkArea(const QWidget* aOwner)
{
    if (aOwner)
        return WorkAreaOf(*aOwner->window());
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
}

} // namespace

TformAttachImgViewer::TformAttachImgViewer(QWidget* aOwner, const QString& aAppSettingPath)
    : TConstrainedForm(aOwner)
    , FAppSettingPath(aAppSettingPath)
    , FOwnerKey(aOwner)
{
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("첨부이미지 미리보기"));
    SetMinSize(200, 150);
    // A null owner is a key like another, so viewers made without an owner share one entry. A
    // second viewer built directly for the same owner takes the entry over from the first.
    Registry()[FOwnerKey] = this;
    // The viewer closes with its window, keeping its place for the next one.
    if (aOwner)
        aOwner->installEventFilter(this);

    FrameFormDefault1 = new TFrameFormDefault(this);
    FrameFormDefault1->init(false, ftGray, QStringLiteral("첨부 이미지 미리보기"));
    QWidget* content = FrameFormDefault1->ContentArea();
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    ScrollBox1 = new QScrollArea(content);
    ScrollBox1->setObjectName(QStringLiteral("ScrollBox1"));
    ScrollBox1->setAlignment(Qt::AlignCenter);
    ScrollBox1->setContentsMargins(5, 5, 5, 5);
    ImageControl1 = new QLabel;
    ImageControl1->setObjectName(QStringLiteral("ImageControl1"));
    ImageControl1->setAlignment(Qt::AlignCenter);
    ScrollBox1->setWidget(ImageControl1);
    // The view gets its size only once the window is laid out, after the
    // first image may have come: the picture follows the view's size.
    ScrollBox1->viewport()->installEventFilter(this);
    layout->addWidget(ScrollBox1, 1);
    // AddImgWindowBar has to run this lambda before it returns: it sets TrackBar1 and Text1, and
    // TrackBar1 is connected further down in this constructor.
    const TImgWindowBarButtons buttons = AddImgWindowBar(layout, QStringLiteral("파일 폴더열기"),
        QStringLiteral("닫  기"), [this](QWidget* aBar, QHBoxLayout* aRow) {
            auto* left = new QVBoxLayout;
            left->setSpacing(0);
            TrackBar1 = new QSlider(Qt::Horizontal, aBar);
            TrackBar1->setObjectName(QStringLiteral("TrackBar1"));
            TrackBar1->setRange(0, 10);
            TrackBar1->setValue(5);
            TrackBar1->setFixedSize(200, 20);
            // Shows the file name the sender chose.
            Text1 = NewPlainLabel(aBar);
            Text1->setObjectName(QStringLiteral("Text1"));
            Text1->setFixedHeight(22);
            Text1->setStyleSheet(QStringLiteral("color: red;"));
            left->addWidget(TrackBar1);
            left->addWidget(Text1);
            aRow->addLayout(left, 1);
        });
    Button1 = buttons.Button1;
    Button2 = buttons.Button2;

    PopupMenu1 = new QMenu(this);
    PopupMenu1->addAction(QStringLiteral("클립보드에 복사"), this, &TformAttachImgViewer::ImageToClipboard);
    // The signal is connected once and the policy serves as the switch: customContextMenuRequested
    // is emitted only under CustomContextMenu, which AssignImgFile sets after a successful read.
    ImageControl1->setContextMenuPolicy(Qt::NoContextMenu);
    connect(ImageControl1, &QWidget::customContextMenuRequested, this,
        [this](const QPoint& aPos) { PopupMenu1->popup(ImageControl1->mapToGlobal(aPos)); });

    FFolderOpener
        = [](const QString& aFolder, const QString& aFileName) { ShellOpenStore(aFolder, aFileName); };
    // Connected after the setValue(5) above, so the starting position (100 percent) does not count
    // as a move of the slider. From here on any change of value, by mouse or through ZoomImage,
    // ends the fit to the box.
    connect(TrackBar1, &QSlider::valueChanged, this, [this] {
        FFitToBox = false;
        TrackBar1Change();
    });
    connect(Button1, &QPushButton::clicked, this, [this] {
        // The file is looked up at the click, since it may have been moved or deleted while the
        // viewer was open.
        const QFileInfo file(FFilePath);
        if (!FFilePath.isEmpty() && file.exists())
            FFolderOpener(file.absolutePath() + u'/', file.fileName());
    });
    connect(Button2, &QPushButton::clicked, this, &QWidget::close);
    ApplyLastSettings();
}

TformAttachImgViewer::~TformAttachImgViewer()
{
    auto& registry = Registry();
    const auto it = registry.find(FOwnerKey);
    // The entry may by now belong to a newer viewer of the same owner, so it is erased only while
    // it still points here.
    if (it != registry.end() && it->second == this)
        registry.erase(it);
}

TformAttachImgViewer* TformAttachImgViewer::ViewerOf(const QObject* aOwner)
{
    const auto it = Registry().find(aOwner);
    return it == Registry().end() ? nullptr : it->second;
}

TformAttachImgViewer* TformAttachImgViewer::GetformAttachImgViewer(
    QWidget* aOwner, const QString& aAppSettingPath)
{
    // aAppSettingPath matters only for a new viewer; an existing one keeps the folder it was made
    // with.
    if (TformAttachImgViewer* viewer = ViewerOf(aOwner))
        return viewer;
    return new TformAttachImgViewer(aOwner, aAppSettingPath);
}

void TformAttachImgViewer::CloseAllPrevImgViewer()
{
    // Collected first, so that a viewer leaving the registry while it closes cannot invalidate the
    // loop's iterator.
    std::vector<TformAttachImgViewer*> viewers;
    for (const auto& [owner, viewer] : Registry())
        viewers.push_back(viewer);
    for (TformAttachImgViewer* viewer : viewers) {
        try {
            viewer->close();
        } catch (const std::exception& e) {
            AddLog(lolWarn, QStringLiteral("TformAttachImgViewer.CloseAllPrevImgViewer / ") + e.what());
        }
    }
}

// Left and top are judged by themselves, not with the size, so a window may reach past the right
// or bottom edge as long as its corner stays reachable. In an area of 1920 x 1080 at 0,0, a stored
// left of 1900 exceeds 1820 and becomes 0, a left of 1800 stays, and a width of 2000 becomes 1870.
QRect TformAttachImgViewer::ClampLastSettings(const QRect& aStored, const QRect& aWorkArea)
{
    QRect result = aStored;
    result.setWidth(std::min(aStored.width(), aWorkArea.width() - 50));
    result.setHeight(std::min(aStored.height(), aWorkArea.height() - 50));
    int left = aStored.left();
    if (left < aWorkArea.left() || left > aWorkArea.left() + aWorkArea.width() - 100)
        left = aWorkArea.left();
    int top = aStored.top();
    if (top < aWorkArea.top() || top > aWorkArea.top() + aWorkArea.height() - 150)
        top = aWorkArea.top();
    result.moveTopLeft(QPoint(left, top));
    return result;
}

void TformAttachImgViewer::ApplyLastSettings()
{
    const TSyncIni ini(IniPath());
    const QRect stored(static_cast<int>(ini.ReadInt64(kIniSection, QStringLiteral("Left"), 0)),
        static_cast<int>(ini.ReadInt64(kIniSection, QStringLiteral("Top"), 0)),
        static_cast<int>(ini.ReadInt64(kIniSection, QStringLiteral("Width"), kDefaultWidth)),
        static_cast<int>(ini.ReadInt64(kIniSection, QStringLiteral("Height"), kDefaultHeight)));
    const QRect area = WorkArea(parentWidget());
    QRect bounds = ClampLastSettings(stored, area);
    // Never placed before: beside the chat window that opens it, not in the screen's corner.
    const bool placed = !ini.ReadString(kIniSection, QStringLiteral("Left"), QString()).isEmpty();
    // ReadInt64 gives 0 both for a missing Left and for a stored 0, so the entry is read as text
    // to tell the two apart. Only the position is replaced here; the clamped size is kept.
    if (!placed && parentWidget())
        bounds = BesideWindow(bounds.size(), parentWidget()->window()->frameGeometry(), area);
    resize(bounds.size());
    move(bounds.topLeft());
}

void TformAttachImgViewer::StoreLastSettings()
{
    // A minimized or maximized window does not have the bounds the user gave it, so the values
    // stored earlier stay.
    if (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized))
        return;
    TSyncIni ini(IniPath());
    ini.WriteInt64(kIniSection, QStringLiteral("Width"), width());
    ini.WriteInt64(kIniSection, QStringLiteral("Height"), height());
    ini.WriteInt64(kIniSection, QStringLiteral("Left"), x());
    ini.WriteInt64(kIniSection, QStringLiteral("Top"), y());
    ini.UpdateFile();
}

void TformAttachImgViewer::AssignImgFile(const QString& aFilePath)
{
    ImageControl1->setContextMenuPolicy(Qt::NoContextMenu);
    if (!QFileInfo::exists(aFilePath))
        return;
    FFilePath = aFilePath;
    // Decoded into a local image, so that a failed read leaves FImage, and with it the picture on
    // show, as it was.
    QImage image;
    QString error;
    if (!ReadImage(aFilePath, image, error)) {
        Text1->setText(QStringLiteral("열기 오류 : ") + error);
        return;
    }
    FImage = image;
    Text1->setStyleSheet(QStringLiteral("color: #0000FF;"));
    // The file name goes in last: arg() fills the lowest marker left, so a "%1" inside the name
    // would be taken for a marker by any later arg().
    Text1->setText(QStringLiteral("W x H : %1 x %2, 파일명 : %3")
                       .arg(FImage.width())
                       .arg(FImage.height())
                       .arg(QFileInfo(aFilePath).fileName()));
    // A new image starts at the scroll box's size whatever the slider shows.
    FFitToBox = true;
    FitImageToBox();
    ImageControl1->setContextMenuPolicy(Qt::CustomContextMenu);
}

QString TformAttachImgViewer::StatusText() const
{
    return Text1->text();
}

bool TformAttachImgViewer::CopyMenuAttached() const
{
    return ImageControl1->contextMenuPolicy() == Qt::CustomContextMenu;
}

int TformAttachImgViewer::ZoomPosition() const
{
    return TrackBar1->value();
}

QSize TformAttachImgViewer::ZoomedSize() const
{
    // Percentages are of the visible box, not of the image's pixels. With a box of 600 x 400 and
    // the slider at 6 (120 percent) the result is 720 x 480; DrawImage then fits an image of 1000
    // x 500 into it as 720 x 360.
    const QSize box = ScrollBox1->viewport()->size();
    const int percent = kZoomPercent[static_cast<size_t>(ZoomPosition())];
    return QSize(static_cast<int>(std::lround(box.width() * percent / 100.0)),
        static_cast<int>(std::lround(box.height() * percent / 100.0)));
}

void TformAttachImgViewer::FitImageToBox()
{
    const QSize box = ScrollBox1->viewport()->size();
    // Staying 5 below the viewport keeps the scroll bars away; they would shrink the viewport and
    // cause another resize. The lower bound of 1 covers a box that is not laid out yet.
    ImageControl1->resize(std::max(1, box.width() - 5), std::max(1, box.height() - 5));
    DrawImage();
}

bool TformAttachImgViewer::eventFilter(QObject* aWatched, QEvent* aEvent)
{
    if (aWatched == ScrollBox1->viewport() && aEvent->type() == QEvent::Resize) {
        if (FFitToBox)
            FitImageToBox();
        else
            TrackBar1Change();
    }
    // The viewer closes with its chat window, keeping its place.
    if (aWatched == FOwnerKey && aEvent->type() == QEvent::Close && isVisible())
        close();
    // Both events are only observed and still go on to the base class, so the viewport and the
    // owner handle them as usual.
    return TConstrainedForm::eventFilter(aWatched, aEvent);
}

void TformAttachImgViewer::TrackBar1Change()
{
    ImageControl1->resize(ZoomedSize().expandedTo(QSize(1, 1)));
    DrawImage();
}

void TformAttachImgViewer::ZoomImage(bool aZoomIn)
{
    // Works through the slider, whose valueChanged does the resizing and drawing. At either end
    // the clamped value is unchanged, so no signal comes and nothing is redrawn.
    TrackBar1->setValue(std::clamp(TrackBar1->value() + (aZoomIn ? 1 : -1), 0, 10));
}

void TformAttachImgViewer::RotateImage()
{
    // Runs 0, 90, 180, 270 and back to 0. The control keeps its size; only the picture inside it
    // is fitted anew.
    FRotationAngle = FRotationAngle + 90 >= 360 ? 0 : FRotationAngle + 90;
    DrawImage();
}

void TformAttachImgViewer::DrawImage()
{
    if (FImage.isNull())
        return;
    // Each drawing starts from the untouched FImage, so repeated turns and zooms do not add up
    // losses. Turning comes before scaling because a quarter turn swaps width and height, and the
    // scaling must fit the turned shape.
    const QImage turned
        = FRotationAngle == 0 ? FImage : FImage.transformed(QTransform().rotate(FRotationAngle));
    ImageControl1->setPixmap(QPixmap::fromImage(
        turned.scaled(ImageControl1->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void TformAttachImgViewer::ImageToClipboard()
{
    if (FFilePath.isEmpty() || !QFileInfo::exists(FFilePath) || !QGuiApplication::clipboard())
        return;
    QApplication::setOverrideCursor(Qt::BusyCursor);
    QImage image;
    QString error;
    // Read from the file again, so the copy has neither the turn nor the zoom of the display. When
    // the read fails the clipboard keeps its content, and both outcomes reach the cursor's restore
    // below, which must pair with the override.
    if (ReadImage(FFilePath, image, error))
        QGuiApplication::clipboard()->setImage(image);
    QApplication::restoreOverrideCursor();
}

void TformAttachImgViewer::keyPressEvent(QKeyEvent* aEvent)
{
    if (aEvent->key() == Qt::Key_Escape) {
        close();
        return;
    }
    if (aEvent->modifiers() & Qt::ControlModifier) {
        const bool keypad = aEvent->modifiers() & Qt::KeypadModifier;
        switch (aEvent->key()) {
        case Qt::Key_C:
            ImageToClipboard();
            return;
        case Qt::Key_R:
            RotateImage();
            return;
        case Qt::Key_Plus:
            if (keypad)
                ZoomImage(true);
            return;
        case Qt::Key_Minus:
            if (keypad)
                ZoomImage(false);
            return;
        default:
            break;
        }
    }
    TConstrainedForm::keyPressEvent(aEvent);
}

void TformAttachImgViewer::closeEvent(QCloseEvent* aEvent)
{
    // Esc, the close button, the owner's closing and CloseAllPrevImgViewer all go through close(),
    // so this one place saves the bounds for each of them.
    StoreLastSettings();
    TConstrainedForm::closeEvent(aEvent);
}

void PreviewAttachImg(QWidget* aOwner, const QString& aAppSettingPath, const QString& aFilePath)
{
    TformAttachImgViewer* viewer = TformAttachImgViewer::GetformAttachImgViewer(aOwner, aAppSettingPath);
    // Shown before the image is assigned, so that the first fit can use the box's real size where
    // the layout is done; a later resize of the viewport corrects it otherwise.
    if (!viewer->isVisible())
        viewer->show();
    viewer->AssignImgFile(aFilePath);
}
