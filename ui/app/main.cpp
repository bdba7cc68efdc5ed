// The Quenza program: one running instance per user, the main window, the
// event loop.
#include "foundation/platform/PlatformUtil.h"
#include "ui/main/MainForm.h"
#include "ui/main/SingleInstance.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("sondric"));
    InitFeatureOfPlatform();
    if (QGuiApplication::windowIcon().isNull())
        QGuiApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("sondric")));

    TSingleInstance instance(TfrmMainForm::GetAppDir());
    if (!instance.Acquire())
        return 0;
    TfrmMainForm form(DesktopMainFormServices());
    instance.setOnRaiseRequest([&form] { form.BringToForegroundWindow(); });
    form.show();
    return app.exec();
}
