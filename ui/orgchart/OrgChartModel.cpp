/*
 * Keeps an organisation chart as a tree of nodes and serves it to Qt views as a one-column item
 * model. A chart in JSON is first read into a separate tree, its nodes are then bound to contacts,
 * and showTree swaps the result in under a model reset. build does this in one call;
 * buildInBackground reads on a worker and lets adoptShare bind in shares between events. FNodes
 * owns the nodes shown while the tree links them by plain pointers, and FIndex finds them by user
 * or talk id, so edits must keep all three in step.
 */
#include "ui/orgchart/OrgChartModel.h"

#include "core/buddy/BuddyMgr.h"
#include "foundation/base/Logger.h"
#include "foundation/thread/BackgroundTask.h"
#include "ui/forms/PlainText.h"

#include <QMimeData>

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

using Json = nlohmann::ordered_json;

namespace {

// The nodes that take their contacts in one turn of the event loop, and the
// changes made again on a new tree in one: a few milliseconds' work.
constexpr size_t kNodesPerTurn = 2000;
// With 4500 changes waiting, adoptShare makes 2000 in the first turn, 2000 in the second and 500
// in the third, which also finishes the adoption.
constexpr size_t kUpdatesPerTurn = 2000;

// A node's rows from the top of the tree.
std::vector<int> RowsFromTop(const TOrgChartTreeViewItem* aNode)
{
    // The loop climbs from the node and stops at the root, which has no parent, so rows come out
    // deepest first and are reversed. The second user of the first department pushes 1, then 0,
    // and yields {0, 1}.
    std::vector<int> rows;
    for (; aNode->Parent(); aNode = aNode->Parent())
        rows.push_back(aNode->Row());
    std::reverse(rows.begin(), rows.end());
    return rows;
}

// Puts nodes in the order a walk of the tree meets them: each before its
// children, siblings by their rows.
void SortInWalkOrder(std::vector<TOrgChartTreeViewItem*>& aNodes)
{
    // A single node needs no order, so the common lookup by id skips building the paths.
    if (aNodes.size() < 2)
        return;
    std::vector<std::pair<std::vector<int>, TOrgChartTreeViewItem*>> placed;
    placed.reserve(aNodes.size());
    for (TOrgChartTreeViewItem* node : aNodes)
        placed.emplace_back(RowsFromTop(node), node);
    // Vectors compare element by element and a prefix sorts before the longer one, which is
    // exactly walk order: {0} comes before {0, 1}, and that before {1}.
    std::sort(placed.begin(), placed.end(),
        [](const auto& aLeft, const auto& aRight) { return aLeft.first < aRight.first; });
    for (size_t i = 0; i < placed.size(); ++i)
        aNodes[i] = placed[i].second;
}

} // namespace

TOrgChartModel::TOrgChartModel(EUserUIMode aUIMode, EOrgOwnerFrameType aOwnerFrameType, QObject* aParent)
    : QAbstractItemModel(aParent)
    , FUIMode(aUIMode)
    , FOwnerFrameType(aOwnerFrameType)
    , FRoot(std::make_unique<TOrgChartTreeViewItem>(aUIMode, aOwnerFrameType))
    , FIndex(std::make_unique<TNodeIndex>())
{
    // A single-shot timer of interval 0 fires once when the event loop next gets its turn, so
    // input and painting can run between two shares.
    FAdoptTimer.setSingleShot(true);
    FAdoptTimer.setInterval(0);
    connect(&FAdoptTimer, &QTimer::timeout, this, &TOrgChartModel::adoptShare);
    FReportTimer.setSingleShot(true);
    FReportTimer.setInterval(0);
    connect(&FReportTimer, &QTimer::timeout, this, &TOrgChartModel::reportChanged);
}

TOrgChartModel::~TOrgChartModel() = default;

void TOrgChartModel::setContacts(TContacts aBuddyMgr, const QString& aMyUserId)
{
    FContacts = std::move(aBuddyMgr);
    FMyUserId = aMyUserId;
}

std::unique_ptr<TOrgChartTreeViewItem> TOrgChartModel::makeNode() const
{
    return std::make_unique<TOrgChartTreeViewItem>(FUIMode, FOwnerFrameType);
}

