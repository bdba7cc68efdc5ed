/*
 * Reads a department or user from one chart object, joins a user to a directory contact and keeps
 * the links between nodes. Reading comes first and touches no contact; binding then looks the
 * contact up by the ids that reading stored. Later changes of the contact come in through
 * doProfileUpdate, which rebuilds the title and drops the cached picture. A parent's child list
 * and each child's parent and row describe the same link from two sides, so insertChild and
 * removeChild change them together.
 */
#include "ui/orgchart/OrgChartTreeViewItem.h"

#include "core/buddy/BuddyMgr.h"
#include "foundation/base/PelkoDateUtil.h"
#include "foundation/base/QuenzaError.h"

#include <algorithm>

using Json = nlohmann::ordered_json;

namespace {

// Accepts a value of any type: a missing key or null gives an empty string, a string comes
// unquoted, and the rest comes as JSON text, so 7 gives "7" and true gives "true".
QString StringOf(const Json& aJson, const char* aKey)
{
    const auto it = aJson.find(aKey);
    if (it == aJson.end() || it->is_null())
        return {};
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(it->dump());
}

// Checks only that the key is there, so a null value passes. The reference points into aJson and
// must not outlive it.
const Json& Required(const Json& aJson, const char* aKey)
{
    const auto it = aJson.find(aKey);
    if (it == aJson.end())
        throw EQuenzaError(QStringLiteral("org chart node without \"%1\"").arg(QLatin1String(aKey)));
    return *it;
}

// A badge date of the chart; a missing key or "null" gives aDefault.
QDateTime BadgeDate(const Json& aJson, const char* aKey, const QString& aDefault)
{
    QString text = StringOf(aJson, aKey);
    if (!aJson.contains(aKey) || text == QLatin1String("null"))
        text = aDefault;
    const QDateTime date = TPelkoDateUtil::StrToDate(text);
    if (!date.isValid())
        throw EQuenzaError(QStringLiteral("bad badge date ") + text);
    return date;
}

void ApplyBadge(TBuddy& aBuddy, const Json& aJson)
{
    // Read in place: every user node of a chart passes here.
    const auto ee = aJson.find("ee");
    // Only the string "Y" turns the badge on. The type test has to come before get_ref, which
    // throws for a value that is not a string.
    aBuddy.setIsEE(ee != aJson.end() && ee->is_string() && ee->get_ref<const std::string&>() == "Y");
    if (!aBuddy.IsEE())
        return;
    // A bad date costs the contact its badge but does not stop the chart from being read. The
    // start date may be stored already when the end date fails, so the flag alone tells whether
    // the dates count.
    try {
        aBuddy.setIsEEStartDate(BadgeDate(aJson, "eesd", QStringLiteral("2017-01-01")));
        aBuddy.setIsEEEndDate(BadgeDate(aJson, "eeed", QStringLiteral("2017-01-31")));
    } catch (const std::exception&) {
        aBuddy.setIsEE(false);
    }
}

} // namespace

TBuddy* TOrgContactLookup::ByTalkId(const QString& aTalkId) const
{
    if (!BuddyMgr || aTalkId.isEmpty())
        return nullptr;
    // A talk id as it stands first: one with a "#" is cut there by the directory.
    if (TBuddy* buddy = BuddyMgr->getBuddyByPureTalkID(aTalkId))
        return buddy;
    return BuddyMgr->getBuddy(aTalkId);
}

TBuddy* TOrgContactLookup::ByUser(const QString& aUserId) const
{
    return BuddyMgr ? BuddyMgr->getBuddyByUserId(aUserId) : nullptr;
}

TOrgChartTreeViewItem::TOrgChartTreeViewItem(EUserUIMode aUIMode, EOrgOwnerFrameType aOwnerFrameType)
    : FOwnerFrameType(aOwnerFrameType)
    , FUIMode(aUIMode)
{
}

QString TOrgChartTreeViewItem::MakePosName(const QString& aPos, const QString& aName, const QString& aExt)
{
    // With "A", "Kim" and "12" the result is "[A Kim|12]"; an extension of spaces gives "[A Kim]".
    // Passing all texts to one arg call keeps a "%1" inside a name from being replaced in turn.
    if (aExt.trimmed().isEmpty())
        return QStringLiteral("[%1 %2]").arg(aPos, aName);
    return QStringLiteral("[%1 %2|%3]").arg(aPos, aName, aExt);
}

void TOrgChartTreeViewItem::parseJsonItem(const Json& aJson, const TOrgContactLookup& aLookup)
{
    readJsonItem(aJson);
    bindContact(aJson, aLookup);
}

