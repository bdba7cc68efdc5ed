/*
 * Both overloads share one show path.
 */
#include "ui/forms/ModalDialog.h"

#include <QDialog>

void OpenModal(QDialog* aDialog)
{
    aDialog->setAttribute(Qt::WA_DeleteOnClose);
    aDialog->setWindowModality(Qt::ApplicationModal);
    aDialog->show();
}

void OpenModal(QDialog* aDialog, std::function<void()> aAccepted)
{
    // With the dialog as context, the connection and the callback's captures go when it does.
    QObject::connect(aDialog, &QDialog::accepted, aDialog, std::move(aAccepted));
    OpenModal(aDialog);
}
