#pragma once
// Records that the table operations of the local store take and hand out,
// kept free of the managers that own the live objects (contacts, macros,
// export pages), so those modules build on the store and not the reverse.
#include <QDateTime>
#include <QString>
#include <nlohmann/json.hpp>

#include <limits>
#include <map>
#include <optional>
#include <vector>

// One message handed out by a list read, under its key: the message date as
// "yyyy-mm-dd hh:nn:ss.zzz", or the room id for a search hit. RowId is the
// message's row in the store, which orders the messages of one date.
struct TKeyedMsg {
    QString Key;
    nlohmann::ordered_json Msg;
    qint64 RowId = 0;
};
using TKeyedMsgList = std::vector<TKeyedMsg>;

// The member a room's list read sets (true) on a message of megabytes: its
// "body" holds only the start of the stored body, cut anywhere (inside its
// encryption's Base64 too), which is more than a page shows of it. The store
// keeps the message whole; read by its id, it comes whole.
inline constexpr char kListedBodyCut[] = "bodycut";

// A place in a room's messages, ordered by date and, within one date, by the
// order they were stored. Many messages can share a date (a burst, a synced
// batch), so the chat view's pages start and end at a place, not at a date.
struct TMsgPos {
    QDateTime Date;
    qint64 RowId = 0;

    // Before and after every message of aDate.
    static TMsgPos StartOf(const QDateTime& aDate) { return { aDate, std::numeric_limits<qint64>::min() }; }
    static TMsgPos EndOf(const QDateTime& aDate) { return { aDate, std::numeric_limits<qint64>::max() }; }

    friend bool operator<(const TMsgPos& a, const TMsgPos& b)
    {
        return a.Date < b.Date || (a.Date == b.Date && a.RowId < b.RowId);
    }
};

// One contact as its talkbuddys row holds it. The contact record fills one for
// writing (AdditionalInfo is its own JSON text of the further data) and builds
// itself from one when loading.
struct TBuddyRow {
    QString TalkId;
    QString UserId;
    QString UserName;
    QString UserNicName;
    QString UserTel;
    QString AdditionalInfo;
    QString PicBase64Img;
    int ThumbNailPicVer = 0;
};

// A contact change for the store to write.
enum EBuddyWrite {
    bwAdd, // the whole row, replacing one of the same talk id
    bwProfile, // name, nickname, telephone and further data of the contact's row
    bwProfileOrAdd, // the same, or the whole row when the contact has none yet
    bwState, // the further data (presence lives in it) of the contact's row
};
struct TBuddyWrite {
    EBuddyWrite Kind;
    TBuddyRow Row;
};

// What storing a message a sync brought came to.
enum ESyncedMsgStore {
    smsStored, // new here: stored now
    smsUnshown, // stored by a run whose rooms never learned of it (a session cut short): stored already
    smsHeld, // stored and shown already, or settled (TDbMgr::settleMsgs), or unusable: left out
    smsFailed, // the database did not take it
};
struct TSyncedMsgStore {
    ESyncedMsgStore Outcome = smsFailed;
    std::optional<qint64> StoredByRun; // smsUnshown: the run that stored it
    qint64 RowId = 0; // smsUnshown: its row
};

// What a sync run shows once its summaries reach the rooms: the rows it
// stored, and of runs cut short before, those up to a row each that it
// brought again (runs store their rows in the table's order).
struct TSyncRunShown {
    qint64 Run = 0;
    bool Stored = false; // the run kept rows of its own unshown
    std::map<qint64, qint64> EarlierUpToRow; // earlier run -> its highest row shown again
};

// A message of the private table that the session acts on once its sync run
// has ended, as the store keeps it until then.
enum EPendingSyncMsg {
    psmHandShake = 0, // profile exchange, secret-room keys
    psmOrgChart = 1, // a new organisation chart announced
    psmExternalLink = 2,
    psmJoinBroadcast = 3, // a new colleague's, of the common table: answered with the profile
};
struct TPendingSyncMsg {
    qint64 Id = 0; // grows with every message kept
    EPendingSyncMsg Kind = psmHandShake;
    nlohmann::ordered_json Msg;
    std::optional<qint64> ReachedSeq; // the table's number its batch reached, when known
};

// A read mark of the user's that the server has not taken yet, the latest of
// its room, as it went (under its id).
struct TOwedReadMark {
    QString RoomId;
    QDateTime ReadDate;
    nlohmann::ordered_json Msg;
};

// A macro: the shortcut that opens a room.
struct TMacroInfo {
    QString FMacroName;
    QString FRoomId;
    QString FToList; // members' talk user ids, ";"-separated
    QString FToNameList; // their names; not stored
    QString FShortKey; // "Ctrl+" and a digit
};

// The page of one room being exported, as the store fills it row by row.
class IExportMsgPage {
public:
    virtual ~IExportMsgPage() = default;
    // The user's talk user id: messages from anyone else go on the left.
    virtual QString MyTalkUserID() const = 0;
    virtual void AddIMGMsgRecord(bool aLeft, bool aEvenLine, const QString& aUserName,
        const QString& aContent, const QString& aFileName, const QString& aDate)
        = 0;
    virtual void AddOtherMsgRecord(
        bool aLeft, bool aEvenLine, const QString& aUserName, const QString& aContent, const QString& aDate)
        = 0;
};