void TOrgChartTreeViewItem::readJsonItem(const Json& aJson)
{
    const Json& type = Required(aJson, "nt");
    if (!type.is_number())
        throw EQuenzaError("org chart node whose \"nt\" is not a number");
    const Json& name = Required(aJson, "nn");
    const int nodeType = type.get<int>();
    // Another kind is passed over without an error, though "nt" and "nn" must still be there. On a
    // new node, 5 leaves the defaults: a department without a name and with node code "0".
    if (nodeType >= 2 || nodeType < 0)
        return;
    FNodeType = EOrgNodeType(nodeType);
    FUserName = name.is_string() ? QString::fromStdString(name.get<std::string>()) : QString();
    FPosName.clear();
    if (IsDepart()) {
        FPosName = FUserName;
        if (aJson.contains("orgid"))
            FOrgId = StringOf(aJson, "orgid");
    } else {
        FUserId = StringOf(aJson, "userid");
        // StringOf answers empty for both null and a missing key; this call tells them apart,
        // accepting null and raising an error for a missing key.
        Required(aJson, "userid");
        FTalkId = StringOf(aJson, "talkid");
        Required(aJson, "talkid");
        FIsOnline = false;
        if (aJson.contains("pos"))
            FPos = StringOf(aJson, "pos");
        if (aJson.contains("sex")) {
            // Goes through text, so 1 and "1" both give 1, while text that is no whole number
            // gives 0.
            bool ok = false;
            FSex = StringOf(aJson, "sex").toInt(&ok);
            if (!ok)
                FSex = 0;
        }
        if (aJson.contains("mob"))
            FMobileTel = StringOf(aJson, "mob");
        if (aJson.contains("tel"))
            FOfficeTel = StringOf(aJson, "tel");
        if (aJson.contains("ext"))
            FExt = StringOf(aJson, "ext");
        FPosName = MakePosName(FPos, FUserName, FExt);
    }
    FNodeCode = aJson.contains("nc") ? StringOf(aJson, "nc") : QStringLiteral("0");
    FParentNodeCode = StringOf(aJson, "pnc");
}

// Needs the type and ids that readJsonItem stored, so it must run after it. Without a contact, a
// newly read user stays offline with the default picture name.
TBuddy* TOrgChartTreeViewItem::bindContact(const Json& aJson, const TOrgContactLookup& aLookup)
{
    if (!IsUser())
        return nullptr;
    // The chart's talk id as read; an empty one means "find the user by user id".
    TBuddy* buddy = FTalkId.isEmpty() ? aLookup.ByUser(FUserId) : aLookup.ByTalkId(FTalkId);
    if (!buddy)
        return nullptr;
    FUserNickName = buddy->UserNicName();
    FIsOnline = buddy->DeviceState() == dsOnline;
    FUserNodeRCBitmapName = buddy->StateRcName();
    ApplyBadge(*buddy, aJson);
    // Comes after the lookup, which chose its way by the empty talk id. A talk id of spaces alone
    // is also replaced here.
    if (FTalkId.trimmed().isEmpty())
        FTalkId = buddy->TalkId();
    return buddy;
}

void TOrgChartTreeViewItem::doProfileUpdate(const TBuddy& aBuddy, bool aIsCustom)
{
    // The title stays the node's: a person may hold several posts, each with
    // its own title, and the contact has one position for all of them.
    if (aIsCustom && FUserName != aBuddy.getUserName())
        FUserName = aBuddy.getUserName();
    // Built after the name was taken, so that the title shows the new one.
    FPosName = MakePosName(FPos, FUserName, FExt);
    FUserNickName = aBuddy.UserNicName();
    FIsOnline = aBuddy.DeviceState() == dsOnline;
    FUserNodeRCBitmapName = aBuddy.StateRcName();
    dropPicture();
}

void TOrgChartTreeViewItem::setPos(const QString& aValue)
{
    FPos = aValue;
    FPosName = MakePosName(FPos, FUserName, FExt);
}

void TOrgChartTreeViewItem::setDepartName(const QString& aValue)
{
    FUserName = aValue;
    FPosName = aValue;
}

bool TOrgChartTreeViewItem::SetIsCheckBoxChecked(bool aValue)
{
    if (FIsCheckBoxChecked == aValue)
        return false;
    FIsCheckBoxChecked = aValue;
    return true;
}

void TOrgChartTreeViewItem::SetOnlineCounts(int aOnline, int aOffline)
{
    FChildOnlineCnt = aOnline;
    FChildOfflineCnt = aOffline;
    FCounted = true;
}

// A department with 3 users online and 5 offline shows "(3/8)". Until SetOnlineCounts has run, it
// shows the stored nickname instead of a count of zero.
QString TOrgChartTreeViewItem::UserNickName() const
{
    if (IsDepart() && FCounted)
        return QStringLiteral("(%1/%2)").arg(FChildOnlineCnt).arg(FChildOnlineCnt + FChildOfflineCnt);
    return FUserNickName;
}

// The index is clamped, so -1 inserts at the front and a too large one at the end. The child must
// have no parent yet: nothing here takes it out of another list.
void TOrgChartTreeViewItem::insertChild(int aIndex, TOrgChartTreeViewItem* aChild)
{
    aIndex = std::clamp(aIndex, 0, int(FChildren.size()));
    FChildren.insert(FChildren.begin() + aIndex, aChild);
    aChild->FParent = this;
    renumberFrom(aIndex);
}

// Only unlinks the child and does not delete it. A node that is not at its stored row in this list
// is left untouched.
void TOrgChartTreeViewItem::removeChild(TOrgChartTreeViewItem* aChild)
{
    const int row = aChild->FRow;
    if (row < 0 || row >= int(FChildren.size()) || FChildren[size_t(row)] != aChild)
        return;
    FChildren.erase(FChildren.begin() + row);
    aChild->FParent = nullptr;
    aChild->FRow = -1;
    renumberFrom(row);
}

// Rows before aIndex are still right. After row 2 of five is removed, the old rows 3 and 4 become
// 2 and 3.
void TOrgChartTreeViewItem::renumberFrom(int aIndex)
{
    for (size_t i = size_t(aIndex); i < FChildren.size(); ++i)
        FChildren[i]->FRow = int(i);
}

// Climbs from aNode to the root, so the cost is the depth of aNode and not the size of this
// subtree. Null gives false.
bool TOrgChartTreeViewItem::Contains(const TOrgChartTreeViewItem* aNode) const
{
    for (; aNode; aNode = aNode->FParent)
        if (aNode == this)
            return true;
    return false;
}
