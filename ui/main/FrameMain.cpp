#include "ui/main/FrameMain.h"

#include <QStackedWidget>
#include <QVBoxLayout>

TfmMain::TfmMain(QWidget* aOwnerForm, TTalkMgr* aTalkMgr, QWidget* aParent)
    : QWidget(aParent)
    , FOwnerForm(aOwnerForm)
    , FTalkMgr(aTalkMgr)
{
    setObjectName(QStringLiteral("fmMain"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* tabs = new QStackedWidget(this);
    tabs->setObjectName(QStringLiteral("lyTabContent"));
    layout->addWidget(tabs);
}
