#pragma once
// The position titles of a custom organisation chart. Make mode: titles are
// added, reordered and deleted, and saved into the chart in use. Choice mode:
// the user picks one title, read afterwards from SelectPosName.
#include "ui/orgchart/OrgChartServices.h"

#include <QDialog>
#include <QStringList>

class QLineEdit;
class QListWidget;
class QPushButton;
class QToolButton;
class QLabel;
class TFrameFormSubDefault;

// One title row; in make mode with its "∧", "∨" and "-" buttons.
class TPosListItem : public QWidget {
public:
    TPosListItem(QWidget* aOwner, bool aMakeMode);
    void init(const QString& aPosName);
    const QString& PosName() const { return FPosName; }

    std::function<void(TPosListItem*)> OnBtnUpClickEvent;
    std::function<void(TPosListItem*)> OnBtnDnClickEvent;
    std::function<void(TPosListItem*)> OnBtnDelClickEvent;

private:
    QString FPosName;
    QLabel* FLabel;
};

class TfrmPosManager : public QDialog {
public:
    static const QStringList& DefaultPositions();

    explicit TfrmPosManager(QWidget* aOwner, const TOrgChartServices& aServices = {});
    // aCharts: the chart that holds the titles; loads the list.
    void init(TOrgChartSource aCharts, bool aIsMakeMode);
    const QString& SelectPosName() const { return FSelectPosName; }
    // The titles in list order.
    QStringList Positions() const;

    // The parts of the form.
    QLineEdit* edtPosName;
    QPushButton* btnAdd;
    QListWidget* ListBox1;
    QPushButton* btnOK;

    void doAdd();
    void doOK();

private:
    void addRow(const QString& aPosName);
    void swapRows(int aRow, int aOther);
    int rowOf(const TPosListItem* aItem) const;

    TOrgChartSource FCharts;
    TOrgChartServices FServices;
    TFrameFormSubDefault* FChrome;
    QWidget* FTopRow;
    bool FInited = false;
    bool FIsMakeMode = true;
    QString FSelectPosName;
};