// A chart's nodes as a worker reads them, before the contacts are bound.
struct TOrgChartModel::TReadTree {
    struct TReadNode {
        // Owned here until showTree hands it to the model or to the old tree; parents and children
        // hold plain pointers only.
        std::unique_ptr<TOrgChartTreeViewItem> Node;
        const Json* Item; // the node's object in the chart, for its contact
        bool Linked = false; // reached from the root: shown
    };
    EUserUIMode UIMode = tvuView;
    EOrgOwnerFrameType OwnerFrameType = ooftMain;
    // Stays empty when the chart has no numeric version; showTree then leaves the model's version
    // as it was.
    std::optional<int> OCVer;
    QString MyName;
    std::unique_ptr<TOrgChartTreeViewItem> Root;
    std::vector<TReadNode> Nodes; // in chart order
    // Of the nodes shown, each added once it has its contact (and with it its talk id).
    std::unique_ptr<TNodeIndex> Index = std::make_unique<TNodeIndex>();
};

// A background build's read tree while its nodes take their contacts.
struct TOrgChartModel::TAdoption {
    std::shared_ptr<TReadTree> Tree;
    std::shared_ptr<const Json> Chart; // the read nodes point into it until bound
    bool IsCustom = false;
    TBuiltEvent OnBuilt;
    size_t Next = 0; // the first node not bound yet
    bool Shown = false;
    // The changes told while adopting, to make again once the tree shows.
    std::vector<std::function<void()>> AfterShown;
    size_t Replayed = 0; // of AfterShown
    bool Replaying = false; // an update made again tells its change to the tree shown only
};

// A replaced tree, as the model owned it.
struct TOrgChartModel::TOldTree {
    TOldTree(std::unique_ptr<TOrgChartTreeViewItem> aRoot,
        std::vector<std::unique_ptr<TOrgChartTreeViewItem>> aNodes, std::unique_ptr<TNodeIndex> aIndex)
        : Root(std::move(aRoot))
        , Nodes(std::move(aNodes))
        , Index(std::move(aIndex))
    {
    }
    std::unique_ptr<TOrgChartTreeViewItem> Root;
    std::vector<std::unique_ptr<TOrgChartTreeViewItem>> Nodes;
    std::unique_ptr<TNodeIndex> Index;
};

// Buckets keep the order of adding, not that of the tree, so findAll sorts what it takes from
// them. Ids are trimmed here and in the lookups, so surrounding spaces never decide a match.
void TOrgChartModel::TNodeIndex::add(TOrgChartTreeViewItem* aNode)
{
    ByUserId[aNode->UserId().trimmed()].push_back(aNode);
    ByTalkId[aNode->TalkId().trimmed()].push_back(aNode);
}

// The nodes must still carry the ids they were added with, since the buckets are found through
// them. A change of id therefore has to come after the removal.
void TOrgChartModel::TNodeIndex::remove(const std::vector<TOrgChartTreeViewItem*>& aNodes)
{
    const std::unordered_set<const TOrgChartTreeViewItem*> gone(aNodes.begin(), aNodes.end());
    const auto isGone = [&](const TOrgChartTreeViewItem* aNode) { return gone.contains(aNode); };
    // Each key once: many of the nodes may share one (the departments' empty key).
    std::unordered_set<QString> userIds;
    std::unordered_set<QString> talkIds;
    for (const TOrgChartTreeViewItem* node : aNodes) {
        userIds.insert(node->UserId().trimmed());
        talkIds.insert(node->TalkId().trimmed());
    }
    for (auto [map, keys] : { std::pair { &ByUserId, &userIds }, std::pair { &ByTalkId, &talkIds } })
        for (const QString& key : *keys) {
            const auto bucket = map->find(key);
            if (bucket == map->end())
                continue;
            std::erase_if(bucket->second, isGone);
            if (bucket->second.empty())
                map->erase(bucket);
        }
}

