#include "ui/chat/EmoticonPicker.h"

#include "ui/forms/WindowPlacement.h"

#include "ui/forms/PlainText.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFileInfo>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <tuple>
#include <utility>

namespace {

constexpr int kPadding = 4;
constexpr int kGap = 4;

} // namespace

class TEmoticonPicker::TPicture : public QLabel {
public:
    TPicture(TEmoticonPicker& aPicker, TEmoticon aEmoticon, QWidget* aParent)
        : QLabel(aParent)
        , FPicker(aPicker)
        , FEmoticon(std::move(aEmoticon))
    {
        setObjectName(FEmoticon.Name);
        setFixedSize(kPictureSize, kPictureSize);
        setScaledContents(true);
        setPixmap(QPixmap(FEmoticon.LocalFilePath));
        setToolTip(PlainToolTip(FEmoticon.Desc));
        setCursor(Qt::PointingHandCursor);
    }
    const TEmoticon& Emoticon() const { return FEmoticon; }

protected:
    void mouseReleaseEvent(QMouseEvent* aEvent) override
    {
        // The release that ends a double click is no click: it would preview the sent emoticon again.
        if (std::exchange(FEndsDoubleClick, false))
            return;
        if (aEvent->button() == Qt::LeftButton && rect().contains(aEvent->position().toPoint())
            && FPicker.OnEmoticonClick)
            FPicker.OnEmoticonClick(FEmoticon);
    }
    void mouseDoubleClickEvent(QMouseEvent* aEvent) override
    {
        if (aEvent->button() != Qt::LeftButton)
            return;
        FEndsDoubleClick = true;
        if (FPicker.OnEmoticonDblClick)
            FPicker.OnEmoticonDblClick(FEmoticon);
    }
    void enterEvent(QEnterEvent*) override
    {
        if (FPicker.FHighlightOnHover)
            FPicker.Highlight(this);
    }

private:
    TEmoticonPicker& FPicker;
    const TEmoticon FEmoticon;
    bool FEndsDoubleClick = false;
};

