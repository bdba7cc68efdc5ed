#pragma once
// The organisation chart as a Qt item model: the nodes of one chart, linked
// into departments, with the online counts, search, check propagation and the
// edits of the custom chart editor. The model owns every node; the view draws
// them through TOrgChartDelegate. Main thread only.
#include "foundation/thread/BackgroundRelease.h"
#include "ui/forms/TalkIdsDrag.h"
#include "ui/orgchart/OrgChartTreeViewItem.h"

#include <QAbstractItemModel>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class TBackgroundTask;
class TBuddy;
class TBuddyMgr;

// The ways of finding nodes.
enum EFindType { ftNodeCode, ftTalkId, ftUserId, ftDepartName, ftDepartOrgId, ftAll, ftAllUser };

class TOrgChartModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum ERole { NodeRole = Qt::UserRole + 1, SecondTextRole, ActiveRole };
    // The drag payload: the ";"-joined talk ids of the active users a row stands for.
    static constexpr const char* kTalkIdsMime = talkidsdrag::kMimeType;

    using TNodeEvent = std::function<void(TOrgChartTreeViewItem* aNode)>;

    TOrgChartModel(EUserUIMode aUIMode, EOrgOwnerFrameType aOwnerFrameType, QObject* aParent = nullptr);
    ~TOrgChartModel() override;

    // Where the directory of contacts is (null while there is none), and the
    // user's own user id (whose node only the make mode shows).
    using TContacts = std::function<TBuddyMgr*()>;
    void setContacts(TContacts aBuddyMgr, const QString& aMyUserId);
    TBuddyMgr* BuddyMgr() const { return FContacts ? FContacts() : nullptr; }

    // Replaces the tree by the chart's "oclist"; returns the user's own name
    // in the chart. A node that cannot be read or whose parent is not in the
    // chart ends the build there (logged); what was built before stays.
    QString build(const nlohmann::ordered_json& aChart, bool aIsCustom);
    // The same build with the chart read and linked on a worker thread, for
    // charts of tens of thousands of users: the tree shows the chart it had
    // until the new one replaces it. The new nodes then take their contacts
    // on the main thread, a share per turn of the event loop, and replace the
    // tree in one more turn, where the counts follow; the changes told
    // meanwhile are made again on it, a share per turn, and then aOnBuilt
    // (with the user's own name) follows. A later build of either kind drops
    // a background build still under way.
    using TBuiltEvent = std::function<void(const QString& aMyName)>;
    void buildInBackground(
        std::shared_ptr<const nlohmann::ordered_json> aChart, bool aIsCustom, TBuiltEvent aOnBuilt);
    bool IsBuilding() const { return FBuildTask != nullptr || FAdoption != nullptr; }
    // While the nodes of a background build take their contacts, and until
    // the changes told meanwhile are made again: a change of the contacts
    // made to the tree shown is made again, by aUpdate, on the new tree once
    // it shows (before its aOnBuilt), in the order told.
    bool IsAdopting() const { return FAdoption != nullptr; }
    // While adopting: how many of the new tree's nodes have their contacts.
    size_t AdoptedNodes() const;
    void afterAdoption(std::function<void()> aUpdate);
    int OCVer() const { return FOCVer; }

    EUserUIMode TreeUIMode() const { return FUIMode; }
    EOrgOwnerFrameType OwnerFrameType() const { return FOwnerFrameType; }
    void setOwnerFrameType(EOrgOwnerFrameType aValue) { FOwnerFrameType = aValue; }
    void setTreeUIMode(EUserUIMode aValue);

    // --- nodes ---
    const std::vector<TOrgChartTreeViewItem*>& TopNodes() const { return FRoot->Children(); }
    bool isTopLevel(const TOrgChartTreeViewItem* aNode) const { return aNode->Parent() == FRoot.get(); }
    // The department a node lies in; null for a top-level node.
    TOrgChartTreeViewItem* ParentDepart(const TOrgChartTreeViewItem* aNode) const;
    TOrgChartTreeViewItem* nodeOf(const QModelIndex& aIndex) const;
    QModelIndex indexOf(const TOrgChartTreeViewItem* aNode) const;
    // Each node below aStart (the whole tree for null), each before its children.
    void forEachNode(
        const TOrgChartTreeViewItem* aStart, const std::function<void(TOrgChartTreeViewItem*)>& aVisit) const;

    // --- search ---
    // The nodes below aStart (the whole tree for null) that match, in the
    // order a walk meets them. By user id and talk id a lookup reads an index
    // the tree keeps, and costs what the nodes found cost.
    TOrgChartTreeViewItem* findOne(
        const TOrgChartTreeViewItem* aStart, EFindType aType, const QString& aText) const;
    std::vector<TOrgChartTreeViewItem*> findAll(
        const TOrgChartTreeViewItem* aStart, EFindType aType, const QString& aText) const;

    // --- contacts ---
    // A user node takes its contact's profile and presence and is redrawn;
    // in view mode a change of presence moves the user between the online
    // and offline counts of every department above it.
    void takeProfile(TOrgChartTreeViewItem* aNode, const TBuddy& aBuddy, bool aIsCustom);
    // A user node's talk id, and the index with it (a node of the tree).
    void setNodeTalkId(TOrgChartTreeViewItem* aNode, const QString& aTalkId);

    // --- online counts (view mode) ---
    void recountAll();

    // --- check state ---
    // Sets a node's state; a department passes it to its sub-departments and
    // active users. Each change is reported once.
    void setChecked(TOrgChartTreeViewItem* aNode, bool aValue);
    void setOnItemCheckChange(TNodeEvent aValue) { FOnItemCheckChange = std::move(aValue); }

    // The active users below a department, depth first: talk-user ids and names.
    void collectActiveUsers(
        const TOrgChartTreeViewItem* aDepart, QStringList& aTalkUserIds, QStringList& aNames) const;

    // --- edits (make mode) ---
    // Takes aNode under aParent (top level for null) at aRow (-1: the end).
    TOrgChartTreeViewItem* insertNode(
        TOrgChartTreeViewItem* aParent, int aRow, std::unique_ptr<TOrgChartTreeViewItem> aNode);
    // Removes the node with everything below it.
    void removeNode(TOrgChartTreeViewItem* aNode);
    // Moves a node to another row among its siblings.
    void moveNode(TOrgChartTreeViewItem* aNode, int aNewRow);
    // Redraws a node whose texts or picture changed. The view hears of the
    // nodes changed in one turn of the event loop once, at the next turn, by
    // runs of siblings: a batch of thousands of changes costs it what the
    // departments they lie in cost.
    void nodeChanged(TOrgChartTreeViewItem* aNode);
    // A new node of this tree's kind.
    std::unique_ptr<TOrgChartTreeViewItem> makeNode() const;
    TOrgContactLookup Lookup() const { return TOrgContactLookup(BuddyMgr()); }

    // The 26-pixel picture of a user: the contact's with presence and badge, else the default.
    const QImage& userPicture(TOrgChartTreeViewItem* aNode) const;

    // --- QAbstractItemModel ---
    QModelIndex index(int aRow, int aColumn, const QModelIndex& aParent = {}) const override;
    QModelIndex parent(const QModelIndex& aChild) const override;
    int rowCount(const QModelIndex& aParent = {}) const override;
    int columnCount(const QModelIndex& aParent = {}) const override;
    QVariant data(const QModelIndex& aIndex, int aRole) const override;
    bool setData(const QModelIndex& aIndex, const QVariant& aValue, int aRole) override;
    Qt::ItemFlags flags(const QModelIndex& aIndex) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& aIndexes) const override;

