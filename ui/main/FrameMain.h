#pragma once
// The main screen of a signed-in session: the area that hosts the tabs.
#include <QWidget>

class TTalkMgr;

class TfmMain : public QWidget {
public:
    TfmMain(QWidget* aOwnerForm, TTalkMgr* aTalkMgr, QWidget* aParent);

    QWidget* OwnerForm() const { return FOwnerForm; }
    TTalkMgr* TalkMgr() const { return FTalkMgr; }

private:
    QWidget* FOwnerForm;
    TTalkMgr* FTalkMgr;
};