void TOrgChartModel::ReadTree(
    const Json& aChart, const QString& aMyUserId, TReadTree& aTree, const std::atomic<bool>* aAbort)
{
    // The root is made before anything can fail, so even a chart without a usable list gives an
    // empty tree that can be shown.
    aTree.Root = std::make_unique<TOrgChartTreeViewItem>(aTree.UIMode, aTree.OwnerFrameType);
    try {
        if (aChart.contains("ocver") && aChart["ocver"].is_number())
            aTree.OCVer = aChart["ocver"].get<int>();
        const Json& list = aChart.at("oclist");
        std::unordered_map<QString, TOrgChartTreeViewItem*> byCode;
        // An entry that cannot be read ends the reading, but the nodes before it are kept and
        // still linked below; hence a try of its own inside the outer one.
        try {
            // First every node, then the links: a child listed before its parent still finds it.
            for (const Json& item : list) {
                if (aAbort && *aAbort)
                    return;
                // Outside make mode the user's own entry becomes no node; only its name is kept
                // for the caller. In make mode it stays, so that the edited chart holds every
                // user.
                if (aTree.UIMode != tvuMake && item.value("nt", Json()).is_number()
                    && item["nt"].get<int>() == 1
                    && QString::fromStdString(item.value("userid", std::string())) == aMyUserId) {
                    aTree.MyName = QString::fromStdString(item.value("nn", std::string()));
                    continue;
                }
                auto node = std::make_unique<TOrgChartTreeViewItem>(aTree.UIMode, aTree.OwnerFrameType);
                node->readJsonItem(item);
                // On a duplicate code emplace keeps the first node, so children naming that code
                // hang below the first one. The later node is still added to the list and linked
                // by its own parent code.
                byCode.emplace(node->NodeCode(), node.get());
                aTree.Nodes.push_back({ std::move(node), &item });
            }
        } catch (const std::exception& e) {
            AddLog(lolInfo, QStringLiteral("Org Chart Update Exception : ") + QString::fromUtf8(e.what()));
        }
        // Each node is appended after its parent's present children, so siblings keep the order
        // the chart lists them in.
        for (const TReadTree::TReadNode& read : aTree.Nodes) {
            TOrgChartTreeViewItem* node = read.Node.get();
            if (node->ParentNodeCode().isEmpty()) {
                aTree.Root->insertChild(int(aTree.Root->Children().size()), node);
                continue;
            }
            const auto parent = byCode.find(node->ParentNodeCode());
            // The second test prevents a cycle. If A names B as parent and B names A, A goes below
            // B first; then B already contains A, and linking B below A would make every walk of
            // the pair endless.
            if (parent == byCode.end() || node->Contains(parent->second)) {
                AddLog(lolInfo,
                    QStringLiteral("Org Chart Update Exception : no parent node ") + node->ParentNodeCode()
                        + QStringLiteral(" for ") + node->NodeCode());
                // Linking ends at the first node without a usable parent, so the nodes listed
                // after it stay unlinked too and are left out of the shown tree.
                break;
            }
            parent->second->insertChild(int(parent->second->Children().size()), node);
        }
        // Nodes the build did not reach, or that hang below an unreached one, are not shown.
        for (TReadTree::TReadNode& read : aTree.Nodes)
            read.Linked = aTree.Root->Contains(read.Node.get());
        // Room is made while still reading, which spares the index repeated rehashing when
        // bindNodes fills it, on the main thread in a background build.
        aTree.Index->ByUserId.reserve(aTree.Nodes.size());
        aTree.Index->ByTalkId.reserve(aTree.Nodes.size());
    } catch (const std::exception& e) {
        AddLog(lolInfo, QStringLiteral("Org Chart Update Error : ") + QString::fromUtf8(e.what()));
    }
}

// Binds the nodes from aFirst up to but not including aEnd, so a caller can go on from aEnd in a
// later turn. The chart must still be alive, because each node's Item points into it.
void TOrgChartModel::bindNodes(
    TReadTree& aTree, size_t aFirst, size_t aEnd, const TOrgContactLookup& aLookup, bool aIsCustom)
{
    for (size_t i = aFirst; i < aEnd; ++i) {
        TReadTree::TReadNode& read = aTree.Nodes[i];
        TOrgChartTreeViewItem& node = *read.Node;
        // Every node read lends its badge to its contact, shown or not.
        TBuddy* buddy = node.bindContact(*read.Item, aLookup);
        if (node.IsUser()) {
            // In a custom chart a user with a contact and a talk id also takes over the contact's
            // profile. A user without a contact stays in the tree but is marked inactive.
            if (aIsCustom && buddy && !node.TalkId().isEmpty())
                node.doProfileUpdate(*buddy, true);
            node.setActive(buddy != nullptr);
        }
        if (read.Linked)
            aTree.Index->add(&node);
    }
}

void TOrgChartModel::showTree(TReadTree& aTree)
{
    beginResetModel();
    // The noted nodes belong to the tree being replaced; reportChanged would otherwise read them
    // after they are freed.
    FChanged.clear();
    // The old tree's tens of thousands of nodes are freed on a worker.
    auto old = std::make_shared<TOldTree>(std::move(FRoot), std::move(FNodes), std::move(FIndex));
    FRoot = std::move(aTree.Root);
    FIndex = std::move(aTree.Index);
    FNodes.clear();
    FNodes.reserve(aTree.Nodes.size());
    // Only linked nodes move to the model. Those left, which the loop below knows by their pointer
    // not being null, go with the old tree: of 10 read and 8 linked, FNodes gets 8 and the old
    // tree 2.
    for (TReadTree::TReadNode& read : aTree.Nodes)
        if (read.Linked)
            FNodes.push_back(std::move(read.Node));
    old->Nodes.reserve(old->Nodes.size() + aTree.Nodes.size() - FNodes.size());
    for (TReadTree::TReadNode& read : aTree.Nodes)
        if (read.Node)
            old->Nodes.push_back(std::move(read.Node));
    aTree.Nodes.clear();
    if (aTree.OCVer)
        FOCVer = *aTree.OCVer;
    // The counts are finished before the reset ends, so views that read the new tree on that
    // signal find them right.
    if (FUIMode == tvuView)
        recountAll();
    endResetModel();
    FReleases.Release(std::move(old));
}

