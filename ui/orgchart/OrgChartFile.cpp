/*
 * Turns the editor's tree into a custom chart file in steps that can run on different threads.
 * CustomOrgChartNodes copies the tree into plain structs, MakeCustomOrgChart and
 * CustomOrgChartBytes build the content from those copies, and WriteCustomOrgChart stores it. Only
 * the first step touches the model, and it also renumbers the model's nodes.
 */
#include "ui/orgchart/OrgChartFile.h"

#include "foundation/base/Logger.h"
#include "foundation/client/ClientLib.h"
#include "ui/orgchart/OrgChartModel.h"

#include <QDir>
#include <QFile>

using Json = nlohmann::ordered_json;

namespace {

std::string Utf8(const QString& aText)
{
    return aText.toStdString();
}

// Copies just "idx" and "pos" of each entry, so other keys do not reach the file. A position that
// is not a string is written as its JSON text, 5 as "5"; a list that is not an array becomes an
// empty one.
Json PosListCopy(const Json& aPosList)
{
    Json copy = Json::array();
    if (!aPosList.is_array())
        return copy;
    for (const Json& item : aPosList) {
        const Json idx = item.value("idx", Json(0));
        const Json pos = item.value("pos", Json(""));
        copy.push_back({ { "idx", idx.is_number() ? idx.get<int>() : std::atoi(idx.dump().c_str()) },
            { "pos", pos.is_string() ? pos.get<std::string>() : pos.dump() } });
    }
    return copy;
}

} // namespace

std::vector<TCustomOrgChartNode> CustomOrgChartNodes(TOrgChartModel& aModel)
{
    std::vector<TCustomOrgChartNode> nodes;
    aModel.forEachNode(nullptr, [&](TOrgChartTreeViewItem* aNode) {
        // The list size before the append gives the number: the first node gets "000001", its
        // first child "000002". Six digits is a minimum width, so node 1000000 simply gets seven.
        aNode->setNodeCode(QStringLiteral("%1").arg(nodes.size() + 1, 6, 10, QLatin1Char('0')));
        TCustomOrgChartNode& node = nodes.emplace_back();
        node.NodeType = int(aNode->NodeType());
        node.NodeCode = aNode->NodeCode();
        // A parent is visited before its children, so it already has its new code here. In another
        // order the child would pick up a code from the former numbering.
        if (const TOrgChartTreeViewItem* parent = aModel.ParentDepart(aNode))
            node.ParentCode = parent->NodeCode();
        node.Name = aNode->UserName();
        node.IsUser = aNode->IsUser();
        if (node.IsUser) {
            node.UserId = aNode->UserId();
            node.OfficeTel = aNode->OfficeTel();
            node.MobileTel = aNode->MobileTel();
            node.Ext = aNode->Ext();
            node.Sex = aNode->Sex();
            node.TalkId = aNode->TalkId();
            node.Pos = aNode->Pos();
        }
    });
    return nodes;
}

Json MakeCustomOrgChart(const std::vector<TCustomOrgChartNode>& aNodes, const QString& aDomain, int aVersion,
    const Json* aPosList)
{
    // The ordered JSON type writes keys in the order they are added, so the order of these
    // statements is the order in the file.
    Json chart = { { "ocdomain", Utf8(aDomain) }, { "ocver", aVersion }, { "custom", "true" } };
    if (aPosList)
        chart["poslist"] = PosListCopy(*aPosList);
    Json list = Json::array();
    for (const TCustomOrgChartNode& node : aNodes) {
        Json item = { { "nt", node.NodeType }, { "nc", Utf8(node.NodeCode) } };
        // Top-level nodes have no "pnc" key at all, rather than an empty one.
        if (!node.ParentCode.isEmpty())
            item["pnc"] = Utf8(node.ParentCode);
        item["nn"] = Utf8(node.Name);
        if (node.IsUser) {
            item["userid"] = Utf8(node.UserId);
            // The user id is written twice, under "userid" and "email"; addContactNode fills the
            // same two keys from one value.
            item["email"] = Utf8(node.UserId);
            item["tel"] = Utf8(node.OfficeTel);
            item["mob"] = Utf8(node.MobileTel);
            item["ext"] = Utf8(node.Ext);
            item["sex"] = std::to_string(node.Sex);
            item["talkid"] = Utf8(node.TalkId);
            item["pos"] = Utf8(node.Pos);
        } else {
            item["orgid"] = "";
        }
        list.push_back(std::move(item));
    }
    chart["oclist"] = std::move(list);
    return chart;
}

QByteArray CustomOrgChartBytes(const Json& aChart)
{
    return QByteArrayLiteral("\xEF\xBB\xBF") + JsonToRawByteString(aChart).toUtf8() + '\n';
}

QString WriteCustomOrgChart(const QString& aFolder, const QString& aDomain, const QByteArray& aBytes)
{
    // The domain comes from the chart: it names a file in the folder, never a path.
    if (aDomain.isEmpty() || aDomain.contains(u'/') || aDomain.contains(u'\\')
        || aDomain.contains(QLatin1String(".."))) {
        AddLog(lolWarn, QStringLiteral("Custom org chart : refused the domain as a file name : ") + aDomain);
        return {};
    }
    // A domain "sales" gives "sales.oc" in the folder.
    const QString path = QDir(aFolder).filePath(aDomain + QStringLiteral(".oc"));
    QFile::remove(path);
    QFile file(path);
    // A short write counts as a failure; the empty path then keeps publishChart from sending the
    // file.
    if (!file.open(QIODevice::WriteOnly) || file.write(aBytes) != aBytes.size()) {
        AddLog(lolWarn, QStringLiteral("Custom org chart : cannot write ") + path);
        return {};
    }
    return path;
}
