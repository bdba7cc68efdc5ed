#pragma once
// The small modal dialogs of a chat room: its members (with force exit in
// group rooms), its title, its macro, and a contact's profile detail. Each is
// a borderless dialog with the light title bar; Escape cancels.
#include "ui/buddy/OrgPicFetch.h"
#include "ui/forms/UiServices.h"

#include <QDialog>
#include <QImage>

#include <functional>

class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QTimer;
class TBuddy;
class TChatRoom;
class TFrameFormSubDefault;
class TFrameMacro;
class TMacroMgr;

// The base of the room dialogs: frameless, the light title bar, Escape cancels.
class TChatSubDialog : public QDialog {
public:
    TChatSubDialog(QWidget* aOwner, const QString& aCaption);
    TFrameFormSubDefault* Chrome() const { return FrameFormSubDefault1; }
    QWidget* Content() const;

private:
    TFrameFormSubDefault* FrameFormSubDefault1;
};

class TfrmChatRoomInfo : public TChatSubDialog {
public:
    static inline const QString kForceExitText = QStringLiteral("강제 퇴장 ");

    explicit TfrmChatRoomInfo(QWidget* aOwner = nullptr);
    // Lists the members but the user; a group room offers force exit on its rows.
    void init(TChatRoom* aChatRoom);
    // The menu of the rows, or null when the room offers none.
    QMenu* RowMenu() const { return FRowMenuAttached ? PopupMenu1 : nullptr; }
    void miForceExitClick();

    QListWidget* ListView1;

private:
    TChatRoom* FChatRoom = nullptr;
    QMenu* PopupMenu1;
    bool FRowMenuAttached = false;
};

class TfrmChatRoomSetting : public TChatSubDialog {
public:
    explicit TfrmChatRoomSetting(QWidget* aOwner = nullptr);
    QLineEdit* edtRoomTitle;
    QPushButton* btnOK;
};

// Hears the edited title once the user confirms the room title dialog.
using TRoomTitleConfirmed = std::function<void(const QString& aTitle)>;
// Shows the room title dialog modally, started with aTitle, at aPos (where the
// window system puts it when null), and returns at once. The dialog belongs
// to aParent and goes with it: aConfirmed is not reached once aParent is gone.
void OpenRoomTitleEditor(
    QWidget* aParent, const QPoint& aPos, const QString& aTitle, TRoomTitleConfirmed aConfirmed);
// Edits the user's own title of aRoom, which must outlive aParent: a
// confirmed title that, trimmed, differs from the kept one is stored (a
// title of blanks clears nothing that was not there).
void EditRoomTitle(QWidget* aParent, TChatRoom& aRoom);

class TfrmChatRoomMacro : public TChatSubDialog {
public:
    static inline const QString kAlreadyRegistered = QStringLiteral("이미 등록된 대화방입니다.");

    explicit TfrmChatRoomMacro(QWidget* aOwner = nullptr);
    void setPrompt(IUserPrompt* aPrompt) { FPrompt = aPrompt; }
    // Binds the macro list to the session's macro manager for aChatRoom.
    void init(TChatRoom* aChatRoom, TMacroMgr* aMacroMgr);
    // "추가": a macro for the room and its current members.
    void TMSFMXBitmap1Click();

    TFrameMacro* TFrameMacro1;
    QPushButton* TMSFMXBitmap1;

private:
    TChatRoom* FChatRoom = nullptr;
    IUserPrompt* FPrompt;
};

// The full-size picture is downloaded on a worker the dialog owns, so the
// window stays responsive; the progress image shows until it is drawn.
class TfrmUserProfileDetail : public TChatSubDialog {
public:
    explicit TfrmUserProfileDetail(QWidget* aOwner = nullptr);
    ~TfrmUserProfileDetail() override;
    // Shows the progress image and fills the dialog 100 ms later; the dialog
    // closes then if the contact is gone.
    void init(const TContactRef& aContact);
    // The filling: title, nickname, full-size picture and badge.
    void Timer1Timer();
    bool Filled() const { return FFilled; }
    QString Title() const;

    QLabel* imgUserPic;
    QLabel* lbUserNick;
    QLabel* imgProgress;
    QLabel* imgEEProf;

private:
    void ShowPicture();

    TContactRef FContact;
    QWidget* rtUserNickBack;
    QTimer* Timer1;
    bool FFilled = false;
    TOrgPicFetch FPicture;
};
