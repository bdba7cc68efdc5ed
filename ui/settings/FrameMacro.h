#pragma once
// The macro list: one row per shortcut ("Ctrl+" and a digit) with its name,
// its members and a delete button, in the order of the shortcuts. A click on
// a row shows the macro's members; the delete button removes the macro from
// the store and the row, without a question.
#include <QFrame>
#include <QListWidget>
#include <QString>

class QLabel;
class QPushButton;
class QTimer;
class TMacroMgr;
struct TMacroInfo;

class TMacroItem : public QWidget {
public:
    TMacroItem(const TMacroInfo& aMacroInfo, QWidget* aParent);
    const QString& RoomId() const { return FRoomId; }
    QPushButton* DeleteButton() const { return FBtnDelete; }

private:
    QString FRoomId;
    QPushButton* FBtnDelete;
};

class TFrameMacro : public QWidget {
public:
    explicit TFrameMacro(QWidget* aParent = nullptr);

    // Rows for every macro of the manager, replacing those shown.
    void init(TMacroMgr* aMacroMgr);
    TMacroMgr* MacroMgr() const { return FMacroMgr; }
    // The row of a macro the manager just added or updated: a room's row is
    // replaced, else one is appended.
    void addMacro(const TMacroInfo& aMacroInfo);
    // Removes the first row of the room.
    void delMacro(const QString& aRoomId);

    QListWidget* lbMacroList() const { return FList; }
    TMacroItem* Item(int aRow) const;
    // The members popup and its list.
    QFrame* MembersPopup() const { return FPopup; }
    QListWidget* MembersList() const { return FMembers; }
    // The delete timer's handler: deletes the macro clicked last.
    void onMacroDeleteTimer();

private:
    void showMembers(QListWidgetItem* aItem);
    // The first row of the room; -1 when none.
    int RowOfRoom(const QString& aRoomId) const;

    TMacroMgr* FMacroMgr = nullptr;
    QString FDeleteMacroRoomId;
    QListWidget* FList;
    QTimer* FTmMacroDelete;
    QFrame* FPopup;
    QListWidget* FMembers;
};
