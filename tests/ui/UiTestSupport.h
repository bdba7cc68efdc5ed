#pragma once
// Stand-ins for the windows' seams: message boxes that answer from a script
// and keep what they showed (notices too), a desktop with or without a tray, a clock the
// test moves.
#include "ui/forms/UiServices.h"

#include <QStringList>
#include <QUrl>

#include <chrono>
#include <deque>
#include <functional>
#include <vector>

namespace uitest {

class TScriptedPrompt : public IUserPrompt {
public:
    TModalResult ShowMessage(QWidget*, TMsgDlgType, const QString& aText, TMsgDlgButtons aButtons) override
    {
        Texts.append(aText);
        if (aButtons == mbOK)
            return mrOk;
        if (Answers.empty())
            return mrYes;
        const TModalResult answer = Answers.front();
        Answers.pop_front();
        return answer;
    }
    void ShowNotice(QWidget*, TMsgDlgType, const QString& aText) override { Texts.append(aText); }
    QString Last() const { return Texts.isEmpty() ? QString() : Texts.last(); }

    QStringList Texts; // of message boxes and notices alike
    std::deque<TModalResult> Answers; // of Yes/No questions; Yes when empty
};

class TFakeDesktop : public IDesktop {
public:
    explicit TFakeDesktop(bool aTray = false)
        : Tray(aTray)
    {
    }
    bool isSystemTrayAvailable() const override { return Tray; }
    void openUrl(const QUrl& aUrl) override { Opened.push_back(aUrl); }

    bool Tray;
    std::vector<QUrl> Opened;
};

class TFakeClock {
public:
    TUiClock Clock()
    {
        return [this] { return Now; };
    }
    void Advance(std::chrono::seconds aSeconds) { Now += aSeconds; }

    std::chrono::steady_clock::time_point Now;
};

} // namespace uitest
