/*
 * Runs the search bar of a page whose owner does the actual searching. Enter, F3 and the arrows
 * send the field's text and a direction out through OnSearchText; the answer comes back through
 * fwbSearchResult, which updates the count text and, through SetFindResult, the arrows and the "no
 * results" callout. Whether a search is running decides if F3 works and if a missing match is
 * announced. Ending a search resets the bar and then tells the owner through OnStopSearch.
 */
#include "ui/chat/SearchObj.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>

TSearchObj::TSearchObj(QWidget* aParent)
    : QWidget(aParent)
    , FEdtSearch(new QLineEdit(this))
    , FLbFindResult(new QLabel(QStringLiteral("0 / 0"), this))
    , FImgPrev(new QToolButton(this))
    , FImgNext(new QToolButton(this))
    , FBtnSearchClear(new QToolButton(this))
    , FCopSearch(new QLabel(QStringLiteral("검색결과가 없습니다."), this))
    , FCallOutTimer(new QTimer(this))
    , FTmFocusGet(new QTimer(this))
{
    setObjectName(QStringLiteral("lySearch"));
    setFixedHeight(30);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 2, 6, 2);
    layout->setSpacing(4);
    FEdtSearch->setPlaceholderText(QStringLiteral("문자열 검색"));
    // The filter sees Enter, Escape and F3 before the line edit does.
    FEdtSearch->installEventFilter(this);
    FImgPrev->setArrowType(Qt::LeftArrow);
    FImgNext->setArrowType(Qt::RightArrow);
    FBtnSearchClear->setText(QStringLiteral("✕"));
    FBtnSearchClear->hide();
    FLbFindResult->hide();
    FCopSearch->setStyleSheet(
        QStringLiteral("QLabel { background: #fff8d0; border: 1px solid #c8b060; padding: 2px; }"));
    FCopSearch->hide();
    layout->addWidget(FEdtSearch, 1);
    layout->addWidget(FBtnSearchClear);
    layout->addWidget(FLbFindResult);
    layout->addWidget(FCopSearch);
    layout->addWidget(FImgPrev);
    layout->addWidget(FImgNext);
    FImgPrev->setEnabled(false);
    FImgNext->setEnabled(false);

    FCallOutTimer->setSingleShot(true);
    FCallOutTimer->setInterval(2000);
    connect(FCallOutTimer, &QTimer::timeout, this, [this] { FCopSearch->hide(); });
    FTmFocusGet->setSingleShot(true);
    FTmFocusGet->setInterval(1);
    connect(FTmFocusGet, &QTimer::timeout, this, [this] { FEdtSearch->setFocus(); });
    connect(FEdtSearch, &QLineEdit::textChanged, this, [this] { SearchTextChangeTracking(); });
    connect(FImgPrev, &QToolButton::clicked, this, [this] { PrevSearchHandler(); });
    connect(FImgNext, &QToolButton::clicked, this, [this] { NextSearchHandler(); });
    connect(FBtnSearchClear, &QToolButton::clicked, this, [this] { ClearSearchHandler(); });
    hide();
}

// Compares with its own flag, not isVisible(), which also depends on whether the parents are
// shown. Hiding ends a running search, so the owner hears of it through OnStopSearch.
void TSearchObj::SetVisible(bool aValue)
{
    if (aValue == FVisible)
        return;
    FVisible = aValue;
    if (aValue) {
        HideCallOut();
        // Fires from the event loop, after setVisible below has run; a hidden field could not take
        // the focus yet.
        FTmFocusGet->start();
    } else {
        SetSearchStarted(false);
    }
    setVisible(aValue);
}

bool TSearchObj::eventFilter(QObject* aWatched, QEvent* aEvent)
{
    if (aWatched == FEdtSearch && aEvent->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(aEvent);
        // True keeps the key from the line edit; false lets it type as usual.
        return SearchTextKeyDown(key->key(), key->modifiers());
    }
    return QWidget::eventFilter(aWatched, aEvent);
}

