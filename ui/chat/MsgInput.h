#pragma once
// The message entry at the bottom of a chat view: a toolbar (file transfer,
// attach, emoticon), a text box of at most 8,000 characters and a send button.
// Enter sends 50 ms later (Shift+Enter breaks the line); Ctrl+I and Ctrl+V ask
// the owner to paste a picture first; dropped files are reported with their
// Hangul names composed, dropped people with their talk ids; Shift+Backspace
// and Ctrl+Home are left to the window. Everything it produces leaves through
// its events. Main thread only.
#include <QColor>
#include <QPlainTextEdit>
#include <QWidget>

#include <functional>

class QToolButton;
class QPushButton;
class QTimer;

// The text box: the character cap holds for typing, pasting, dropping and
// input-method commits alike.
class TMsgMemo : public QPlainTextEdit {
public:
    static constexpr int kMaxLength = 8000;

    explicit TMsgMemo(QWidget* aParent = nullptr);
    // Handles a key before the box does; true consumes it.
    std::function<bool(QKeyEvent* aEvent)> OnKeyDown;
    std::function<void(const QStringList& aPaths)> OnFilesDropped;
    // People dragged onto the box: their talk ids joined by ";"; true when handled.
    std::function<bool(const QString& aTalkIds)> OnPeopleDropped;

protected:
    void keyPressEvent(QKeyEvent* aEvent) override;
    void inputMethodEvent(QInputMethodEvent* aEvent) override;
    bool canInsertFromMimeData(const QMimeData* aSource) const override;
    void insertFromMimeData(const QMimeData* aSource) override;

private:
    // How many characters may still be inserted in place of the selection.
    int Room() const;
};

class TFrmMsgInput : public QWidget {
public:
    explicit TFrmMsgInput(QWidget* aParent = nullptr);

    // The talk view makes the input box five times this high.
    static int GetFrameDefaultSize() { return 20; }

    void SendInputTextMsg();
    void SetFocusAfterDelay();
    // Levels 0 to 9 set the font size; other values are ignored.
    void SetZoomLevel(int aLevel);
    bool InputEnable() const { return FInputEnable; }
    // Off, nothing of the input takes anything: the box, its send button and
    // the toolbar's buttons.
    void setInputEnable(bool aValue);
    // What a turned-off input shows in its box: a notice that asks the user
    // to act (aFailed) in the red of what failed, others in the turned-off grey.
    void ShowOffNotice(const QString& aText, bool aFailed);
    // Clears the box and ends any input-method composition.
    void InitContentHeight();

    TMsgMemo* Memo() const { return FMemo; }
    QToolButton* FileTransButton() const { return FBtFileTrans; }
    QToolButton* AttachButton() const { return FBtAttach; }
    QToolButton* EmoticonButton() const { return FBtEmoticon; }
    QPushButton* SendButton() const { return FBtSend; }

    // True when the text was taken (sent, or performed as a typed command):
    // the box is cleared then. A text refused stays for the user.
    std::function<bool(const QString& aText, bool aFileAttach, bool aIsEmoticon)> OnInputComplete;
    // Ctrl+I or Ctrl+V: true when the owner pasted a picture (the key is consumed).
    std::function<bool()> OnMsgInputBitmapPaste;
    // Asked at each send: true when an emoticon is chosen (it goes out first).
    std::function<bool()> OnMsgInputEmoticonAvailable;
    std::function<void(const QString& aText, bool aFileAttach, const QString& aMacFilePath)>
        OnFileInputComplete;
    std::function<void()> OnFileInputCompleteEnd;
    // People dragged onto the input: their talk ids joined by ";"; true when handled.
    std::function<bool(const QString& aTalkIds)> OnObjectInputComplete;

private:
    bool MemoKeyDown(QKeyEvent* aEvent);
    void SendTextMsg();
    void FilesDropped(const QStringList& aPaths);

    TMsgMemo* FMemo;
    QToolButton* FBtFileTrans;
    QToolButton* FBtAttach;
    QToolButton* FBtEmoticon;
    QPushButton* FBtSend;
    QTimer* FTmSend;
    QTimer* FTmClear;
    QTimer* FTmFocusDelay;
    QColor FOffTextColour; // the turned-off box's own text colour
    bool FInputEnable = true;
};
