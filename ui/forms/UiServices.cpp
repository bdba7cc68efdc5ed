/*
 * Backs the windows' clock, prompt and desktop interfaces with the steady clock, QMessageBox and
 * the system's openers. Questions block in a nested event loop until answered, while notices live
 * on the heap and free themselves.
 */
#include "ui/forms/UiServices.h"

#include "foundation/base/ProductName.h"
#include "foundation/client/ClientLib.h"

#include <QMessageBox>
#include <QSystemTrayIcon>

TUiClock SystemUiClock()
{
    return [] { return std::chrono::steady_clock::now(); };
}

namespace {

QMessageBox::Icon BoxIcon(TMsgDlgType aType)
{
    // Types other than warning and confirmation get the information icon.
    return aType == mtWarning     ? QMessageBox::Warning
        : aType == mtConfirmation ? QMessageBox::Question
                                  : QMessageBox::Information;
}

} // namespace

TModalResult TMessageBoxPrompt::ShowMessage(
    QWidget* aParent, TMsgDlgType aType, const QString& aText, TMsgDlgButtons aButtons)
{
    const QMessageBox::StandardButtons buttons
        = aButtons == mbYesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok;
    QMessageBox box(BoxIcon(aType), QString::fromLatin1(kProductName), aText, buttons, aParent);
    // Messages carry names and the server's words: shown as they stand.
    box.setTextFormat(Qt::PlainText);
    const int answer = box.exec();
    // With OK alone the result is mrOk however the box was closed.
    if (aButtons == mbOK)
        return mrOk;
    // Anything but Yes counts as No, so dismissing a question never confirms it.
    return answer == QMessageBox::Yes ? mrYes : mrNo;
}

void TMessageBoxPrompt::ShowNotice(QWidget* aParent, TMsgDlgType aType, const QString& aText)
{
    // On the heap because the box outlives this call; WA_DeleteOnClose frees it.
    auto* box
        = new QMessageBox(BoxIcon(aType), QString::fromLatin1(kProductName), aText, QMessageBox::Ok, aParent);
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

bool TQtDesktop::isSystemTrayAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TQtDesktop::openUrl(const QUrl& aUrl)
{
    // A local file is passed on as a plain path, without its file scheme.
    if (aUrl.isLocalFile())
        ShellFileOpen(aUrl.toLocalFile());
    else
        ShellURLOpen(aUrl.toString());
}
