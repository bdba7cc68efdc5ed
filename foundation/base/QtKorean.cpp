#include "foundation/base/QtKorean.h"

#include "foundation/base/Logger.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

bool InstallQtKoreanTranslations(QCoreApplication& aApp)
{
    // "qt" is the catalogue that pulls in the catalogues of Qt's modules (qtbase among them).
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto* translator = new QTranslator(&aApp);
    if (!translator->load(
            QLocale(QLocale::Korean, QLocale::SouthKorea), QStringLiteral("qt"), QStringLiteral("_"), folder)
        || !QCoreApplication::installTranslator(translator)) {
        AddLog(lolWarn, QStringLiteral("Qt Korean translations not found in ") + folder);
        delete translator;
        return false;
    }
    return true;
}
