#pragma once
// Qt's own texts in Korean. The messenger speaks Korean whatever the system
// locale says, so the standard buttons and dialogs that Qt draws (message box
// buttons, the file dialog) load Qt's Korean catalogue too.
class QCoreApplication;

// Installs Qt's Korean catalogue into aApp from Qt's translations folder;
// false (and a log line) when the catalogue is not installed, Qt then keeps
// its English texts.
bool InstallQtKoreanTranslations(QCoreApplication& aApp);