// Does the whole work before it returns and gives back the user's name from the chart. An adoption
// under way is dropped together with its queued changes, and its OnBuilt is not called.
QString TOrgChartModel::build(const Json& aChart, bool aIsCustom)
{
    FBuildTask.reset();
    FAdoption.reset();
    FAdoptTimer.stop();
    TReadTree tree;
    tree.UIMode = FUIMode;
    tree.OwnerFrameType = FOwnerFrameType;
    ReadTree(aChart, FMyUserId, tree, nullptr);
    bindNodes(tree, 0, tree.Nodes.size(), Lookup(), aIsCustom);
    showTree(tree);
    return tree.MyName;
}

// Until the new tree is bound completely, the old one stays in the model and answers every query.
// A second call replaces a build still under way, whichever stage it has reached.
void TOrgChartModel::buildInBackground(
    std::shared_ptr<const Json> aChart, bool aIsCustom, TBuiltEvent aOnBuilt)
{
    FBuildTask.reset();
    if (FAdoption) {
        // adoptShare uses FAdoption without testing it, so the timer must not fire once the
        // adoption is given away.
        FAdoptTimer.stop();
        // Its read nodes are many.
        FReleases.Release(std::shared_ptr<TAdoption>(std::move(FAdoption)));
    }
    auto tree = std::make_shared<TReadTree>();
    // The mode and frame type are copied here, and the user id into the worker's function, so the
    // worker reads no member of the model.
    tree->UIMode = FUIMode;
    tree->OwnerFrameType = FOwnerFrameType;
    FBuildTask = std::make_unique<TBackgroundTask>();
    // The flag belongs to the task, so the pointer is good only as long as the task lives;
    // ReadTree tests it before each entry.
    const std::atomic<bool>* abort = &FBuildTask->AbortFlag();
    FBuildTask->Start(
        // On the worker: the chart stays alive and unchanged while it is shared.
        [tree, aChart, myUserId = FMyUserId, abort] { ReadTree(*aChart, myUserId, *tree, abort); },
        [this, tree, aChart, aIsCustom, onBuilt = std::move(aOnBuilt)]() mutable {
            FBuildTask.reset();
            FAdoption = std::make_unique<TAdoption>();
            FAdoption->Tree = std::move(tree);
            FAdoption->Chart = std::move(aChart);
            FAdoption->IsCustom = aIsCustom;
            FAdoption->OnBuilt = std::move(onBuilt);
            adoptShare();
        });
}

// Runs in two phases, first binding nodes, then making the queued changes again. With 5000 nodes
// the turns bind up to 2000, 4000 and 5000, and the third shows the tree; an empty chart is shown
// in the first turn.
void TOrgChartModel::adoptShare()
{
    TAdoption* adoption = FAdoption.get();
    TReadTree& tree = *adoption->Tree;
    if (!adoption->Shown) {
        const size_t end = std::min(tree.Nodes.size(), adoption->Next + kNodesPerTurn);
        // The directory of this turn: the session's may have been replaced since the last.
        bindNodes(tree, adoption->Next, end, Lookup(), adoption->IsCustom);
        adoption->Next = end;
        if (adoption->Next == tree.Nodes.size()) {
            showTree(tree);
            adoption->Shown = true;
        }
        FAdoptTimer.start();
        return;
    }
    // Changes told while the nodes took their contacts, tens of thousands in
    // a sync, are made again on the tree shown a share per turn; those told
    // meanwhile join them, so each lands after the ones before it.
    const size_t end = std::min(adoption->AfterShown.size(), adoption->Replayed + kUpdatesPerTurn);
    while (adoption->Replayed < end) {
        // Taken as a copy, because the update may start another build, which destroys the adoption
        // and the list this function lies in.
        const std::function<void()> update = adoption->AfterShown[adoption->Replayed++];
        adoption->Replaying = true;
        update();
        // Only the pointers are compared: after another build began, the old adoption may be gone
        // and must not be read.
        if (FAdoption.get() != adoption)
            return; // the update began another build
        adoption->Replaying = false;
    }
    if (adoption->Replayed < adoption->AfterShown.size()) {
        FAdoptTimer.start();
        return;
    }
    // Moved out before the callback, so that OnBuilt finds no adoption under way and may start a
    // new build itself.
    std::unique_ptr<TAdoption> done = std::move(FAdoption);
    if (done->OnBuilt)
        done->OnBuilt(done->Tree->MyName);
    // The chart may be held here alone by now.
    FReleases.Release(std::shared_ptr<TAdoption>(std::move(done)));
}

