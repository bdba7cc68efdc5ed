#pragma once
// What one batch of synced messages means for one room: the latest written
// messages, invitations and exits in order, the newest read date of each
// reader, and the members named by the latest message. The sync message
// parser fills one TMSGSummarys per room on the thread that parses the batch;
// the room manager reads it on the main thread once the batch is complete.
//
// Member lists travel as ";"-separated talk-user ids ("talkid#userid") with
// their names in the same order.
#include "foundation/base/PelkoDateUtil.h"
#include "foundation/base/TalkTypes.h"

#include <QDateTime>
#include <QString>

#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

// A member as the sync, the room manager and the windows that open rooms pass it.
class TSimpleUser {
public:
    // The talk id is the part of aTalkUserId before "#", the user id the part
    // after it; without "#" both are the whole text.
    TSimpleUser(const QString& aTalkUserId, const QString& aUserName);

    QString TalkId;
    QString UserId;
    QString UserName;
};
using TSimpleUserList = std::vector<TSimpleUser>;

// One TSimpleUser per id in order, named by the name at the same position, or
// by the id when the names run out.
void ListToSimpleUserList(const QString& aTalkUserIds, const QString& aUserNames, TSimpleUserList& aList);
// The name of the first member with that talk id; aUserName is left as it is
// when there is none.
void getUserNameBySimpleUsers(const QString& aTalkId, const TSimpleUserList& aList, QString& aUserName);

// A file ("BIN") or picture ("IMG") message without "attach" gets one: the
// body for a file, "사진" for a picture. The summary of a written message adds
// it, and the sync stores the message with it.
void addDefaultAttach(nlohmann::ordered_json& aJsonMsg);

class TSummary {
public:
    explicit TSummary(EMsgSCMD aSummaryType)
        : FSummaryType(aSummaryType)
    {
    }
    virtual ~TSummary() = default;
    EMsgSCMD FSummaryType;
};

// Written messages; consecutive ones of a batch share one entry, the latest.
class TWRSummary : public TSummary {
public:
    TWRSummary()
        : TSummary(mscWR)
    {
    }
    QString SenderId; // talk-user id
    QString SenderName;
    // The latest message's date as written. The local date-time is made when
    // read: it asks the zone (a file status each time), once per entry rather
    // than for every message of a run.
    TDateTimeFields SendFields;
    QDateTime SendDate() const { return TPelkoDateUtil::LocalDateTime(SendFields); }
    QString MsgText; // for the room list; the body may still be encrypted
    QString MsgId;
    bool Encrypt = false;
};

class TIVSummary : public TSummary {
public:
    TIVSummary()
        : TSummary(mscIV)
    {
    }
    QString FInviteUsers; // the invited talk-user ids
    QString FInviteFrom;
    QString FAllUsers; // every member but the user
    QString FAllUserNames;
    QDateTime FInviteDate;
};

class TEXSummary : public TSummary {
public:
    TEXSummary()
        : TSummary(mscEX)
    {
    }
    QString FExitTalkUserId;
};

class TRDSummary : public TSummary {
public:
    TRDSummary()
        : TSummary(mscRD)
    {
    }
    QString FReadUser; // talk-user id
    QDateTime FReadDate = TPelkoDateUtil::ZeroDateTime(); // the reader's newest in the batch
};

class TMSGSummarys {
public:
    // aMyTalkUserId: the user, left out of member lists.
    TMSGSummarys(const QString& aRoomId, const QString& aMyTalkUserId);

    // One synced message of the room, in sync order: "wr", "iv", "ex" and "rd"
    // make summaries; a "BIN" or "IMG" message without "attach" gets one. A
    // message that lacks a key its kind reads, or has a malformed date, is
    // left out. aBacklog: a message stored before and never shown, which the
    // room learns of without a notice.
    void updateSummary(const QString& aSCMD, nlohmann::ordered_json& aJsonMsg, bool aBacklog = false);

    const QString& RoomId() const { return FRoomId; }
    // Written, invitation and exit summaries in the order of their messages.
    const std::vector<std::unique_ptr<TSummary>>& WRSummaryList() const { return FWRSummaryList; }
    // One per reader.
    const std::vector<TRDSummary>& RDSummaryList() const { return FRDSummaryList; }
    // The members of the latest written, invitation or exit message but the user.
    const TSimpleUserList& userList() const { return FUserList; }
    // Their names joined by ";".
    QString getUserNameList() const;
    // True when the batch brought no written, invitation or exit message.
    bool isOnlyRDMsg() const { return FWRSummaryList.empty(); }
    // A written message that is no backlog: the room's news is worth a notice.
    bool HasNewWritten() const { return FHasNewWritten; }
    // The latest written, invitation or exit message is the user's own exit:
    // the user is out of the room.
    bool UserLeftLast() const;

private:
    bool updateWRSummary(nlohmann::ordered_json& aJsonMsg);
    bool updateIVSummary(const nlohmann::ordered_json& aJsonMsg);
    bool updateEXSummary(const nlohmann::ordered_json& aJsonMsg);
    bool updateRDSummary(const nlohmann::ordered_json& aJsonMsg);
    void setUserList(const nlohmann::ordered_json& aJsonMsg);
    TRDSummary& getRDSummary(const QString& aReadUser);

    QString FRoomId;
    QString FTalkUserId;
    std::vector<std::unique_ptr<TSummary>> FWRSummaryList;
    std::vector<TRDSummary> FRDSummaryList;
    TSimpleUserList FUserList;
    QString FLastCMD; // the latest sub-command other than "rd"
    bool FHasNewWritten = false;
};
