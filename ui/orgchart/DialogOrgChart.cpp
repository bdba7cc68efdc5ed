#include "ui/orgchart/DialogOrgChart.h"

#include "core/orgchart/OrgChartMgr.h"

#include <QLineEdit>

namespace {

// The page builds at once from a chart manager it is given: this one is given
// its chart only through the reading on a worker.
TOrgChartSession WithoutChartManager(const TOrgChartSession& aSession)
{
    return { {}, aSession.BuddyMgr, aSession.ChatRoomMgr };
}

} // namespace

TfmDialogOrgChart::TfmDialogOrgChart(QWidget* aOwnerForm, const TOrgChartSession& aSession, QWidget* aParent,
    const TOrgChartServices& aServices)
    : TfmOrgChart(aOwnerForm, WithoutChartManager(aSession), aParent, aServices)
    , FCharts(aSession.OrgChartMgr)
{
}

void TfmDialogOrgChart::initForDialog(EUserUIMode aTreeUIMode, std::function<void()> aOnBuilt)
{
    init(aTreeUIMode, ooftDialog);
    const TOrgChartMgr* charts = FCharts ? FCharts() : nullptr;
    if (!charts || !charts->IsExistOrgChart()) {
        if (aOnBuilt)
            aOnBuilt();
        return;
    }
    doOrgChartUpdateInBackground(charts->SharedOrgChartJson(), charts->IsCustomOrgChart(),
        [this, onBuilt = std::move(aOnBuilt)](const QString&) {
            if (!edtSearch->text().isEmpty())
                doSearch(edtSearch->text());
            if (onBuilt)
                onBuilt();
        });
}
