#pragma once
// What the chart benchmarks measure, and the tree they measure beside: the
// main thread's longest stall (the widest gap between two turns of the event
// loop, seen by a zero-interval timer) while something runs from the loop,
// and a bare QStandardItemModel tree of a chart's rows built into a shown
// QTreeView.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

namespace chartstall {

// Runs aStart from the event loop, then the loop until aDone holds and
// aTurnsAfter turns more (the layout and painting that follow a tree's
// arrival); the widest gap between two turns of the loop in milliseconds.
inline double LongestStallMs(
    const std::function<void()>& aStart, const std::function<bool()>& aDone, int aTurnsAfter = 0)
{
    QEventLoop loop;
    QElapsedTimer clock;
    double longest = 0;
    int turnsLeft = aTurnsAfter;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(0);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        longest = std::max(longest, double(clock.nsecsElapsed()) / 1e6);
        clock.restart();
        if (aDone() && --turnsLeft < 0)
            loop.quit();
    });
    QTimer::singleShot(0, aStart);
    clock.start();
    probe.start();
    loop.exec();
    return longest;
}

// The chart's rows as plain items, one per node with its name, linked by a
// hash of node codes, in a shown tree whose single top item is expanded.
struct TBareTree {
    QStandardItemModel model;
    QTreeView view;
};

inline std::unique_ptr<TBareTree> BuildBareTree(const nlohmann::ordered_json& aChart)
{
    auto tree = std::make_unique<TBareTree>();
    tree->view.resize(320, 600);
    tree->view.show();
    std::unordered_map<std::string, QStandardItem*> byCode;
    for (const nlohmann::ordered_json& node : aChart["oclist"]) {
        auto* item = new QStandardItem(QString::fromStdString(node["nn"].get<std::string>()));
        byCode.emplace(node["nc"].get<std::string>(), item);
        const auto parent = byCode.find(node.value("pnc", std::string()));
        (parent == byCode.end() ? tree->model.invisibleRootItem() : parent->second)->appendRow(item);
    }
    tree->view.setModel(&tree->model);
    tree->view.expand(tree->model.index(0, 0));
    return tree;
}

} // namespace chartstall
