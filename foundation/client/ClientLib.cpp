// Identifier rules, the room row and small texts of the client library.
#include "foundation/client/ClientLib.h"

#include "foundation/base/PelkoDateUtil.h"
#include "foundation/client/LocalFileName.h"
#include "foundation/crypto/PelkoCryptoFmx.h"

namespace {

using Json = nlohmann::ordered_json;

// A member as text; empty when it is missing or not a string.
QString textOf(const Json& msg, const char* key)
{
    if (!msg.is_object())
        return QString();
    const auto it = msg.find(key);
    // A number or null counts as missing; get_ref would throw on it.
    if (it == msg.end() || !it->is_string())
        return QString();
    return QString::fromStdString(it->get_ref<const std::string&>());
}

// Only the first separator counts: "a#b#c" gives "b#c". Text without one comes back whole, so an
// id that is already reduced passes through unchanged.
QString partAfter(const QString& text, QChar separator)
{
    const qsizetype at = text.indexOf(separator);
    return at < 0 ? text : text.mid(at + 1);
}

QString partBefore(const QString& text, QChar separator)
{
    const qsizetype at = text.indexOf(separator);
    return at < 0 ? text : text.left(at);
}

QString unifyLineBreaks(const QString& text)
{
    QString result = text;
    // The pair goes first; otherwise "\r\n" would end up as two line breaks.
    result.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    result.replace(u'\r', u'\n');
    return result;
}

} // namespace

QString getUserIdByTalkNUserID(const QString& talkUserId)
{
    return partAfter(talkUserId, u'#');
}
QString getTalkIdByTalkNUserID(const QString& talkUserId)
{
    return partBefore(talkUserId, u'#');
}
QString getDomainByUserID(const QString& userId)
{
    return partAfter(userId, u'@');
}
QString getUserIdExcludeDomain(const QString& userId)
{
    return partBefore(userId, u'@');
}

// The order of the tests decides. "@" comes before the prefixes, so a peer's id that happens to
// begin with "RM" or "SM" is still one-to-one. An empty id counts as a group, and
// getRoomIdByJsonMsg then returns it as it is, without looking at "to" or "from".
ERoomType getRoomType(const QString& roomId)
{
    if (roomId.isEmpty())
        return rtGroup;
    if (roomId.contains(u'@'))
        return rtOneNOne;
    if (roomId.startsWith(QLatin1String("RM")))
        return rtGroup;
    if (roomId.startsWith(QLatin1String("SM")))
        return rtSecret;
    if (roomId.startsWith(QLatin1String("VM")))
        return rtVM;
    if (roomId.contains(u';'))
        return rtGroup;
    return rtOneNOne;
}

QString getRoomMakerTalkId(const QString& roomId)
{
    constexpr qsizetype kKindLength = 3; // "RM$", "SM$"
    constexpr qsizetype kTimeLength = 17;
    // "RM$T1002" followed by 17 digits is 25 characters: 25 - 3 - 17 leaves 5 for "T1002". A
    // result of 0 or less ends the test before at() could read outside a short id.
    const qsizetype makerLength = roomId.size() - kKindLength - kTimeLength;
    if (makerLength <= 0 || roomId.at(kKindLength - 1) != u'$'
        || !TPelkoDateUtil::IsFullDatetimeStrEx(QStringView(roomId).right(kTimeLength)))
        return {};
    return roomId.mid(kKindLength, makerLength);
}

QString getRoomIdByJsonMsg(const nlohmann::ordered_json& msg, const QString& myTalkUserId)
{
    const QString roomId = textOf(msg, "rmid");
    if (getRoomType(roomId) != rtOneNOne)
        return roomId;
    const QString to = textOf(msg, "to");
    return to != myTalkUserId ? to : textOf(msg, "from");
}

// The sender comes first, then the receivers in their order: from "A", to "B;C" without "B" gives
// "A;C". Repeated members are kept, and the comparison is case-sensitive.
QString getUserListByJsonMsg(const nlohmann::ordered_json& msg, const QString& excludeTalkUserId)
{
    const QString to = textOf(msg, "to");
    const QString candidates
        = textOf(msg, "scmd") == QLatin1String("ex") ? to : textOf(msg, "from") + u';' + to;
    QStringList members;
    for (const QString& member : candidates.split(u';')) {
        // An empty part (a missing "from" or "to") is no member.
        if (!member.isEmpty() && member != excludeTalkUserId)
            members << member;
    }
    return members.join(u';');
}

QString getUserListRemoveUser(const QString& userList, const QString& talkUserId)
{
    if (talkUserId.isEmpty() || !userList.contains(talkUserId))
        return userList;
    QStringList members = userList.split(u';');
    for (qsizetype i = 0; i < members.size(); ++i) {
        // Whole items are compared, since contains() above also finds "T1002" inside "T10022".
        if (members[i].compare(talkUserId, Qt::CaseInsensitive) == 0) {
            members.removeAt(i);
            break;
        }
    }
    return members.join(u';');
}