bool TSearchObj::SearchTextKeyDown(int aKey, Qt::KeyboardModifiers aModifiers)
{
    switch (aKey) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        SearchHandler();
        return true;
    case Qt::Key_Escape:
        // The field is cleared here as well because SetSearchStarted returns early when no search
        // was running. A second Escape, on the empty field, closes the bar.
        if (!FEdtSearch->text().isEmpty()) {
            FEdtSearch->clear();
            SetSearchStarted(false);
        } else {
            SetVisible(false);
        }
        return true;
    case Qt::Key_F3:
        if (FSearchStarted) {
            if (aModifiers.testFlag(Qt::ShiftModifier))
                PrevSearchHandler();
            else
                NextSearchHandler();
        }
        // Consumed even when no search is running.
        return true;
    default:
        return false;
    }
}

void TSearchObj::SearchHandler()
{
    // Has to come before the request, as SetFindResult shows the callout only during a search. The
    // count below is then set directly: passing -1 to SetFindResult would count as "not found" and
    // show the callout before any answer.
    SetSearchStarted(true);
    // A new search waits for the page: its answer is always a change, so a
    // second search without matches shows the callout again.
    FFindResult = -1;
    if (OnSearchText)
        OnSearchText(FEdtSearch->text(), true);
}

// Sends the same request as a new search but keeps the known count, so an answer with an unchanged
// count leaves the arrows and callout alone.
void TSearchObj::NextSearchHandler()
{
    if (OnSearchText)
        OnSearchText(FEdtSearch->text(), true);
}

void TSearchObj::PrevSearchHandler()
{
    if (OnSearchText)
        OnSearchText(FEdtSearch->text(), false);
}

void TSearchObj::ClearSearchHandler()
{
    SetSearchStarted(false);
}

void TSearchObj::SearchTextChangeTracking()
{
    HideCallOut();
    // Text of nothing but spaces does not bring up the clear button.
    FBtnSearchClear->setVisible(!FEdtSearch->text().trimmed().isEmpty());
}

void TSearchObj::HideCallOut()
{
    FCallOutTimer->stop();
    FCopSearch->hide();
}

void TSearchObj::SetSearchStarted(bool aValue)
{
    if (aValue == FSearchStarted)
        return;
    // Lowered before the reset below, so that the count of 0 set there does not bring up the
    // callout.
    FSearchStarted = aValue;
    if (aValue)
        return;
    HideCallOut();
    SetFindResult(0);
    FLbFindResult->setText(QStringLiteral("0 / 0"));
    FImgPrev->setEnabled(false);
    FImgNext->setEnabled(false);
    // Also runs SearchTextChangeTracking, which hides the clear button.
    FEdtSearch->clear();
    fwbSearchResult(0, 0);
    if (OnStopSearch)
        OnStopSearch();
}

// Count and position come in separate calls. A count of -1 means that just the position is new; a
// positive count leaves the position as it was, whatever the second argument says. After (12, 1)
// and then (-1, 3) the text is "3 / 12". A count of 0 resets both, and a negative position is
// written as 0.
void TSearchObj::fwbSearchResult(int aCount, int aActiveMatchOrdinal)
{
    if (aCount == -1) {
        FMatchOrdinal = aActiveMatchOrdinal;
    } else if (aCount == 0) {
        FMatchOrdinal = 0;
        SetFindResult(0);
    } else {
        SetFindResult(aCount);
    }
    FLbFindResult->setText(QStringLiteral("%1 / %2").arg(std::max(FMatchOrdinal, 0)).arg(FFindResult));
}

void TSearchObj::SetFindResult(int aValue)
{
    // A repeated 0 does not show the callout again or extend its two seconds; SearchHandler's -1
    // is what makes the next 0 a change.
    if (aValue == FFindResult)
        return;
    FFindResult = aValue;
    const bool found = aValue >= 1;
    if (!found && FSearchStarted) {
        FCopSearch->show();
        FCallOutTimer->start();
    }
    FImgPrev->setEnabled(found);
    FImgNext->setEnabled(found);
}
