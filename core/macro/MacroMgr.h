#pragma once
// Macros: shortcut keys ("Ctrl+1" ... "Ctrl+9", "Ctrl+0") that open a chosen
// room. The manager keeps them in memory by shortcut, mirrors every change in
// the macro table of the local store at once, and runs a macro when the main
// window hands it a key press. Main thread only.
#include "core/store/StoreRecords.h"

#include <QImage>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class TBuddyMgr;
class TDbMgr;

// What a macro needs of the room manager: open the room's chat window (or
// create the room) with these members.
class IMacroChatRoomMgr {
public:
    virtual ~IMacroChatRoomMgr() = default;
    virtual void showChatRoomFormByMacro(const QString& aRoomId, const QString& aToList) = 0;
};

// One member of a macro's room as the members view shows it.
struct TMacroMember {
    QImage Picture; // 36 pixels
    QString Name;
};

class TMacroMgr {
public:
    using TMacroList = std::map<QString, std::unique_ptr<TMacroInfo>>;

    TMacroMgr() = default;
    TMacroMgr(const TMacroMgr&) = delete;
    TMacroMgr& operator=(const TMacroMgr&) = delete;

    // Set by the session before init; not owned.
    void setDBMgr(TDbMgr* aValue) { FDBMgr = aValue; }
    void setChatRoomMgr(IMacroChatRoomMgr* aValue) { FChatRoomMgr = aValue; }
    void setBuddyMgr(TBuddyMgr* aValue) { FBuddyMgr = aValue; }

    // Loads the stored macros; a later row with the same shortcut replaces an
    // earlier one.
    void init();

    // A macro for the room on the first free key (or aShortKey), named
    // "매크로" and the key's digit unless aMacroName is given. A room that has
    // a macro keeps it: with another member list that macro takes the new
    // list, with the same list the answer is null. Null too when all ten keys
    // are taken; a null answer is told to the user through OnShowMessage. The
    // manager keeps the macro.
    TMacroInfo* addMacro(
        const QString& aRoomId, const QString& aToList, const QString& aMacroName, const QString& aShortKey);
    // Removes the room's macro from the store and from memory.
    void delMacro(const QString& aRoomId);

    // A key press: "Ctrl+", "Shift+" or "Alt+" and the key's character, for
    // the first of them held, runs the macro of that text. aKey is the Qt key
    // code of the key as unshifted (the digit keys' codes are their digits;
    // the window takes the digit from the native key when Shift changed the
    // code); modifier keys alone make no text.
    void doMacroCheck(int aKey, Qt::KeyboardModifiers aShift);
    // Opens the room of the macro on aShortCut, if there is one.
    void doMacro(const QString& aShortCut);

    // The members of the macro's room: a known contact's picture and name,
    // else the default picture and the user id part of the member id.
    std::vector<TMacroMember> GetJoinedUserInfo(const TMacroInfo& aMacroInfo) const;

    const TMacroList& MacroList() const { return FMacroList; }

    // Shows a notice to the user; set by the interface.
    std::function<void(const QString& aText)> OnShowMessage;

private:
    QString NamesOf(const QString& aToList) const;
    TMacroInfo* Refuse();
    TMacroInfo* FindByRoom(const QString& aRoomId) const;

    TMacroList FMacroList;
    TDbMgr* FDBMgr = nullptr;
    IMacroChatRoomMgr* FChatRoomMgr = nullptr;
    TBuddyMgr* FBuddyMgr = nullptr;
};