// Stays 0 while the worker is still reading, and returns to 0 when the adoption is finished.
size_t TOrgChartModel::AdoptedNodes() const
{
    return FAdoption ? FAdoption->Next : 0;
}

// Queues a change only during an adoption and drops it otherwise. While a queued change is being
// made again it must not queue itself, or the replay would never end.
void TOrgChartModel::afterAdoption(std::function<void()> aUpdate)
{
    if (FAdoption && !FAdoption->Replaying)
        FAdoption->AfterShown.push_back(std::move(aUpdate));
}

void TOrgChartModel::setTreeUIMode(EUserUIMode aValue)
{
    FUIMode = aValue;
    forEachNode(nullptr, [aValue](TOrgChartTreeViewItem* aNode) { aNode->setUIMode(aValue); });
    if (rowCount() > 0)
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, 0));
}

TOrgChartTreeViewItem* TOrgChartModel::ParentDepart(const TOrgChartTreeViewItem* aNode) const
{
    // Top-level nodes hang below the hidden root, which is not a department, so they give null;
    // loops climbing through the departments end there.
    if (!aNode || aNode->Parent() == FRoot.get())
        return nullptr;
    return aNode->Parent();
}

TOrgChartTreeViewItem* TOrgChartModel::nodeOf(const QModelIndex& aIndex) const
{
    return aIndex.isValid() ? static_cast<TOrgChartTreeViewItem*>(aIndex.internalPointer()) : nullptr;
}

QModelIndex TOrgChartModel::indexOf(const TOrgChartTreeViewItem* aNode) const
{
    // The root has no index of its own. Giving an invalid one for it is what makes its children
    // top-level rows for Qt.
    if (!aNode || aNode == FRoot.get() || !aNode->Parent())
        return {};
    return createIndex(aNode->Row(), 0, const_cast<TOrgChartTreeViewItem*>(aNode));
}

// Visits each node before its children and leaves out aStart itself; null walks the whole tree.
// The visitor must not add or remove nodes, since the child lists are being iterated.
void TOrgChartModel::forEachNode(
    const TOrgChartTreeViewItem* aStart, const std::function<void(TOrgChartTreeViewItem*)>& aVisit) const
{
    const auto walk = [&](const auto& aSelf, const TOrgChartTreeViewItem* aNode) -> void {
        for (TOrgChartTreeViewItem* child : aNode->Children()) {
            aVisit(child);
            aSelf(aSelf, child);
        }
    };
    walk(walk, aStart ? aStart : FRoot.get());
}

bool TOrgChartModel::matches(const TOrgChartTreeViewItem& aNode, EFindType aType, const QString& aText) const
{
    switch (aType) {
    case ftAll: {
        QString joined;
        aNode.writeSearchText(joined);
        // Every string contains the empty one, so without the first test an empty search would
        // match all nodes.
        return !aText.isEmpty() && joined.contains(aText);
    }
    case ftAllUser:
        return aNode.IsUser();
    case ftNodeCode:
        return aNode.NodeCode().trimmed() == aText.trimmed();
    case ftTalkId:
        return aNode.TalkId().trimmed() == aText.trimmed();
    case ftUserId:
        return aNode.UserId().trimmed() == aText.trimmed();
    case ftDepartName:
        return aNode.UserName().trimmed() == aText.trimmed();
    case ftDepartOrgId:
        return aNode.OrgId().trimmed() == aText.trimmed();
    }
    return false;
}

const std::unordered_map<QString, TOrgChartModel::TNodeIndex::TNodes>* TOrgChartModel::IndexOf(
    EFindType aType) const
{
    switch (aType) {
    case ftUserId:
        return &FIndex->ByUserId;
    case ftTalkId:
        return &FIndex->ByTalkId;
    default:
        return nullptr;
    }
}

TOrgChartTreeViewItem* TOrgChartModel::findOne(
    const TOrgChartTreeViewItem* aStart, EFindType aType, const QString& aText) const
{
    // Goes through findAll because several nodes may share an id, and the first in walk order is
    // wanted, not the first one indexed.
    if (IndexOf(aType)) {
        const std::vector<TOrgChartTreeViewItem*> found = findAll(aStart, aType, aText);
        return found.empty() ? nullptr : found.front();
    }
    const auto walk = [&](const auto& aSelf, const TOrgChartTreeViewItem* aNode) -> TOrgChartTreeViewItem* {
        for (TOrgChartTreeViewItem* child : aNode->Children()) {
            if (matches(*child, aType, aText))
                return child;
            if (TOrgChartTreeViewItem* found = aSelf(aSelf, child))
                return found;
        }
        return nullptr;
    };
    return walk(walk, aStart ? aStart : FRoot.get());
}