// With a comma as delimiter, the text a,"b,""c", gives three parts: a, then b,"c and an empty one
// for what follows the last comma. Empty text gives an empty list, not one empty part. A quote
// matters only as the first character of a part; without a closing quote, the rest of the text
// belongs to that part.
void strToList(const QString& text, QStringList& list, QChar delimiter)
{
    list.clear();
    if (text.isEmpty())
        return;
    qsizetype pos = 0;
    const qsizetype length = text.size();
    while (true) {
        QString part;
        if (pos < length && text[pos] == u'"') {
            // Quoted: up to the closing quote, a doubled quote standing for one.
            ++pos;
            while (pos < length) {
                if (text[pos] == u'"') {
                    if (pos + 1 < length && text[pos + 1] == u'"') {
                        part += u'"';
                        pos += 2;
                        continue;
                    }
                    ++pos;
                    break;
                }
                part += text[pos++];
            }
        }
        // Whatever stands between a closing quote and the next delimiter is added to the part. For
        // an unquoted part this is the whole of it.
        const qsizetype end = text.indexOf(delimiter, pos);
        part += text.mid(pos, end < 0 ? -1 : end - pos);
        list << part;
        if (end < 0)
            return;
        pos = end + 1;
    }
}

QString ListText(const QStringList& list, QChar separator)
{
    return list.join(separator);
}

QString MakeGWPluginRoomID(const QString& caption, int index)
{
    // The caption is put in last, so a "%1" inside it stays literal.
    return QStringLiteral("%1,%2,%3").arg(QLatin1String(kGWPluginRoomIdPrefix)).arg(index).arg(caption);
}

bool ParseGWPluginRoomID(const QString& id, QString& caption, int& index)
{
    if (!id.startsWith(QLatin1String(kGWPluginRoomIdPrefix)))
        return false;
    QStringList parts;
    strToList(id, parts, u',');
    if (parts.size() != 3)
        return false;
    bool isNumber = false;
    const int value = parts[1].toInt(&isNumber);
    // An index that is no number becomes 0 and the id is still accepted; only the prefix and the
    // count of parts can refuse it.
    index = isNumber ? value : 0;
    caption = parts[2];
    return true;
}

QString TChatRoomInfo::GetFileNameForSave() const
{
    // The id comes from the server: it names a file inside the chosen folder only.
    if (!RoomId.contains(QLatin1String("RM$")) && !RoomId.contains(QLatin1String("SM$")))
        return SanitizeFileName(getUserIdByTalkNUserID(RoomId));
    // replace() edits in place, so it works on a copy of the row's id.
    QString name = RoomId;
    return SanitizeFileName(name.replace(u'$', u'-'));
}

QString getTimeToStr(const QDateTime& dateTime)
{
    return getTimeToStr(dateTime, QDateTime::currentDateTime());
}

// Labels go by calendar day, not by elapsed hours: 23:59 seen at 00:01 is already yesterday. A
// date after today gets the full form. Taking `now` once keeps both comparisons on the same day
// even when midnight passes during the call.
QString getTimeToStr(const QDateTime& dateTime, const QDateTime& now)
{
    if (!dateTime.isValid() || TPelkoDateUtil::IsZeroDateTime(dateTime))
        return QStringLiteral("생성됨");
    const QDate date = dateTime.date();
    if (date == now.date())
        return dateTime.toString(QStringLiteral("hh:mm"));
    if (date.addDays(1) == now.date())
        return QStringLiteral("하루전");
    return dateTime.toString(QStringLiteral("yyyy-MM-dd"));
}

QString HtmlEncode(const QString& text)
{
    QString result = unifyLineBreaks(text);
    // "&" must go first, or the "&" of the entities made below would be escaped again and "<"
    // would end as "&amp;lt;".
    result.replace(u'&', QLatin1String("&amp;"));
    result.replace(u'"', QLatin1String("&quot;"));
    result.replace(u'<', QLatin1String("&lt;"));
    result.replace(u'>', QLatin1String("&gt;"));
    return result;
}

QString HtmlDecode(const QString& text)
{
    QString result = unifyLineBreaks(text);
    result.replace(QLatin1String("&amp;"), QLatin1String("&"));
    result.replace(QLatin1String("&quot;"), QLatin1String("\""));
    result.replace(QLatin1String("&lt;"), QLatin1String("<"));
    result.replace(QLatin1String("&gt;"), QLatin1String(">"));
    return result;
}

QString RandomHexaString(int n)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    QString result;
    if (n <= 0)
        return result;
    result.reserve(2 * n);
    for (int i = 0; i < n; ++i) {
        // sizeof counts the terminating null: 63 - 2 = 61, the index of the last character.
        const auto code
            = static_cast<unsigned char>(kAlphabet[TPelkoCryptoFmx::GetRandomRange(0, sizeof kAlphabet - 2)]);
        // High half first: "A" has code 0x41 and adds "41".
        result += QLatin1Char(kHexDigits[code >> 4]);
        result += QLatin1Char(kHexDigits[code & 0xF]);
    }
    return result;
}
