#pragma once
// The talk view's emoticon popup: the catalogue's pictures, 32 x 32 each,
// flowing left to right in the order of their names. A click chooses an
// emoticon for the page's preview, a double click sends it. The pictures are
// made once, at the first opening that finds any: emoticons that arrive later
// appear in windows opened later, or in an open picker that had none. Each
// picture keeps its own copy of its emoticon, so a catalogue replaced by a
// sync leaves nothing dangling. Without any picture it says so.
//
// A click outside closes the picker and still acts where it lands (the send
// button after an emoticon was chosen): the platform's popups would take it.
#include "core/emoticon/Emoticon.h"

#include <QFrame>
#include <QPointer>

#include <functional>
#include <vector>

class QGraphicsDropShadowEffect;
class QLabel;
class QScrollArea;

class TEmoticonPicker : public QFrame {
public:
    static constexpr int kWidth = 300;
    static constexpr int kHeight = 220;
    static constexpr int kPictureSize = 32;

    explicit TEmoticonPicker(QWidget* aParent);

    // Makes the pictures when there are none yet: the emoticons whose picture
    // file exists, sorted by name (an emoticon's name is its picture's objectName).
    void Fill(const TEmoticonCatalogue::TEmoticonList& aCatalogue);
    // The emoticons shown, in their order.
    std::vector<const TEmoticon*> Emoticons() const;
    // Opens against aAnchor's window beside aAnchor, inside the screen.
    void Popup(QWidget* aAnchor);
    // The button that opens the picker: a click on it while open only closes it.
    void setOpener(QWidget* aValue) { FOpener = aValue; }
    // Highlights the picture under the mouse (the test version of the program).
    void setHighlightOnHover(bool aValue) { FHighlightOnHover = aValue; }

    std::function<void(const TEmoticon& aEmoticon)> OnEmoticonClick;
    std::function<void(const TEmoticon& aEmoticon)> OnEmoticonDblClick;

protected:
    void mousePressEvent(QMouseEvent* aEvent) override;

private:
    class TPicture;
    void Highlight(QWidget* aPicture);
    void PlacePictures();

    QScrollArea* FScroll;
    QWidget* FFlowLayout;
    QLabel* FEmptyText; // shown instead of the pictures while there are none
    QPointer<QWidget> FOpener;
    std::vector<TPicture*> FEmoticonList; // children of FFlowLayout, sorted by name
    QGraphicsDropShadowEffect* FGlowEffect = nullptr; // owned by the picture it lights
    bool FHighlightOnHover = false;
};
