#pragma once
// One node of an organisation chart tree: a department or a user, read from
// one object of the chart's "oclist". The node holds the texts the tree draws
// (title and second label), its presence, check state and online counts; the
// tree model links nodes and the delegate paints them, so a node owns no
// widget. Main thread only, but for readJsonItem on a node no other thread
// has yet.
#include "foundation/client/ClientLib.h"

#include <QImage>
#include <QString>

#include <nlohmann/json.hpp>
#include <vector>

class TBuddy;
class TBuddyMgr;

enum EOrgNodeType : int { ontDepart = 0, ontUser = 1, ontMax };
// Which thumbnail listeners hear of a user's downloaded picture.
enum EOrgOwnerFrameType : int { ooftMain, ooftDialog };

// How a node finds its contact in the directory (none without one): by its
// talk id as the directory's lookups take one (a talk id, a user id or a
// display name), or by its user id.
struct TOrgContactLookup {
    explicit TOrgContactLookup(TBuddyMgr* aBuddyMgr)
        : BuddyMgr(aBuddyMgr)
    {
    }

    TBuddyMgr* BuddyMgr;

    TBuddy* ByTalkId(const QString& aTalkId) const;
    TBuddy* ByUser(const QString& aUserId) const;
};

class TOrgChartTreeViewItem {
public:
    TOrgChartTreeViewItem(EUserUIMode aUIMode, EOrgOwnerFrameType aOwnerFrameType);

    // Fills the node from its chart object. Raises EQuenzaError for an object
    // without "nt", "nn", or (users) "userid" or "talkid", or whose "nt" is no
    // number. A user's contact takes the object's period badge.
    void parseJsonItem(const nlohmann::ordered_json& aJson, const TOrgContactLookup& aLookup);
    // parseJsonItem in two steps: what the object alone says (any thread: it
    // reads no contact), then, on the main thread, what the user's contact
    // adds; the contact takes the object's period badge. bindContact answers
    // the user's contact; null for none or a department.
    void readJsonItem(const nlohmann::ordered_json& aJson);
    TBuddy* bindContact(const nlohmann::ordered_json& aJson, const TOrgContactLookup& aLookup);
    // Takes a contact's current profile and presence; a custom chart also
    // takes the contact's name. The node keeps the title its chart gives it.
    void doProfileUpdate(const TBuddy& aBuddy, bool aIsCustom);

    // "[position name|extension]", without "|extension" when it is blank.
    static QString MakePosName(const QString& aPos, const QString& aName, const QString& aExt);

    EOrgNodeType NodeType() const { return FNodeType; }
    bool IsDepart() const { return FNodeType == ontDepart; }
    bool IsUser() const { return FNodeType == ontUser; }
    EOrgOwnerFrameType OwnerFrameType() const { return FOwnerFrameType; }
    EUserUIMode UIMode() const { return FUIMode; }
    void setUIMode(EUserUIMode aValue) { FUIMode = aValue; }

    const QString& TalkId() const { return FTalkId; }
    const QString& UserName() const { return FUserName; }
    // Renames a department; its title follows.
    void setDepartName(const QString& aValue);
    // The second label: a user's nickname, or a counted department's "(online/total)".
    QString UserNickName() const;
    const QString& NodeCode() const { return FNodeCode; }
    void setNodeCode(const QString& aValue) { FNodeCode = aValue; }
    const QString& ParentNodeCode() const { return FParentNodeCode; }
    void setParentNodeCode(const QString& aValue) { FParentNodeCode = aValue; }
    const QString& UserId() const { return FUserId; }
    const QString& MobileTel() const { return FMobileTel; }
    const QString& OfficeTel() const { return FOfficeTel; }
    const QString& Ext() const { return FExt; }
    int Sex() const { return FSex; }
    const QString& Pos() const { return FPos; }
    // Gives the post another title; the title label follows.
    void setPos(const QString& aValue);
    const QString& OrgId() const { return FOrgId; }
    const QString& PosName() const { return FPosName; }
    const QString& UserNodeRCBitmapName() const { return FUserNodeRCBitmapName; }
    bool IsOnline() const { return FIsOnline; }
    bool Active() const { return FActive; }
    void setActive(bool aValue) { FActive = aValue; }
    bool IsCheckBoxChecked() const { return FIsCheckBoxChecked; }
    // False when the state was that already (no change to report).
    bool SetIsCheckBoxChecked(bool aValue);
    int ChildOnlineCnt() const { return FChildOnlineCnt; }
    int ChildOfflineCnt() const { return FChildOfflineCnt; }
    // Stores the counts, which the second label then shows. The text is made
    // when it is read: a presence change moves the counts of every
    // department above the user, and only those in view are drawn.
    void SetOnlineCounts(int aOnline, int aOffline);
    // The value a search of every field reads: user id, name, mobile and
    // office number, joined without separators, written over aText (whose
    // buffer a walk of the tree reuses).
    void writeSearchText(QString& aText) const
    {
        aText.truncate(0);
        aText.append(FUserId).append(FUserName).append(FMobileTel).append(FOfficeTel);
    }

    // The picture drawn for a user, made when first needed and dropped when
    // the profile, presence or thumbnail changes.
    QImage& CachedPicture() { return FPicture; }
    void dropPicture() { FPicture = QImage(); }

    // --- tree links (the model keeps them) ---
    TOrgChartTreeViewItem* Parent() const { return FParent; }
    const std::vector<TOrgChartTreeViewItem*>& Children() const { return FChildren; }
    void insertChild(int aIndex, TOrgChartTreeViewItem* aChild);
    void removeChild(TOrgChartTreeViewItem* aChild);
    // The place among the parent's children; -1 without a parent.
    int Row() const { return FRow; }
    // True when aNode is this node or lies below it.
    bool Contains(const TOrgChartTreeViewItem* aNode) const;

private:
    // The model keeps its index of talk ids with each change.
    friend class TOrgChartModel;
    void setTalkId(const QString& aValue) { FTalkId = aValue; }

    EOrgOwnerFrameType FOwnerFrameType;
    EOrgNodeType FNodeType = ontDepart;
    QString FTalkId;
    QString FUserName;
    QString FUserNickName;
    QString FNodeCode = QStringLiteral("0");
    QString FParentNodeCode;
    QString FUserId;
    QString FMobileTel;
    QString FOfficeTel;
    QString FExt;
    int FSex = 0;
    QString FPos;
    QString FOrgId;
    bool FIsCheckBoxChecked = false;
    QString FPosName;
    QString FUserNodeRCBitmapName = QStringLiteral("png_org_user_off");
    bool FIsOnline = false;
    int FChildOnlineCnt = 0;
    int FChildOfflineCnt = 0;
    bool FCounted = false;
    bool FActive = false;
    EUserUIMode FUIMode;
    QImage FPicture;
    void renumberFrom(int aIndex);

    TOrgChartTreeViewItem* FParent = nullptr;
    int FRow = -1; // kept by the parent, so the view's parent lookups take constant time
    std::vector<TOrgChartTreeViewItem*> FChildren;
};
