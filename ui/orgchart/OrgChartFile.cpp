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

Json MakeCustomOrgChart(TOrgChartModel& aModel, const QString& aDomain, int aVersion, const Json* aPosList)
{
    Json chart = { { "ocdomain", Utf8(aDomain) }, { "ocver", aVersion }, { "custom", "true" } };
    if (aPosList)
        chart["poslist"] = PosListCopy(*aPosList);
    Json list = Json::array();
    aModel.forEachNode(nullptr, [&](TOrgChartTreeViewItem* aNode) {
        aNode->setNodeCode(QStringLiteral("%1").arg(list.size() + 1, 6, 10, QLatin1Char('0')));
        Json item = { { "nt", int(aNode->NodeType()) }, { "nc", Utf8(aNode->NodeCode()) } };
        if (const TOrgChartTreeViewItem* parent = aModel.ParentDepart(aNode))
            item["pnc"] = Utf8(parent->NodeCode());
        item["nn"] = Utf8(aNode->UserName());
        if (aNode->IsUser()) {
            item["userid"] = Utf8(aNode->UserId());
            item["email"] = Utf8(aNode->UserId());
            item["tel"] = Utf8(aNode->OfficeTel());
            item["mob"] = Utf8(aNode->MobileTel());
            item["ext"] = Utf8(aNode->Ext());
            item["sex"] = std::to_string(aNode->Sex());
            item["talkid"] = Utf8(aNode->TalkId());
            item["pos"] = Utf8(aNode->Pos());
        } else {
            item["orgid"] = "";
        }
        list.push_back(std::move(item));
    });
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
    const QString path = QDir(aFolder).filePath(aDomain + QStringLiteral(".oc"));
    QFile::remove(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(aBytes) != aBytes.size()) {
        AddLog(lolWarn, QStringLiteral("Custom org chart : cannot write ") + path);
        return {};
    }
    return path;
}