private:
    struct TReadTree;
    struct TOldTree;
    struct TAdoption;
    // The tree's nodes by the keys lookups compare: the trimmed user id and
    // talk id (departments under the empty key). A key's nodes are kept in
    // no order.
    struct TNodeIndex {
        using TNodes = std::vector<TOrgChartTreeViewItem*>;
        std::unordered_map<QString, TNodes> ByUserId;
        std::unordered_map<QString, TNodes> ByTalkId;

        void add(TOrgChartTreeViewItem* aNode);
        void remove(const std::vector<TOrgChartTreeViewItem*>& aNodes);
    };
    // Any thread: the nodes of aChart, read without contacts and linked.
    static void ReadTree(const nlohmann::ordered_json& aChart, const QString& aMyUserId, TReadTree& aTree,
        const std::atomic<bool>* aAbort);
    // Binds the read nodes [aFirst, aEnd) to their contacts.
    static void bindNodes(
        TReadTree& aTree, size_t aFirst, size_t aEnd, const TOrgContactLookup& aLookup, bool aIsCustom);
    // Shows a bound tree in place of the tree shown, and counts the departments.
    void showTree(TReadTree& aTree);
    // The nodes of the build being adopted that one turn binds; the tree
    // shows once all are, then the changes told meanwhile are made again.
    void adoptShare();
    bool matches(const TOrgChartTreeViewItem& aNode, EFindType aType, const QString& aText) const;
    // The index a find type reads; null for the types a walk answers.
    const std::unordered_map<QString, TNodeIndex::TNodes>* IndexOf(EFindType aType) const;
    void countDepart(TOrgChartTreeViewItem* aDepart);
    // Tells the view of the nodes changed since the last turn.
    void reportChanged();
    // Moves a user between the offline and online counts of every department above it.
    void shiftCounts(const TOrgChartTreeViewItem* aUser, bool aNowOnline);

    EUserUIMode FUIMode;
    EOrgOwnerFrameType FOwnerFrameType;
    TContacts FContacts;
    QString FMyUserId;
    int FOCVer = 0;
    std::unique_ptr<TOrgChartTreeViewItem> FRoot;
    std::vector<std::unique_ptr<TOrgChartTreeViewItem>> FNodes;
    std::unique_ptr<TNodeIndex> FIndex; // of FNodes
    TNodeEvent FOnItemCheckChange;
    std::unique_ptr<TBackgroundTask> FBuildTask; // a background build under way
    std::unique_ptr<TAdoption> FAdoption; // a read tree taking its contacts
    QTimer FAdoptTimer;
    std::unordered_set<TOrgChartTreeViewItem*> FChanged; // not reported to the view yet
    QTimer FReportTimer;
    TBackgroundRelease FReleases; // replaced trees
};
