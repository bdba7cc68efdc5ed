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

// True with aText set when the user confirmed; aText holds the default on entry.
using TInputQuery
    = std::function<bool(QWidget* aParent, const QString& aCaption, const QString& aPrompt, QString& aText)>;

struct TOrgChartServices {
    IUserPrompt* Prompt = nullptr; // null: message boxes
    TInputQuery InputQuery; // empty: an input dialog
    std::function<QDateTime()> Now; // empty: the system clock
    // The position list in choice mode: true with the chosen title; empty: the position list window.
    std::function<bool(QWidget* aParent, QString& aPos)> ChoosePosition;
    // The position list in make mode; empty: the position list window.
    std::function<void(QWidget* aParent)> EditPositions;
    // The profile detail window of a contact, owned by aOwner; empty: none.
    std::function<void(TBuddy& aBuddy, QWidget* aOwner)> ShowProfileDetail;

    // The defaults filled in.
    TOrgChartServices Completed() const;
};
