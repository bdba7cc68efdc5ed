#include "ui/forms/SearchField.h"

#include <QKeyEvent>
#include <QLineEdit>

namespace {

// Owned by the field it watches.
class TSearchEscapeFilter : public QObject {
public:
    explicit TSearchEscapeFilter(QLineEdit& aField)
        : QObject(&aField)
        , FField(aField)
    {
    }

protected:
    bool eventFilter(QObject* aWatched, QEvent* aEvent) override
    {
        // Taken on the press: a dialog closes on Esc's press, before its release.
        if (aWatched == &FField && aEvent->type() == QEvent::KeyPress
            && static_cast<QKeyEvent*>(aEvent)->key() == Qt::Key_Escape && !FField.text().isEmpty()) {
            FField.clear();
            return true;
        }
        return QObject::eventFilter(aWatched, aEvent);
    }

private:
    QLineEdit& FField;
};

} // namespace

void ClearSearchOnEscape(QLineEdit& aField)
{
    aField.installEventFilter(new TSearchEscapeFilter(aField));
}