std::vector<TOrgChartTreeViewItem*> TOrgChartModel::findAll(
    const TOrgChartTreeViewItem* aStart, EFindType aType, const QString& aText) const
{
    std::vector<TOrgChartTreeViewItem*> found;
    if (const auto* index = IndexOf(aType)) {
        const auto bucket = index->find(aText.trimmed());
        if (bucket == index->end())
            return found;
        // A bucket covers the whole tree, so nodes outside aStart, and aStart itself, are left out
        // to match what the walk of forEachNode would find.
        for (TOrgChartTreeViewItem* node : bucket->second)
            if (!aStart || (node != aStart && aStart->Contains(node)))
                found.push_back(node);
        SortInWalkOrder(found);
        return found;
    }
    if (aType == ftAll) {
        if (aText.isEmpty())
            return found;
        // One buffer for every node: a key typed in the search field walks the whole tree.
        QString joined;
        forEachNode(aStart, [&](TOrgChartTreeViewItem* aNode) {
            aNode->writeSearchText(joined);
            if (joined.contains(aText))
                found.push_back(aNode);
        });
        return found;
    }
    forEachNode(aStart, [&](TOrgChartTreeViewItem* aNode) {
        if (matches(*aNode, aType, aText))
            found.push_back(aNode);
    });
    return found;
}

// Adds the direct users to the totals the sub-departments already hold. Two users online, one
// offline and a sub-department of 3 and 4 give 5 online and 5 offline.
void TOrgChartModel::countDepart(TOrgChartTreeViewItem* aDepart)
{
    int online = 0;
    int offline = 0;
    for (const TOrgChartTreeViewItem* child : aDepart->Children()) {
        if (child->IsDepart()) {
            online += child->ChildOnlineCnt();
            offline += child->ChildOfflineCnt();
        } else if (child->IsOnline()) {
            ++online;
        } else {
            ++offline;
        }
    }
    aDepart->SetOnlineCounts(online, offline);
}

// One user's change moves one from one count to the other in every department above, so the sums
// stay the same: 5 and 5 become 6 and 4. This saves a recount of the tree.
void TOrgChartModel::shiftCounts(const TOrgChartTreeViewItem* aUser, bool aNowOnline)
{
    const int shift = aNowOnline ? 1 : -1;
    for (TOrgChartTreeViewItem* depart = ParentDepart(aUser); depart; depart = ParentDepart(depart)) {
        depart->SetOnlineCounts(depart->ChildOnlineCnt() + shift, depart->ChildOfflineCnt() - shift);
        nodeChanged(depart);
    }
}

void TOrgChartModel::takeProfile(TOrgChartTreeViewItem* aNode, const TBuddy& aBuddy, bool aIsCustom)
{
    // Read before the update, which may change it; only a real change may shift the counts, or
    // repeated profiles would count a user twice.
    const bool wasOnline = aNode->IsOnline();
    aNode->doProfileUpdate(aBuddy, aIsCustom);
    nodeChanged(aNode);
    if (FUIMode == tvuView && aNode->IsOnline() != wasOnline)
        shiftCounts(aNode, aNode->IsOnline());
}

void TOrgChartModel::setNodeTalkId(TOrgChartTreeViewItem* aNode, const QString& aTalkId)
{
    if (aNode->TalkId() == aTalkId)
        return;
    // The node must leave its bucket under the old talk id; once the id has changed, remove would
    // look in the wrong bucket and leave a stale entry.
    FIndex->remove({ aNode });
    aNode->setTalkId(aTalkId);
    FIndex->add(aNode);
}

void TOrgChartModel::recountAll()
{
    // Children first, so each department adds up finished sub-departments.
    const auto walk = [&](const auto& aSelf, TOrgChartTreeViewItem* aNode) -> void {
        for (TOrgChartTreeViewItem* child : aNode->Children())
            if (child->IsDepart())
                aSelf(aSelf, child);
        if (aNode != FRoot.get())
            countDepart(aNode);
    };
    walk(walk, FRoot.get());
}

