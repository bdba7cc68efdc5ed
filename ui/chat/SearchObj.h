#pragma once
// The search bar above the chat page: the page finds the text in the shown
// messages and answers with the number of matches; this bar starts, steps and
// stops the search and shows a callout when nothing matched. Main thread only.
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QTimer;
class QToolButton;

class TSearchObj : public QWidget {
public:
    explicit TSearchObj(QWidget* aParent = nullptr);

    bool Visible() const { return FVisible; }
    void SetVisible(bool aValue);
    bool SearchStarted() const { return FSearchStarted; }
    int FindResult() const { return FFindResult; }
    int MatchOrdinal() const { return FMatchOrdinal; }

    // The page's answer: the number of matches (-1: only the ordinal changed).
    void fwbSearchResult(int aCount, int aActiveMatchOrdinal);

    void SearchHandler();
    void NextSearchHandler();
    void PrevSearchHandler();
    void ClearSearchHandler();

    QLineEdit* Edit() const { return FEdtSearch; }
    QLabel* FindResultLabel() const { return FLbFindResult; }
    QToolButton* PrevButton() const { return FImgPrev; }
    QToolButton* NextButton() const { return FImgNext; }
    QToolButton* ClearButton() const { return FBtnSearchClear; }
    QLabel* CallOut() const { return FCopSearch; }
    QTimer* CallOutTimer() const { return FCallOutTimer; }

    // Runs the search in the page: forward or backward from the current match.
    std::function<void(const QString& aText, bool aForward)> OnSearchText;
    std::function<void()> OnStopSearch;

protected:
    bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

private:
    bool SearchTextKeyDown(int aKey, Qt::KeyboardModifiers aModifiers);
    void SearchTextChangeTracking();
    void SetSearchStarted(bool aValue);
    void SetFindResult(int aValue);
    void HideCallOut();

    bool FVisible = false;
    int FMatchOrdinal = 0;
    int FFindResult = 0;
    bool FSearchStarted = false;
    QLineEdit* FEdtSearch;
    QLabel* FLbFindResult;
    QToolButton* FImgPrev;
    QToolButton* FImgNext;
    QToolButton* FBtnSearchClear;
    QLabel* FCopSearch;
    QTimer* FCallOutTimer;
    QTimer* FTmFocusGet;
};
