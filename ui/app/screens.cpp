// Renders the program's windows in fixed states into PNG files, offscreen:
//   QuenzaScreens <output folder>
// Everything the windows write goes to a temporary home, so no account of the
// user running it is read or touched.
#include "ui/forms/FrameFormDefault.h"
#include "ui/main/FrameLogin.h"
#include "ui/main/FrameRequestAuthNum.h"
#include "ui/main/MainForm.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

// Message boxes are rendered on their own below; the windows never block.
class TSilentPrompt : public IUserPrompt {
public:
    TModalResult ShowMessage(QWidget*, TMsgDlgType, const QString&, TMsgDlgButtons aButtons) override
    {
        // Only the exact mbYesNo set is declined; every other set of buttons, one with a Cancel
        // among them too, is answered with Ok.
        return aButtons == mbYesNo ? mrNo : mrOk;
    }
};

class TNoTrayDesktop : public IDesktop {
public:
    bool isSystemTrayAvailable() const override { return false; }
    void openUrl(const QUrl&) override { }
};

// Runs the event loop ten times for about 5 ms each. Timers and posted events are handled only
// while a loop runs, and a timer started by a handler in one round can still fire in a later one.
void Settle()
{
    // Long enough for the 2 ms and 10 ms mode timers.
    for (int i = 0; i < 10; ++i) {
        QTimer wait;
        wait.setSingleShot(true);
        QEventLoop loop;
        QObject::connect(&wait, &QTimer::timeout, &loop, &QEventLoop::quit);
        wait.start(5);
        loop.exec();
    }
}

// Renders the widget into a pixmap and writes it as aName.png. A failure is reported and returned
// rather than ending the program, so the caller can go on with the other pictures.
bool Save(QWidget& aWidget, const QDir& aDir, const char* aName)
{
    const QString path = aDir.filePath(QLatin1String(aName) + QStringLiteral(".png"));
    if (aWidget.grab().save(path))
        return true;
    std::fprintf(stderr, "QuenzaScreens: cannot write %s\n", qPrintable(path));
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    // This has to precede the QApplication, which loads its platform plugin while it is
    // constructed. A value set by the caller wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Declared before the application and the form, so it is destroyed after them and the folder
    // still exists while they shut down.
    QTemporaryDir home;
    for (const char* name : { "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME" })
        qputenv(name, home.path().toUtf8());
    QApplication app(argc, argv);
    // Counted after the QApplication has taken the options it knows, such as -platform, out of
    // argc.
    if (argc != 2) {
        std::fprintf(stderr, "usage: QuenzaScreens <output folder>\n");
        return 2;
    }
    QDir out(QString::fromLocal8Bit(argv[1]));
    if (!out.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "QuenzaScreens: cannot create %s\n", argv[1]);
        return 1;
    }

    TSilentPrompt prompt;
    TNoTrayDesktop desktop;
    const auto start = std::chrono::steady_clock::time_point();
    // The form's clock captures this variable by reference, so assigning to it moves the form's
    // time. It stands before the form, like the prompt and the desktop, because the form's
    // services refer to all three.
    auto now = start;
    TMainFormServices services = DesktopMainFormServices();
    services.Prompt = &prompt;
    services.Desktop = &desktop;
    services.Clock = [&now] { return now; };
    TfrmMainForm form(services);
    form.resize(TfrmMainForm::FormSizeForScreenHeight(800));
    form.show();
    Settle();

    bool ok = Save(form, out, "login");
    form.ShowPopupEtc(form.FrameLogin()->edtEMail, QStringLiteral("이메일 형식의 아이디를 입력해주세요."));
    // The & operator does not short-circuit: Save runs even when ok is already false, so one
    // failed file leaves the others to be written and still makes the exit code 1.
    ok &= Save(form, out, "login-error");
    form.ClosePopupEtc();
    form.FrameLogin()->edtEMail->setText(QStringLiteral("kim@b.com"));
    form.FrameLogin()->setLegacy(true);
    ok &= Save(form, out, "login-password");

    form.setUIMode(umRequestAuthNum);
    Settle();
    // Sets the time 42 seconds past the start instead of waiting for it, then calls the timer's
    // handler directly so that the page takes the new time before it is saved.
    now = start + std::chrono::seconds(42);
    form.FrameRequestAuthNum()->Timer1Timer();
    ok &= Save(form, out, "auth-code");

    form.setUIMode(umMain);
    Settle();
    ok &= Save(form, out, "main");
    form.Chrome()->setFormTheme(ftRed);
    ok &= Save(form, out, "main-disconnected");
    form.Chrome()->setFormTheme(ftBlue);

    // The box is grabbed without being run, so nothing waits for its button.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Sondric"),
        QStringLiteral("인증번호를 확인하시고 재시도하여주시기 바랍니다."), QMessageBox::Ok);
    ok &= Save(box, out, "message-box");
    return ok ? 0 : 1;
}
