#pragma once
// Paints the rows of an organisation chart tree: check box (edit mode), the
// department icon or the user's picture with presence, the title and the
// second label (nickname or online counts), and in make mode a department's
// "+", "-" and "≡" buttons, whose clicks it reports.
#include <QStyledItemDelegate>

#include <functional>

class TOrgChartModel;
class TOrgChartTreeViewItem;

class TOrgChartDelegate : public QStyledItemDelegate {
public:
    static constexpr int kRowHeight = 30;
    enum EButton { btnAdd, btnDel, btnMod };
    using TButtonEvent = std::function<void(TOrgChartTreeViewItem* aNode, EButton aButton)>;

    TOrgChartDelegate(TOrgChartModel& aModel, QObject* aParent);
    void setOnButtonClick(TButtonEvent aValue) { FOnButtonClick = std::move(aValue); }

    void paint(
        QPainter* aPainter, const QStyleOptionViewItem& aOption, const QModelIndex& aIndex) const override;
    QSize sizeHint(const QStyleOptionViewItem& aOption, const QModelIndex& aIndex) const override;

    // The shared department icons (collapsed and expanded).
    static const QImage& DepartIcon(bool aExpanded);

protected:
    bool editorEvent(QEvent* aEvent, QAbstractItemModel* aModel, const QStyleOptionViewItem& aOption,
        const QModelIndex& aIndex) override;

private:
    struct TLayout {
        QRect Picture;
        QRect Title;
        QRect Second;
        QRect Buttons[3];
    };
    TLayout layoutOf(const QStyleOptionViewItem& aOption, const QModelIndex& aIndex) const;

    TOrgChartModel& FModel;
    TButtonEvent FOnButtonClick;
};