// Passes the value down to sub-departments and active users, while inactive users keep theirs.
// Where a node reports no change the descent ends, and nothing is told for the nodes below it.
void TOrgChartModel::setChecked(TOrgChartTreeViewItem* aNode, bool aValue)
{
    if (!aNode->SetIsCheckBoxChecked(aValue))
        return;
    const QModelIndex at = indexOf(aNode);
    Q_EMIT dataChanged(at, at, { Qt::CheckStateRole });
    if (FOnItemCheckChange)
        FOnItemCheckChange(aNode);
    if (!aNode->IsDepart())
        return;
    for (TOrgChartTreeViewItem* child : aNode->Children())
        if (child->IsDepart() || child->Active())
            setChecked(child, aValue);
}

void TOrgChartModel::collectActiveUsers(
    const TOrgChartTreeViewItem* aDepart, QStringList& aTalkUserIds, QStringList& aNames) const
{
    // Both lists grow together, so entry i of one belongs to entry i of the other. A user with
    // talk id t1 and user id u1 is given as t1#u1.
    forEachNode(aDepart, [&](TOrgChartTreeViewItem* aNode) {
        if (aNode->IsUser() && aNode->Active()) {
            aTalkUserIds.append(aNode->TalkId() + u'#' + aNode->UserId());
            aNames.append(aNode->UserName());
        }
    });
}

// A null parent means the top level, and a row that is negative or past the end appends. The node
// needs its ids before it comes here, because it is indexed under them.
TOrgChartTreeViewItem* TOrgChartModel::insertNode(
    TOrgChartTreeViewItem* aParent, int aRow, std::unique_ptr<TOrgChartTreeViewItem> aNode)
{
    TOrgChartTreeViewItem* parent = aParent ? aParent : FRoot.get();
    const int count = int(parent->Children().size());
    const int row = aRow < 0 || aRow > count ? count : aRow;
    beginInsertRows(indexOf(aParent), row, row);
    TOrgChartTreeViewItem* node = aNode.get();
    FNodes.push_back(std::move(aNode));
    parent->insertChild(row, node);
    FIndex->add(node);
    endInsertRows();
    return node;
}

void TOrgChartModel::removeNode(TOrgChartTreeViewItem* aNode)
{
    TOrgChartTreeViewItem* parent = aNode->Parent();
    const int row = aNode->Row();
    // The nodes below are gathered while they can still be reached; the index and the list of
    // noted changes must both let go of them.
    std::vector<TOrgChartTreeViewItem*> removed { aNode };
    forEachNode(aNode, [&](TOrgChartTreeViewItem* aBelow) { removed.push_back(aBelow); });
    beginRemoveRows(indexOf(parent), row, row);
    parent->removeChild(aNode);
    FIndex->remove(removed);
    for (TOrgChartTreeViewItem* gone : removed)
        FChanged.erase(gone);
    std::erase_if(FNodes, [aNode](const auto& aOwned) { return aNode->Contains(aOwned.get()); });
    endRemoveRows();
}

void TOrgChartModel::moveNode(TOrgChartTreeViewItem* aNode, int aNewRow)
{
    TOrgChartTreeViewItem* parent = aNode->Parent();
    const int row = aNode->Row();
    const int count = int(parent->Children().size());
    // A target outside the siblings, or the row the node already has, changes nothing.
    if (aNewRow < 0 || aNewRow >= count || aNewRow == row)
        return;
    const QModelIndex parentIndex = indexOf(parent);
    // Qt counts the destination before the move: one past the target when moving down.
    if (!beginMoveRows(parentIndex, row, row, parentIndex, aNewRow > row ? aNewRow + 1 : aNewRow))
        return;
    parent->removeChild(aNode);
    parent->insertChild(aNewRow, aNode);
    endMoveRows();
}

// Notes the node and reports later, so that many changes in one turn reach the views together and
// a node changed repeatedly is told once.
void TOrgChartModel::nodeChanged(TOrgChartTreeViewItem* aNode)
{
    FChanged.insert(aNode);
    if (!FReportTimer.isActive())
        FReportTimer.start();
}

void TOrgChartModel::reportChanged()
{
    // The first and last row changed below each parent.
    std::unordered_map<const TOrgChartTreeViewItem*, std::pair<int, int>> runs;
    // Rows are read now, not when the change was noted, so moves made in between are taken into
    // account. Changes in rows 2, 5 and 9 of one parent become a single signal for 2 to 9.
    for (const TOrgChartTreeViewItem* node : FChanged) {
        const auto [run, added] = runs.try_emplace(node->Parent(), node->Row(), node->Row());
        if (!added)
            run->second
                = { std::min(run->second.first, node->Row()), std::max(run->second.second, node->Row()) };
    }
    // Emptied before the signals go out, so a change noted by a receiver is kept for the next
    // report.
    FChanged.clear();
    for (const auto& [parent, rows] : runs) {
        const QModelIndex parentIndex = indexOf(parent);
        Q_EMIT dataChanged(index(rows.first, 0, parentIndex), index(rows.second, 0, parentIndex));
    }
}