TEmoticonPicker::TEmoticonPicker(QWidget* aParent)
    : QFrame(aParent, Qt::Popup)
    , FScroll(new QScrollArea(this))
    , FFlowLayout(new QWidget)
    , FEmptyText(new QLabel(QStringLiteral("사용할 수 있는 이모티콘이 없습니다."), this))
{
    setObjectName(QStringLiteral("popEmoticon"));
    setFixedSize(kWidth, kHeight);
    setFrameShape(QFrame::Box);
    setStyleSheet(QStringLiteral("#popEmoticon { background: white; border: 1px solid #c8c8c8; }"
                                 "#popEmoticon QAbstractScrollArea, #FlowLayout1 { background: white; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    // More pictures than the popup holds scroll instead of being cut off.
    FScroll->setFrameShape(QFrame::NoFrame);
    FScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FFlowLayout->setObjectName(QStringLiteral("FlowLayout1"));
    FFlowLayout->setStyleSheet(QStringLiteral("background: white;"));
    FScroll->setWidget(FFlowLayout);
    layout->addWidget(FScroll);
    FEmptyText->setObjectName(QStringLiteral("lbEmoticonEmpty"));
    FEmptyText->setTextFormat(Qt::PlainText);
    FEmptyText->setAlignment(Qt::AlignCenter);
    FEmptyText->setWordWrap(true);
    FEmptyText->setStyleSheet(QStringLiteral("color: #888888;"));
    layout->addWidget(FEmptyText);
    PlacePictures();
}

void TEmoticonPicker::Fill(const TEmoticonCatalogue::TEmoticonList& aCatalogue)
{
    if (!FEmoticonList.empty())
        return;
    std::vector<const TEmoticon*> found;
    for (const auto& [key, emoticon] : aCatalogue)
        if (emoticon && QFileInfo(emoticon->LocalFilePath).isFile())
            found.push_back(emoticon.get());
    // By name; pictures of one name in several folders keep a fixed order.
    std::sort(found.begin(), found.end(), [](const TEmoticon* a, const TEmoticon* b) {
        return std::tie(a->Name, a->LocalFilePath) < std::tie(b->Name, b->LocalFilePath);
    });
    for (const TEmoticon* emoticon : found)
        FEmoticonList.push_back(new TPicture(*this, *emoticon, FFlowLayout));
    PlacePictures();
}

std::vector<const TEmoticon*> TEmoticonPicker::Emoticons() const
{
    std::vector<const TEmoticon*> list;
    for (const TPicture* picture : FEmoticonList)
        list.push_back(&picture->Emoticon());
    return list;
}

void TEmoticonPicker::PlacePictures()
{
    const int step = kPictureSize + kGap;
    const int inner = kWidth - 2 * frameWidth() - 2 * kPadding;
    int columns = std::max(1, (inner + kGap) / step);
    const auto rowsOf = [&](int aColumns) { return (int(FEmoticonList.size()) + aColumns - 1) / aColumns; };
    const auto heightOf = [&](int aRows) { return 2 * kPadding + std::max(0, aRows * step - kGap); };
    const int visible = kHeight - 2 * frameWidth() - 2;
    const bool scrolls = heightOf(rowsOf(columns)) > visible;
    if (scrolls) // the scroll bar takes its width from the flow
        columns = std::max(1, (inner - FScroll->verticalScrollBar()->sizeHint().width() + kGap) / step);
    for (size_t i = 0; i < FEmoticonList.size(); ++i)
        FEmoticonList[i]->move(kPadding + int(i % columns) * step, kPadding + int(i / columns) * step);
    FFlowLayout->setFixedSize(2 * kPadding + columns * step - kGap, heightOf(rowsOf(columns)));
    FScroll->setVisible(!FEmoticonList.empty());
    FEmptyText->setVisible(FEmoticonList.empty());
}

void TEmoticonPicker::Popup(QWidget* aAnchor)
{
    // Against the chat window, beside the anchor and centred on it, so the page's
    // preview stays in sight: left of the window, else right of it where the
    // screen has room; on a screen the window fills, over the page just above
    // the anchor. Always inside the screen.
    const QRect window = aAnchor->window()->frameGeometry();
    const QRect anchor(aAnchor->mapToGlobal(QPoint(0, 0)), aAnchor->size());
    const QScreen* screen = aAnchor->screen();
    const QRect area = screen ? screen->availableGeometry() : window.united(QRect(QPoint(0, 0), size()));
    QRect place(QPoint(window.left() - width(), anchor.center().y() - height() / 2), size());
    if (place.left() < area.left()) {
        place.moveLeft(window.right() + 1);
        if (place.right() > area.right())
            place.moveBottomRight(QPoint(anchor.right(), anchor.top() - 1));
    }
    place.moveLeft(std::clamp(place.left(), area.left(), std::max(area.left(), area.right() - width() + 1)));
    place.moveTop(std::clamp(place.top(), area.top(), std::max(area.top(), area.bottom() - height() + 1)));
    move(place.topLeft());
    show();
    // The platform's frame around the popup is known once it is shown.
    FitInWorkArea(*this);
    raise();
}

void TEmoticonPicker::mousePressEvent(QMouseEvent* aEvent)
{
    if (rect().contains(aEvent->position().toPoint())) {
        QFrame::mousePressEvent(aEvent);
        return;
    }
    // The popup holds the pointer, so a press elsewhere comes here: it closes
    // the picker and goes on, within this program, to the window under the
    // pointer, whose widget then takes the release as well. Qt hands it on by
    // itself only on some platforms, and only from the popup's default handler,
    // which is not called here.
    close();
    const QPointF global = aEvent->globalPosition();
    QWidget* under = QApplication::widgetAt(global.toPoint());
    if (!under || (FOpener && (under == FOpener || FOpener->isAncestorOf(under))))
        return;
    QWindow* window = under->window()->windowHandle();
    if (!window)
        return;
    // The press never reached the window manager, which would have brought that window forward.
    if (!under->isActiveWindow()) {
        under->activateWindow();
        under->window()->raise();
    }
    QMouseEvent press(QEvent::MouseButtonPress, window->mapFromGlobal(global), global, aEvent->button(),
        aEvent->buttons(), aEvent->modifiers(), aEvent->pointingDevice());
    press.setTimestamp(aEvent->timestamp());
    QCoreApplication::sendEvent(window, &press);
}

void TEmoticonPicker::Highlight(QWidget* aPicture)
{
    if (!FGlowEffect) {
        FGlowEffect = new QGraphicsDropShadowEffect;
        FGlowEffect->setColor(QColor(0xff, 0xd7, 0x00, int(0.9 * 255)));
        FGlowEffect->setOffset(0, 0);
        FGlowEffect->setBlurRadius(kPictureSize * 0.4);
    }
    // Installing the effect on this picture takes it off the one it lit before.
    aPicture->setGraphicsEffect(FGlowEffect);
    FGlowEffect->setEnabled(true);
    aPicture->update();
}
