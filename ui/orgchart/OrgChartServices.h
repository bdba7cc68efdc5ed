#pragma once
// What the organisation chart windows ask of the user beyond message boxes:
// a line of text (department names). Tests script the answers.
#include "ui/forms/UiServices.h"

#include <QDateTime>
#include <QString>

#include <functional>

class TBuddy;
class TOrgChartMgr;

// The session's chart manager; null while the session is inactive.
using TOrgChartSource = std::function<TOrgChartMgr*()>;

// Asks for a line of text, aText at first; aConfirmed hears the text the user
// confirmed. The question belongs to aParent and goes with it, unanswered.
using TInputQuery = std::function<void(QWidget* aParent, const QString& aCaption, const QString& aPrompt,
    const QString& aText, std::function<void(const QString& aText)> aConfirmed)>;
// The position list in choice mode over aParent (it goes with it); aChosen
// hears the title chosen, or nothing (empty) when the list closed without one.
using TChoosePosition
    = std::function<void(QWidget* aParent, std::function<void(const QString& aPos)> aChosen)>;

struct TOrgChartServices {
    IUserPrompt* Prompt = nullptr; // null: message boxes
    TInputQuery InputQuery; // empty: an input dialog
    std::function<QDateTime()> Now; // empty: the system clock
    TChoosePosition ChoosePosition; // empty: the position list window
    // The position list in make mode over aParent; aClosed runs when it
    // closes. Empty: the position list window.
    std::function<void(QWidget* aParent, std::function<void()> aClosed)> EditPositions;
    // The profile detail window of a contact, owned by aOwner; empty: none.
    std::function<void(TBuddy& aBuddy, QWidget* aOwner)> ShowProfileDetail;

    // The defaults filled in.
    TOrgChartServices Completed() const;
};
