#pragma once
// The common base of the main screen's tab pages (buddy list, organisation
// chart, chat room list, groupware, more). The tab host tells a page when it
// is left (false) and when it is shown (true).
#include <QWidget>

class TFrameTabBase : public QWidget {
public:
    explicit TFrameTabBase(QWidget* aParent = nullptr)
        : QWidget(aParent)
    {
    }

    QWidget* OwnerForm() const { return FOwnerForm; }
    void setOwnerForm(QWidget* aOwnerForm) { FOwnerForm = aOwnerForm; }

    virtual void TabChanged(bool aActive) { Q_UNUSED(aActive); }

private:
    QWidget* FOwnerForm = nullptr;
};
