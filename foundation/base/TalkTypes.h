#pragma once
// Enumerations shared by the message builders, the agents, the session core and
// the windows. Each is stored in one byte and numbered from 0 in the order
// given; the numbers travel on the wire and into the database, so the order is
// fixed.
#include <QString>
#include <cstdint>
#include <optional>

// Kind of client device; this client identifies itself as etMacOS (5).
enum EDeviceType : std::uint8_t { etNone, etWeb, etIOS, etAndroid, etWindows, etMacOS, etMaxCount };

// Send state of one of the user's own messages.
enum EMsgStatus : std::uint8_t { msTrySend, msSendOK, msSendFail, msMaxCount };

// Side of the chat view at which a message is added.
enum EShowWay : std::uint8_t { swTop, swBottom };

// Kind of a synced message summary ("wr", "iv", "ex", "rd", "br").
enum EMsgSCMD : std::uint8_t { mscNone, mscWR, mscIV, mscEX, mscRD, mscBR, mscMaxCount };

// Kind of room; always derived from the room id, never stored.
enum ERoomType : std::uint8_t { rtOneNOne, rtGroup, rtSecret, rtVM };

// Relation of a contact to the user.
enum TFriendType : std::uint8_t { fstFriend, fstNotFriend };

// Presence state; sent as its number.
enum TUserStateType : std::uint8_t { usOnLine, usAway, usBusy, usMeeting, usCall, usEat, usIdle, usMaxCount };

// Idle state of this device.
enum EDevIdleStatus : std::uint8_t { disUnknown, disBusy, disIdle };

// User-management operation of the "userman" option request.
enum TUserManType : std::uint8_t {
    umtCheck,
    umtAdd,
    umtRemove,
    umtAddOp,
    umtRemoveOp,
    umtListOp,
    umtMaxCount
};

// Connection state of a contact's device.
enum TDeviceState : std::uint8_t { dsOffline, dsOnline };

// Login mode of the account, as the gateway names it.
enum TLegacyParam : std::uint8_t {
    lpDefault, // the e-mailed code with the groupware password
    lpPC, // the password, proven with a random key and the built-in salt
    lpAll, // the password, proven by its hash only
};

// Scope of a profile sync; stMaxCount also stands for "no sync".
enum ESyncType : std::uint8_t { stAll, stProfileOnly, stStateOnly, stMaxCount };

// Body kind of a message, carried as text in the message field "type".
enum TTalkBodyDataType : std::uint8_t {
    tbdtText,
    tbdtHTML,
    tbdtBIN,
    tbdtIMG,
    tbdVCARD,
    tbdRVCARD,
    tbdtGWLINK,
    tbdtEmoticon,
    tbdtMaxCount
};

// "TEXT", "HTML", "BIN", "IMG", "VCARD", "RVCARD", "GWLINK" or "EMOTICON";
// empty for tbdtMaxCount (never sent).
QString TalkBodyDataTypeToStr(TTalkBodyDataType aType);
// The body kind named by a "type" text (exact, case-sensitive match); nothing
// for a text that names none.
std::optional<TTalkBodyDataType> StrToTalkBodyDataType(const QString& aText);

// "check", "add", "remove", "addop", "removeop", "listop"; "--END--" for
// umtMaxCount (never sent).
QString UserManTypeToStr(TUserManType aType);
