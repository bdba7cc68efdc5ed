#include "ui/forms/ModalDialog.h"

#include <QDialog>

void OpenModal(QDialog* aDialog)
{
    aDialog->setAttribute(Qt::WA_DeleteOnClose);
    aDialog->setWindowModality(Qt::ApplicationModal);
    aDialog->show();
}
