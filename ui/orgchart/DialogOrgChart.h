#pragma once
// The chart tree of a dialog (adding participants, the custom chart editor):
// the chart page in the dialogs' kind, whose tree is read from the session's
// chart on a worker thread like the tab's, so that a chart of tens of
// thousands of users does not hold the dialog up as it opens. Until the tree
// shows the chart it is empty. Main thread only.
#include "ui/orgchart/OrgChart.h"

#include <functional>

class TfmDialogOrgChart : public TfmOrgChart {
public:
    TfmDialogOrgChart(QWidget* aOwnerForm, const TOrgChartSession& aSession, QWidget* aParent = nullptr,
        const TOrgChartServices& aServices = {});

    // Sets the mode and starts reading the chart the session holds; aOnBuilt
    // follows once the tree shows it, or at once when there is no chart. A
    // search typed meanwhile is run again over the new tree.
    void initForDialog(EUserUIMode aTreeUIMode, std::function<void()> aOnBuilt);

private:
    TOrgChartSource FCharts;
};
