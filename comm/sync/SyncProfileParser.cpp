/*
 * Turns the raw batches of a profile sync into two keyed lists. Each batch first files its profile
 * objects, then splits the state text and files one TUserState per piece, so later batches
 * overwrite what earlier ones said about the same talk id.
 */
#include "comm/sync/SyncProfileParser.h"

#include "comm/sync/SyncReply.h"

TUserState::TUserState(const QString& aValue)
{
    const qsizetype equals = aValue.indexOf(u'=');
    // Without "=" the index is -1, and left(-1) returns the whole text, so all of it becomes the
    // talk id.
    FTalkId = aValue.left(equals);
    const int number = equals < 0 ? 0 : aValue.mid(equals + 1).toInt(); // 0 when not a number
    FDeviceState = (number & 1) ? dsOnline : dsOffline;
    // For "1234=6", bit 0 is clear, giving dsOffline, and 6 >> 1 gives state 3.
    FUserState = static_cast<TUserStateType>(number >> 1);
}

TSyncProfileParser::TSyncProfileParser(const QString& aTalkUserID, const QString& aSTID)
    : FTalkUserId(aTalkUserID)
    , FSTID(aSTID)
{
}

void TSyncProfileParser::addSyncProfile(
    const nlohmann::ordered_json& aProfileJsonArray, const QString& aStatusList)
{
    if (aProfileJsonArray.is_array()) {
        for (const auto& profile : aProfileJsonArray) {
            if (profile.is_object())
                processProfile(profile);
        }
    }
    if (!aStatusList.trimmed().isEmpty())
        processStatus(aStatusList);
}

void TSyncProfileParser::processProfile(const nlohmann::ordered_json& aProfileInfoJson)
{
    const QString talkId = syncreply::Text(aProfileInfoJson, "ftalkid");
    if (!talkId.isEmpty())
        FProfileList.Set(talkId, aProfileInfoJson);
}

void TSyncProfileParser::processStatus(const QString& aStatusList)
{
    // Only ";" separates: blanks belong to the pieces.
    for (const QString& piece : aStatusList.split(u';')) {
        const qsizetype equals = piece.indexOf(u'=');
        if (equals >= 0)
            FStatusList.Set(piece.left(equals), TUserState(piece));
    }
}
