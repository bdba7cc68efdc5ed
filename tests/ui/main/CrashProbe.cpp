// A program whose slot throws: the application catches the error and takes
// the crash path with the real crash dialog, which this probe answers itself.
//
//   CrashProbe <gateway port> report|exit|close|twice
//
// "twice" throws once more while the dialog is open instead of answering.
// Prints "dialog <width>x<height>: <its message>" for each dialog shown.
#include "ui/main/CrashReport.h"
#include "ui/main/QuenzaApplication.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <stdexcept>

namespace {

constexpr const char* kProbeError = "probe failure\nin a slot";

// Answers the real dialog once it is up, the way a user would.
class TAnsweringPrompt : public ICrashPrompt {
public:
    explicit TAnsweringPrompt(QString aAnswer)
        : FAnswer(std::move(aAnswer))
    {
    }

    TCrashChoice Ask(const QString& aMessage) override
    {
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [this, &poll] {
            QWidget* dialog = QApplication::activeModalWidget();
            if (!dialog)
                return;
            poll.stop();
            Answer(*dialog);
        });
        poll.start();
        return TCrashDialogPrompt().Ask(aMessage);
    }

private:
    void Answer(QWidget& aDialog) const
    {
        std::printf("dialog %dx%d: %s\n", aDialog.width(), aDialog.height(),
            qPrintable(
                aDialog.findChild<QPlainTextEdit*>(QStringLiteral("mmExceptionMessage"))->toPlainText()));
        std::fflush(stdout);
        if (FAnswer == QLatin1String("twice"))
            throw std::runtime_error("second failure");
        const char* button = FAnswer == QLatin1String("report") ? "btnReport"
            : FAnswer == QLatin1String("exit")                  ? "btnExit"
                                                                : "btnClose";
        aDialog.findChild<QPushButton*>(QLatin1String(button))->click();
    }

    const QString FAnswer;
};

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TQuenzaApplication app(argc, argv);
    if (argc != 3)
        return 2;
    TCrashReport report(QStringLiteral("127.0.0.1"), QString::fromLatin1(argv[1]).toInt(),
        std::make_unique<TAnsweringPrompt>(QString::fromLatin1(argv[2])), [] { QCoreApplication::exit(0); });
    app.setOnException([&report](const QString& aMessage) { report.OnStatckTraceNotify(aMessage, {}); });
    QTimer::singleShot(0, &app, [] { throw std::runtime_error(kProbeError); });
    return app.exec();
}
