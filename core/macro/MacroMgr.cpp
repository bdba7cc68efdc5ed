/*
 * Binds shortcut texts such as "Ctrl+1" to a room and its member list, in a map keyed by that
 * text. The database manager must be set before init, and the contact manager too if the loaded
 * macros are to carry member names. A key press becomes a text in doMacroCheck, doMacro looks it
 * up, and the room manager opens the room. Pointers handed out by addMacro point into the map, so
 * they end with the macro's entry.
 */
#include "core/macro/MacroMgr.h"

#include "core/buddy/BuddyMgr.h"
#include "core/store/DbMgr.h"
#include "foundation/client/ClientLib.h"

#include <string_view>

namespace {

// The keys in the order they are handed out.
constexpr char kMacroDigits[] = "1234567890";
constexpr int kMemberPictureSize = 36;

// Has to spell the text exactly as doMacroCheck does, since the map is searched by equality.
QString KeyOfDigit(QChar aDigit)
{
    return QStringLiteral("Ctrl+") + aDigit;
}

} // namespace

void TMacroMgr::init()
{
    std::vector<TMacroInfo> stored;
    FDBMgr->loadMacros(stored);
    for (TMacroInfo& macro : stored) {
        macro.FToNameList = NamesOf(macro.FToList);
        // Copied first, because the move on the next line may empty the macro's own text before
        // the map is indexed.
        const QString key = macro.FShortKey;
        FMacroList[key] = std::make_unique<TMacroInfo>(std::move(macro));
    }
}

TMacroInfo* TMacroMgr::addMacro(
    const QString& aRoomId, const QString& aToList, const QString& aMacroName, const QString& aShortKey)
{
    // The store keeps one macro per room, so a room's macro is updated rather
    // than doubled: a second one would vanish at the next start.
    if (TMacroInfo* existing = FindByRoom(aRoomId)) {
        // Compared as plain text, so "a;b" and "b;a" count as different lists and lead to an
        // update.
        if (existing->FToList == aToList)
            return Refuse();
        existing->FToList = aToList;
        existing->FToNameList = NamesOf(aToList);
        if (!aMacroName.isEmpty())
            existing->FMacroName = aMacroName;
        FDBMgr->addMacro(existing->FMacroName, existing->FRoomId, existing->FToList, existing->FShortKey);
        return existing;
    }

    QChar digit;
    // With "Ctrl+1" and "Ctrl+2" taken, this stops at 3; 0 is tried last.
    for (const char c : std::string_view(kMacroDigits)) {
        if (!FMacroList.contains(KeyOfDigit(QChar::fromLatin1(c)))) {
            digit = QChar::fromLatin1(c);
            break;
        }
    }
    if (digit.isNull())
        return Refuse();

    auto macro = std::make_unique<TMacroInfo>();
    macro->FMacroName = aMacroName.isEmpty() ? QStringLiteral("매크로") + digit : aMacroName;
    macro->FRoomId = aRoomId;
    macro->FToList = aToList;
    macro->FToNameList = NamesOf(aToList);
    macro->FShortKey = aShortKey.isEmpty() ? KeyOfDigit(digit) : aShortKey;
    FDBMgr->addMacro(macro->FMacroName, macro->FRoomId, macro->FToList, macro->FShortKey);
    // Taken before the move, which leaves the local pointer null.
    TMacroInfo* result = macro.get();
    FMacroList[macro->FShortKey] = std::move(macro);
    return result;
}

void TMacroMgr::delMacro(const QString& aRoomId)
{
    FDBMgr->delMacro(aRoomId);
    for (auto it = FMacroList.begin(); it != FMacroList.end(); ++it) {
        if (it->second->FRoomId == aRoomId) {
            FMacroList.erase(it);
            // The erased iterator must not be advanced, so the loop ends here.
            return;
        }
    }
}

void TMacroMgr::doMacroCheck(int aKey, Qt::KeyboardModifiers aShift)
{
    // Modifier keys have codes beyond the character range, so they never make a text.
    if (aKey <= 0 || aKey > 0xFFFF)
        return;
    const QChar key(aKey);
    // Ctrl wins over Shift and Shift over Alt: key code 49 with Ctrl and Shift held gives
    // "Ctrl+1".
    if (aShift.testFlag(Qt::ControlModifier))
        doMacro(QStringLiteral("Ctrl+") + key);
    else if (aShift.testFlag(Qt::ShiftModifier))
        doMacro(QStringLiteral("Shift+") + key);
    else if (aShift.testFlag(Qt::AltModifier))
        doMacro(QStringLiteral("Alt+") + key);
}

void TMacroMgr::doMacro(const QString& aShortCut)
{
    // A lookup with find adds no entry for an unknown shortcut, as indexing would.
    const auto it = FMacroList.find(aShortCut);
    if (it != FMacroList.end() && FChatRoomMgr)
        FChatRoomMgr->showChatRoomFormByMacro(it->second->FRoomId, it->second->FToList);
}

std::vector<TMacroMember> TMacroMgr::GetJoinedUserInfo(const TMacroInfo& aMacroInfo) const
{
    std::vector<TMacroMember> members;
    // Empty parts are dropped, so "a;;b;" yields two members.
    for (const QString& member : aMacroInfo.FToList.split(u';', Qt::SkipEmptyParts)) {
        TMacroMember item;
        if (TBuddy* buddy = FBuddyMgr->getBuddy(member)) {
            buddy->getBuddyPicBitmap(item.Picture, kMemberPictureSize, false, 0, false, false);
            item.Name = buddy->getUserName();
        } else {
            item.Picture = FBuddyMgr->PicDefBitmap().scaled(
                kMemberPictureSize, kMemberPictureSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            item.Name = getUserIdByTalkNUserID(member);
        }
        members.push_back(std::move(item));
    }
    return members;
}

TMacroInfo* TMacroMgr::Refuse()
{
    if (OnShowMessage)
        OnShowMessage(QStringLiteral("이미 등록된 대화방입니다."));
    return nullptr;
}

QString TMacroMgr::NamesOf(const QString& aToList) const
{
    // Without a contact manager the names stay empty.
    return FBuddyMgr ? FBuddyMgr->TalkIdsToUserNames(aToList) : QString();
}

TMacroInfo* TMacroMgr::FindByRoom(const QString& aRoomId) const
{
    for (const auto& [key, macro] : FMacroList)
        if (macro->FRoomId == aRoomId)
            return macro.get();
    return nullptr;
}
