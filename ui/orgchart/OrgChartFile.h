#pragma once
// The custom organisation chart file: the byte-order mark, the chart as one
// line of JSON text and a line feed. The organisation chart manager of every
// client of the domain reads it after the editor publishes it.
#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

class TOrgChartModel;

// The chart of the editor's tree: "ocdomain", "ocver", "custom" ("true"),
// "poslist" (a copy of aPosList when given) and "oclist", the nodes depth
// first. Each node takes its place in the list, six digits from "000001", as
// its new node code, so parent codes refer to codes of the same document.
nlohmann::ordered_json MakeCustomOrgChart(
    TOrgChartModel& aModel, const QString& aDomain, int aVersion, const nlohmann::ordered_json* aPosList);
// The file's bytes.
QByteArray CustomOrgChartBytes(const nlohmann::ordered_json& aChart);
// Writes "<domain>.oc" into aFolder, replacing a file of that name; the path,
// or empty when the domain cannot be a file name or the write failed.
QString WriteCustomOrgChart(const QString& aFolder, const QString& aDomain, const QByteArray& aBytes);
