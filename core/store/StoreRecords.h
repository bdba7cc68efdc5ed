#pragma once
// Records that the table operations of the local store take and hand out,
// kept free of the managers that own the live objects (contacts, macros,
// export pages), so those modules build on the store and not the reverse.
#include <QString>
#include <nlohmann/json.hpp>
#include <vector>

// One message handed out by a list read, under its key: the message date as
// "yyyy-mm-dd hh:nn:ss.zzz", or the room id for a search hit.
struct TKeyedMsg {
    QString Key;
    nlohmann::ordered_json Msg;
};
using TKeyedMsgList = std::vector<TKeyedMsg>;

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
