// The about dialog and the windows of an update.
#include "tests/screens/ScreenSet.h"
#include "tests/support/StandInServer.h"
#include "ui/main/MainForm.h"
#include "ui/update/AboutForm.h"
#include "ui/update/Updater.h"

#include <QLabel>
#include <QProgressBar>
#include <QTemporaryDir>

namespace {

// Each window lives in its own block, so it is destroyed before the next one opens. The results
// are joined with &=, which doesn't short-circuit: after a failed save the remaining pictures are
// still taken, and the set reports false at the end.
const TScreenSet kUpdateScreens("update", [](TScreenContext& c) {
    bool ok = true;
    {
        TAboutForm about(&c.MainForm, &c.Desktop);
        about.show();
        c.Settle(50);
        ok &= c.Save(about, QStringLiteral("about"));
        about.ShowUpdateBox(true);
        c.Settle(50);
        ok &= c.Save(about, QStringLiteral("about-update-found"));
        about.ShowUpdateBox(false);
        c.Settle(50);
        ok &= c.Save(about, QStringLiteral("about-no-update"));
    }
    {
        TUpdateAlert alert(&c.MainForm);
        alert.show();
        c.Settle(50);
        ok &= c.Save(alert, QStringLiteral("update-alert"));
    }
    TUpdateSettings settings;
    settings.ServerUrl = QString::fromStdString(c.Server.baseUrl());
    {
        // Shown and grabbed before its download starts.
        TUpdDnForm download(&c.MainForm, settings, QString());
        download.show();
        ok &= c.Save(download, QStringLiteral("update-download"));
        // Set by hand, so the picture shows 45 whatever has been downloaded.
        download.ProgressBar()->setValue(45);
        ok &= c.Save(download, QStringLiteral("update-download-progress"));
    }
    {
        // The file server has no such package: the dialog shows the status.
        QTemporaryDir folder;
        // Declared after the folder and so destroyed before it: the folder exists for as long as
        // the dialog does.
        TUpdDnForm download(&c.MainForm, settings, folder.path());
        download.setDownloadURL(settings.ServerUrl + QStringLiteral("/Sondric/none/"));
        download.show();
        c.Settle(1200);
        ok &= c.Save(download, QStringLiteral("update-download-error"));
    }
    return ok;
});

} // namespace
