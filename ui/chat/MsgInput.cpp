/*
 * Turns typing, pasting and dropping in a chat's entry box into calls on the owner's callbacks.
 * The box offers each key to the form's handler before editing with it; Enter starts a short timer
 * whose timeout sends, and the button sends at once. A send first lets a chosen emoticon go out,
 * then offers the trimmed text, and the box is cleared once the owner takes it. Clearing starts a
 * second timer, which moves the focus to end a pending composition. Drops pass from the box to the
 * form and on to the owner, files one by one and then an end call.
 */
#include "ui/chat/MsgInput.h"

#include "foundation/base/Logger.h"
#include "foundation/platform/Syllable.h"
#include "ui/forms/FailedColour.h"
#include "ui/forms/TalkIdsDrag.h"

#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <exception>

namespace {

// Point sizes by zoom level: level 0 gives 12, level 4 gives 17, level 9 gives 27. The range check
// in SetZoomLevel must match the number of entries.
constexpr int kFontSizes[10] = { 12, 13, 14, 15, 17, 19, 21, 23, 25, 27 };

// A glyph of a colour font keeps its colours on a button turned off, where
// the others take the turned-off grey: drawn as an icon, it takes the style's
// turned-off look. Drawn aSide points square, for screens of one and two
// pixels a point.
QIcon GlyphIcon(const QString& aGlyph, const QFont& aFont, int aSide)
{
    QIcon icon;
    for (const qreal ratio : { 1.0, 2.0 }) {
        // For a side of 20 the pixmaps are 20 and 40 pixels wide. With the ratio set before
        // painting, both are drawn in the same 20-point coordinates.
        QPixmap pixmap(QSize(aSide, aSide) * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setFont(aFont);
        painter.drawText(QRect(0, 0, aSide, aSide), Qt::AlignCenter, aGlyph);
        // Painting has to end before the pixmap is copied into the icon.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

TMsgMemo::TMsgMemo(QWidget* aParent)
    : QPlainTextEdit(aParent)
{
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
}

// The document counts its closing paragraph mark as a character, hence the 1 taken off. Selected
// text counts as free, because an insertion replaces it: with 7,990 characters of which 5 are
// selected, 7,985 are used and 15 may come in. Never negative, so callers can pass the result to
// left().
int TMsgMemo::Room() const
{
    const QTextCursor cursor = textCursor();
    const int used = document()->characterCount() - 1 - (cursor.selectionEnd() - cursor.selectionStart());
    return std::max(0, kMaxLength - used);
}

// The handler has three answers: true consumes the key, false with the event ignored leaves it to
// the parent widgets, and false with the event still accepted lets the box edit with it.
void TMsgMemo::keyPressEvent(QKeyEvent* aEvent)
{
    if (OnKeyDown && OnKeyDown(aEvent)) {
        aEvent->accept();
        return;
    }
    // A key the handler ignored belongs to the window.
    if (!aEvent->isAccepted())
        return;
    const QString text = aEvent->text();
    // Backspace and Ctrl combinations carry no text or a control character, so they still work
    // when the box is full. A carriage return counts as text, since it adds a line break.
    const bool inserts = !text.isEmpty() && (text.at(0).isPrint() || text.at(0) == u'\r');
    if (inserts && text.size() > Room()) {
        aEvent->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(aEvent);
}

void TMsgMemo::inputMethodEvent(QInputMethodEvent* aEvent)
{
    const int room = Room();
    if (aEvent->commitString().size() <= room) {
        QPlainTextEdit::inputMethodEvent(aEvent);
        return;
    }
    // A commit that is too long is shortened, not dropped: with room for 2, the first 2 characters
    // of 3 go in. The preedit text, attributes and replacement range are carried over, so the
    // editor still updates the composition.
    QInputMethodEvent cut(aEvent->preeditString(), aEvent->attributes());
    cut.setCommitString(
        aEvent->commitString().left(room), aEvent->replacementStart(), aEvent->replacementLength());
    QPlainTextEdit::inputMethodEvent(&cut);
}

// The editor asks this before it accepts a drag, so it has to agree to whatever insertFromMimeData
// handles besides text.
bool TMsgMemo::canInsertFromMimeData(const QMimeData* aSource) const
{
    return aSource->hasUrls() || talkidsdrag::HasTalkIds(*aSource)
        || QPlainTextEdit::canInsertFromMimeData(aSource);
}

void TMsgMemo::insertFromMimeData(const QMimeData* aSource)
{
    // People dragged from the lists of this program come first; then files, then text.
    if (talkidsdrag::HasTalkIds(*aSource) && OnPeopleDropped
        && OnPeopleDropped(talkidsdrag::InviteList(*aSource)))
        return;
    // URLs without a local file among them, such as a dragged web link, fall through and are
    // inserted as text. In a mixed drop the local files are reported and the other URLs are left
    // out.
    if (aSource->hasUrls() && OnFilesDropped) {
        QStringList paths;
        for (const QUrl& url : aSource->urls())
            if (url.isLocalFile())
                paths.append(url.toLocalFile());
        if (!paths.isEmpty()) {
            OnFilesDropped(paths);
            return;
        }
    }
    if (aSource->hasText())
        insertPlainText(aSource->text().left(Room()));
}

TFrmMsgInput::TFrmMsgInput(QWidget* aParent)
    : QWidget(aParent)
    , FMemo(new TMsgMemo(this))
    , FBtFileTrans(new QToolButton(this))
    , FBtAttach(new QToolButton(this))
    , FBtEmoticon(new QToolButton(this))
    , FBtSend(new QPushButton(QStringLiteral("전송"), this))
    , FTmSend(new QTimer(this))
    , FTmClear(new QTimer(this))
    , FTmFocusDelay(new QTimer(this))
{
    setAutoFillBackground(true);
    setStyleSheet(QStringLiteral("TFrmMsgInput { background: white; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* toolbar = new QWidget(this);
    toolbar->setFixedHeight(25);
    toolbar->setStyleSheet(QStringLiteral(
        "QWidget { border-bottom: 1px solid #e1e1e1; background: white; }"
        "QToolButton { border: none; border-right: 1px solid #e1e1e1; min-width: 32px; max-width: 32px; }"
        "QToolButton:hover { background: #f0f0f0; }"));
    auto* tools = new QHBoxLayout(toolbar);
    tools->setContentsMargins(0, 0, 0, 0);
    tools->setSpacing(0);
    const struct {
        QToolButton* Button;
        const char* Name; // found by name in tests of whole windows
        const char* Text;
        const char* Tip;
    } buttons[] = { { FBtFileTrans, "btFileTrans", "⇪", "파일 전송" }, { FBtAttach, "btAttach", "📎", "첨부" },
        { FBtEmoticon, "btEmoticon", "☺", "이모티콘" } };
    for (const auto& b : buttons) {
        b.Button->setObjectName(QLatin1String(b.Name));
        b.Button->setText(QString::fromUtf8(b.Text));
        b.Button->setToolTip(QString::fromUtf8(b.Tip));
        b.Button->setFixedHeight(24);
        tools->addWidget(b.Button);
    }
    // The icon is as tall as a line of the button's font. The text stays set, but a tool button by
    // default shows its icon alone once it has one.
    const int glyphSide = QFontMetrics(FBtAttach->font()).height();
    FBtAttach->setIcon(GlyphIcon(FBtAttach->text(), FBtAttach->font(), glyphSide));
    FBtAttach->setIconSize(QSize(glyphSide, glyphSide));
    tools->addStretch();
    layout->addWidget(toolbar);

    auto* body = new QHBoxLayout;
    body->setContentsMargins(7, 2, 0, 2);
    body->setSpacing(0);
    FMemo->setFont(QFont(QStringLiteral("Noto Sans CJK KR"), kFontSizes[0]));
    // Read before ShowOffNotice can change the palette, so that a later ordinary notice can get
    // this colour back after a failed one.
    FOffTextColour = FMemo->palette().color(QPalette::Disabled, QPalette::Text);
    body->addWidget(FMemo, 1);
    auto* sendColumn = new QVBoxLayout;
    sendColumn->setContentsMargins(8, 8, 8, 10);
    FBtSend->setFixedWidth(63);
    FBtSend->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    // Greyed while the input is off (a secret room without its key): it sends nothing then.
    FBtSend->setStyleSheet(QStringLiteral("QPushButton { font-weight: bold; color: #1180d9; background: "
                                          "white; border: 1px solid #c8d6e5; border-radius: 3px; }"
                                          "QPushButton:disabled { color: #a8a8a8; border-color: #e1e1e1; }"));
    sendColumn->addWidget(FBtSend);
    body->addLayout(sendColumn);
    layout->addLayout(body, 1);

    // Each start gives one timeout, and starting a timer that is still running begins its wait
    // again.
    for (QTimer* timer : { FTmSend, FTmClear, FTmFocusDelay })
        timer->setSingleShot(true);
    FTmSend->setInterval(50);
    FTmClear->setInterval(5);
    FTmFocusDelay->setInterval(100);
    connect(FTmSend, &QTimer::timeout, this, [this] { SendTextMsg(); });
    connect(FTmClear, &QTimer::timeout, this, [this] {
        // The input may have been hidden since the timer was started; it must not reach for the
        // focus then.
        if (!isVisible())
            return;
        // Moving the focus away and back ends a pending composition.
        FBtSend->setFocus();
        QTextCursor cursor = FMemo->textCursor();
        cursor.clearSelection();
        FMemo->setTextCursor(cursor);
        FMemo->setFocus();
    });
    connect(FTmFocusDelay, &QTimer::timeout, this, [this] { FMemo->setFocus(); });
    connect(FBtSend, &QPushButton::clicked, this, [this] { SendTextMsg(); });
    FMemo->OnKeyDown = [this](QKeyEvent* aEvent) { return MemoKeyDown(aEvent); };
    FMemo->OnFilesDropped = [this](const QStringList& aPaths) { FilesDropped(aPaths); };
    // Without an owner's handler this is false, and the box goes on to treat the drop as files or
    // text.
    FMemo->OnPeopleDropped = [this](const QString& aTalkIds) {
        return OnObjectInputComplete && OnObjectInputComplete(aTalkIds);
    };
}

// Returns true for a key dealt with here. Before returning false it calls ignore() on keys meant
// for the window; without that the box would edit with them.
bool TFrmMsgInput::MemoKeyDown(QKeyEvent* aEvent)
{
    const int key = aEvent->key();
    const Qt::KeyboardModifiers mods = aEvent->modifiers() & ~Qt::KeypadModifier;
    // Loading all older messages is the window's, also while typing.
    const bool ctrl = mods.testFlag(Qt::ControlModifier) || mods.testFlag(Qt::MetaModifier);
    if ((key == Qt::Key_Backspace && mods.testFlag(Qt::ShiftModifier)) || (key == Qt::Key_Home && ctrl)) {
        aEvent->ignore();
        return false;
    }
    // The first Escape empties a filled box and is consumed; with the box empty, Escape goes on to
    // the window.
    if (key == Qt::Key_Escape) {
        if (FMemo->toPlainText().isEmpty()) {
            aEvent->ignore();
            return false;
        }
        FMemo->clear();
        return true;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (mods & Qt::ShiftModifier)
            return false;
        // A second Enter within the 50 ms restarts the wait, so the two lead to one send.
        FTmSend->start();
        return true;
    }
    // An exact comparison, so Ctrl+Shift+V is not caught here. When the owner pastes no picture,
    // Ctrl+V returns false and becomes the editor's usual paste.
    if (mods == Qt::ControlModifier) {
        if (key == Qt::Key_A) {
            FMemo->selectAll();
            return true;
        }
        if (key == Qt::Key_I || key == Qt::Key_V)
            return OnMsgInputBitmapPaste && OnMsgInputBitmapPaste();
    }
    return false;
}

void TFrmMsgInput::SendInputTextMsg()
{
    SendTextMsg();
}

void TFrmMsgInput::SendTextMsg()
{
    // A click on the button may come while an Enter is still waiting; without the stop, a text the
    // owner refused would be offered a second time.
    FTmSend->stop();
    if (!OnInputComplete)
        return;
    // The emoticon goes out in a call of its own with an empty text, and its result does not
    // matter: the typed text follows either way.
    if (OnMsgInputEmoticonAvailable && OnMsgInputEmoticonAvailable())
        OnInputComplete(QString(), false, true);
    // Blank text ends the send here and stays in the box; "  hi " is offered as "hi".
    const QString text = FMemo->toPlainText().trimmed();
    if (text.isEmpty())
        return;
    if (OnInputComplete(text, false, false))
        InitContentHeight();
}

void TFrmMsgInput::InitContentHeight()
{
    FMemo->clear();
    // The focus moves from the timer, once the key or click handler that led here has returned.
    FTmClear->start();
}

void TFrmMsgInput::SetFocusAfterDelay()
{
    FTmFocusDelay->start();
}

void TFrmMsgInput::SetZoomLevel(int aLevel)
{
    if (aLevel < 0 || aLevel > 9)
        return;
    QFont font = FMemo->font();
    font.setPointSize(kFontSizes[aLevel]);
    FMemo->setFont(font);
}

void TFrmMsgInput::setInputEnable(bool aValue)
{
    // Needed for more than speed: enabling an input that is already on would clear what the user
    // is typing.
    if (aValue == FInputEnable)
        return;
    FInputEnable = aValue;
    // The emoticon button too: an emoticon chosen now could not be sent.
    for (QWidget* w :
        std::initializer_list<QWidget*> { FBtAttach, FMemo, FBtSend, FBtFileTrans, FBtEmoticon })
        w->setEnabled(aValue);
    // The box may still hold a notice from ShowOffNotice, which must not be left as a message to
    // send. The focus comes after the enabling above, since a disabled widget cannot take it.
    if (aValue) {
        FMemo->clear();
        FMemo->setFocus();
    }
}

// Changes the colour of the disabled state alone, so text typed after the input is turned on keeps
// its normal colour. The notice replaces the box's content and does not itself turn the input off.
void TFrmMsgInput::ShowOffNotice(const QString& aText, bool aFailed)
{
    QPalette palette = FMemo->palette();
    palette.setColor(QPalette::Disabled, QPalette::Text, aFailed ? kFailedColour : FOffTextColour);
    FMemo->setPalette(palette);
    FMemo->setPlainText(aText);
}

void TFrmMsgInput::FilesDropped(const QStringList& aPaths)
{
    if (!OnFileInputComplete)
        return;
    for (const QString& path : aPaths) {
        // If the conversion throws, the path is reported unchanged, and the remaining files still
        // follow.
        QString merged = path;
        try {
            merged = TSyllable::JohabHangul(path);
        } catch (const std::exception& e) {
            AddLog(lolError,
                QStringLiteral("TFrmMsgInput.mmMsgDragDrop / Exception : %1")
                    .arg(QString::fromUtf8(e.what())));
        }
        AddLog(lolDebug, QStringLiteral("TFrmMsgInput.mmMsgDragDrop / RealPath : ") + path);
        AddLog(lolDebug, QStringLiteral("TFrmMsgInput.mmMsgDragDrop / HangulMergePath : ") + merged);
        OnFileInputComplete(merged, true, path);
    }
    // Comes once per drop, after the last file.
    if (OnFileInputCompleteEnd)
        OnFileInputCompleteEnd();
}
