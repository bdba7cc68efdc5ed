#pragma once
// The custom organisation chart file: the byte-order mark, the chart as one
// line of JSON text and a line feed. The organisation chart manager of every
// client of the domain reads it after the editor publishes it.
#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>
#include <vector>

class TOrgChartModel;

// One node of the chart file: what the editor's tree holds of it.
struct TCustomOrgChartNode {
    int NodeType = 0; // 0 department, 1 user
    QString NodeCode;
    QString ParentCode; // empty for a top-level node
    QString Name;
    bool IsUser = false;
    // Users only.
    QString UserId;
    QString OfficeTel;
    QString MobileTel;
    QString Ext;
    int Sex = 0;
    QString TalkId;
    QString Pos;
};

// Main thread: the nodes of the editor's tree, depth first. Each node takes
// its place in the list, six digits from "000001", as its new node code, so
// parent codes refer to codes of the same document.
std::vector<TCustomOrgChartNode> CustomOrgChartNodes(TOrgChartModel& aModel);
// Any thread: the chart of those nodes: "ocdomain", "ocver", "custom"
// ("true"), "poslist" (a copy of aPosList when given) and "oclist".
nlohmann::ordered_json MakeCustomOrgChart(const std::vector<TCustomOrgChartNode>& aNodes,
    const QString& aDomain, int aVersion, const nlohmann::ordered_json* aPosList);
// The file's bytes.
QByteArray CustomOrgChartBytes(const nlohmann::ordered_json& aChart);
// Writes "<domain>.oc" into aFolder, replacing a file of that name; the path,
// or empty when the domain cannot be a file name or the write failed.
QString WriteCustomOrgChart(const QString& aFolder, const QString& aDomain, const QByteArray& aBytes);