// The picture is made on first use and kept in the node. Without a contact manager the empty one
// is returned, and the next call tries again.
const QImage& TOrgChartModel::userPicture(TOrgChartTreeViewItem* aNode) const
{
    QImage& picture = aNode->CachedPicture();
    TBuddyMgr* buddies = BuddyMgr();
    if (!picture.isNull() || !buddies)
        return picture;
    if (TBuddy* buddy = buddies->getBuddyByPureTalkID(aNode->TalkId()))
        buddy->getBuddyPicBitmap(picture, 26, true, 10, true, false);
    else
        buddies->GetDefBuddyPicPitmap(picture, 26);
    return picture;
}

QModelIndex TOrgChartModel::index(int aRow, int aColumn, const QModelIndex& aParent) const
{
    const TOrgChartTreeViewItem* parent = aParent.isValid() ? nodeOf(aParent) : FRoot.get();
    if (aColumn != 0 || aRow < 0 || aRow >= int(parent->Children().size()))
        return {};
    return createIndex(aRow, 0, parent->Children()[size_t(aRow)]);
}

QModelIndex TOrgChartModel::parent(const QModelIndex& aChild) const
{
    const TOrgChartTreeViewItem* node = nodeOf(aChild);
    return node ? indexOf(node->Parent()) : QModelIndex();
}

int TOrgChartModel::rowCount(const QModelIndex& aParent) const
{
    // By Qt's convention only column 0 has children.
    if (aParent.column() > 0)
        return 0;
    const TOrgChartTreeViewItem* parent = aParent.isValid() ? nodeOf(aParent) : FRoot.get();
    return int(parent->Children().size());
}

int TOrgChartModel::columnCount(const QModelIndex&) const
{
    return 1;
}

QVariant TOrgChartModel::data(const QModelIndex& aIndex, int aRole) const
{
    TOrgChartTreeViewItem* node = nodeOf(aIndex);
    if (!node)
        return {};
    switch (aRole) {
    case Qt::DisplayRole:
        return node->PosName();
    case SecondTextRole:
        return node->UserNickName();
    case ActiveRole:
        // Departments count as active, and in make mode so does everyone, whether or not a contact
        // was found.
        return node->IsDepart() || node->Active() || FUIMode == tvuMake;
    case Qt::CheckStateRole:
        // An invalid value means no check box, so boxes appear in edit mode only.
        if (FUIMode != tvuEdit)
            return {};
        return node->IsCheckBoxChecked() ? Qt::Checked : Qt::Unchecked;
    case Qt::ToolTipRole:
        return node->IsUser() ? PlainToolTip(node->UserId()) : QVariant();
    default:
        return {};
    }
}

bool TOrgChartModel::setData(const QModelIndex& aIndex, const QVariant& aValue, int aRole)
{
    TOrgChartTreeViewItem* node = nodeOf(aIndex);
    if (!node || aRole != Qt::CheckStateRole || FUIMode != tvuEdit)
        return false;
    setChecked(node, aValue.toInt() == Qt::Checked);
    return true;
}

Qt::ItemFlags TOrgChartModel::flags(const QModelIndex& aIndex) const
{
    if (!aIndex.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (FUIMode == tvuEdit)
        flags |= Qt::ItemIsUserCheckable;
    if (FUIMode == tvuView)
        flags |= Qt::ItemIsDragEnabled;
    return flags;
}

QStringList TOrgChartModel::mimeTypes() const
{
    return { QString::fromLatin1(kTalkIdsMime) };
}

// A dragged department stands for the active users at any depth below it. forEachNode leaves out
// the start node, so a dragged user is added separately.
QMimeData* TOrgChartModel::mimeData(const QModelIndexList& aIndexes) const
{
    QStringList talkIds;
    for (const QModelIndex& at : aIndexes) {
        const TOrgChartTreeViewItem* node = nodeOf(at);
        if (!node)
            continue;
        if (node->IsUser() && node->Active())
            talkIds.append(node->TalkId());
        forEachNode(node, [&](TOrgChartTreeViewItem* aNode) {
            if (aNode->IsUser() && aNode->Active())
                talkIds.append(aNode->TalkId());
        });
    }
    // Selecting a department together with one of its users would otherwise give that user twice.
    talkIds.removeDuplicates();
    auto* mime = new QMimeData;
    mime->setData(QString::fromLatin1(kTalkIdsMime), talkIds.join(u';').toUtf8());
    return mime;
}
