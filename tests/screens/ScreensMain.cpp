// Renders the program's windows in fixed states into PNG files, offscreen:
//   QuenzaScreens <output folder>
// A stand-in server seeded with the demo organisation answers the windows;
// the main form walks through the sign-in screens as the demo user, then every
// registered screen set renders its windows. Everything the windows write goes
// to a temporary home, so no account of the user running it is read or touched.
// Beside the pictures, windows.json names the class and the window title of
// each picture that shows a window or dialog whole, as the window list names it.
#include "tests/screens/ScreenSet.h"

#include "core/session/TalkMgr.h"
#include "foundation/base/ProductName.h"
#include "foundation/base/QtKorean.h"
#include "tests/support/StandInServer.h"
#include "ui/chat/SendFileDialog.h"
#include "ui/forms/ConstrainedForm.h"
#include "ui/forms/FrameFormDefault.h"
#include "ui/forms/UiServices.h"
#include "ui/main/Login.h"
#include "ui/main/MainForm.h"
#include "ui/main/RequestAuthNum.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>

namespace {

// Message boxes are rendered on their own; the windows never block.
class TSilentPrompt : public IUserPrompt {
public:
    TModalResult ShowMessage(QWidget*, TMsgDlgType, const QString&, TMsgDlgButtons aButtons) override
    {
        return aButtons == mbYesNo ? mrNo : mrOk;
    }
    void ShowNotice(QWidget*, TMsgDlgType, const QString&) override { }
};

class TNoTrayDesktop : public IDesktop {
public:
    bool isSystemTrayAvailable() const override { return false; }
    void openUrl(const QUrl&) override { }
};

std::map<std::string, TScreenSet::TRender>& Registry()
{
    static std::map<std::string, TScreenSet::TRender> sets;
    return sets;
}

void Settle(int aMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < aMs) {
        QTimer wait;
        wait.setSingleShot(true);
        QEventLoop loop;
        QObject::connect(&wait, &QTimer::timeout, &loop, &QEventLoop::quit);
        wait.start(5);
        loop.exec();
    }
}

bool WaitFor(const std::function<bool()>& aDone, const char* aWhat, int aTimeoutMs = 30000)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!aDone()) {
        if (elapsed.elapsed() > aTimeoutMs) {
            std::fprintf(stderr, "QuenzaScreens: timed out waiting for %s\n", aWhat);
            std::fflush(stderr);
            return false;
        }
        Settle(10);
    }
    return true;
}

// A window or dialog of the program: one the window list shows, not a
// picture composed here or a panel shown on its own.
bool IsProgramWindow(const QWidget& aWidget)
{
    return aWidget.isWindow()
        && (qobject_cast<const QDialog*>(&aWidget) || dynamic_cast<const TConstrainedForm*>(&aWidget));
}

// The class a widget really is (the program's classes need not declare Q_OBJECT).
QString ClassName(const QWidget& aWidget)
{
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(typeid(aWidget).name(), nullptr, nullptr, &status), &std::free);
    return status == 0 && name ? QString::fromLatin1(name.get())
                               : QString::fromLatin1(aWidget.metaObject()->className());
}

} // namespace

TScreenSet::TScreenSet(const char* aName, TRender aRender)
{
    Registry().emplace(aName, std::move(aRender));
}

bool SaveWithPopup(TScreenContext& c, QWidget& aWindow, QWidget& aPopup, const QString& aName)
{
    c.Settle(300);
    const QRect window(aWindow.mapToGlobal(QPoint(0, 0)), aWindow.size());
    const QRect both = window.united(aPopup.geometry());
    // At the screen's scale, so a HiDPI picture stays sharp.
    const qreal ratio = aWindow.devicePixelRatioF();
    QPixmap shot((QSizeF(both.size()) * ratio).toSize());
    shot.setDevicePixelRatio(ratio);
    shot.fill(Qt::white);
    QPainter painter(&shot);
    painter.drawPixmap(window.topLeft() - both.topLeft(), aWindow.grab());
    painter.drawPixmap(aPopup.pos() - both.topLeft(), aPopup.grab());
    painter.end();
    QLabel composed;
    composed.setPixmap(shot);
    composed.resize(both.size());
    return c.Save(composed, aName);
}

bool SaveWithNotice(TScreenContext& c, QWidget& aWindow, const QString& aText, const QString& aName)
{
    TMessageBoxPrompt().ShowNotice(&aWindow, mtInformation, aText);
    auto* notice = aWindow.findChild<QMessageBox*>(QString(), Qt::FindDirectChildrenOnly);
    if (!notice) {
        std::fprintf(stderr, "QuenzaScreens: no notice over %s\n", qPrintable(aName));
        return false;
    }
    const bool ok = SaveWithPopup(c, aWindow, *notice, aName);
    delete notice;
    return ok;
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    for (const char* name : { "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DOCUMENTS_DIR" })
        qputenv(name, home.path().toUtf8());
    // Qt takes the documents folder from user-dirs.dirs alone; without one it is the real ~/Documents.
    const QString documents = home.filePath(QStringLiteral("documents"));
    QFile dirs(home.filePath(QStringLiteral("user-dirs.dirs")));
    if (!QDir().mkpath(documents) || !dirs.open(QIODevice::WriteOnly)
        || dirs.write(QStringLiteral("XDG_DOCUMENTS_DIR=\"%1\"\n").arg(documents).toUtf8()) < 0)
        return 1;
    dirs.close();
    // A few files for the file dialog to list.
    for (const auto& [name, bytes] : { std::pair { "2026년 사업계획 발표자료.pptx", 2'400'000 },
             std::pair { "회의록_12월.docx", 48'000 }, std::pair { "Market research 2026.pdf", 10'700 } }) {
        QFile file(QDir(documents).filePath(QString::fromUtf8(name)));
        if (!file.open(QIODevice::WriteOnly) || !file.resize(bytes))
            return 1;
    }
    QApplication app(argc, argv);
    InstallQtKoreanTranslations(app);
    if (argc != 2) {
        std::fprintf(stderr, "usage: QuenzaScreens <output folder>\n");
        return 2;
    }
    QDir out(QString::fromLocal8Bit(argv[1]));
    if (!out.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "QuenzaScreens: cannot create %s\n", argv[1]);
        return 1;
    }
    QJsonObject windows;
    const auto save = [&out, &windows](QWidget& aWidget, const QString& aName) {
        const QString path = out.filePath(aName + QStringLiteral(".png"));
        if (IsProgramWindow(aWidget))
            windows.insert(aName,
                QJsonObject { { QStringLiteral("class"), ClassName(aWidget) },
                    { QStringLiteral("title"), aWidget.windowTitle() } });
        if (aWidget.grab().save(path))
            return true;
        std::fprintf(stderr, "QuenzaScreens: cannot write %s\n", qPrintable(path));
        return false;
    };

    testsupport::StandInServer server;
    // The code screen takes five digits.
    const auto login = server.seedDemo("24680");

    TSilentPrompt prompt;
    TNoTrayDesktop desktop;
    const auto start = std::chrono::steady_clock::time_point();
    auto now = start;
    TMainFormServices services;
    services.Prompt = &prompt;
    services.Desktop = &desktop;
    services.Clock = [&now] { return now; };
    services.MakeTalkMgr = [&server] {
        TSessionEndpoints endpoints;
        endpoints.LoginGatewayHost = QString::fromLatin1(testsupport::StandInServer::host());
        endpoints.LoginGatewayPort = server.httpPort();
        endpoints.RestPort = server.httpPort();
        endpoints.NotiPort = server.wsPort();
        return std::make_unique<TTalkMgr>(endpoints);
    };
    TfrmMainForm form(services);
    form.resize(TfrmMainForm::FormSizeForScreenHeight(800));
    form.show();
    if (!WaitFor([&] { return form.FrameLogin() != nullptr; }, "the sign-in screen"))
        return 1;
    Settle(50);

    // The sign-in walk.
    const QString email = QString::fromStdString(login.value("userid", ""));
    bool ok = save(form, QStringLiteral("login"));
    form.ShowPopupEtc(form.FrameLogin()->edtEMail, QStringLiteral("이메일 형식의 아이디를 입력해주세요."));
    ok &= save(form, QStringLiteral("login-error"));
    form.ClosePopupEtc();
    form.FrameLogin()->edtEMail->setText(email);
    form.FrameLogin()->setLegacy(true);
    ok &= save(form, QStringLiteral("login-password"));
    form.FrameLogin()->setLegacy(false);

    form.FrameLogin()->btnLogin->click();
    if (!WaitFor([&] { return form.FrameRequestAuthNum() != nullptr; }, "the code screen"))
        return 1;
    Settle(50);
    now = start + std::chrono::seconds(42);
    form.FrameRequestAuthNum()->Timer1Timer();
    ok &= save(form, QStringLiteral("auth-code"));
    auto* securityOptions
        = form.FrameRequestAuthNum()->findChild<QToolButton*>(QStringLiteral("btnSecurityOptions"));
    securityOptions->click();
    ok &= save(form, QStringLiteral("auth-code-options"));
    securityOptions->click();
    form.FrameRequestAuthNum()->edtAuthNumber->setText(QString::fromStdString(login.value("authcode", "")));
    form.FrameRequestAuthNum()->btnRequestAuthNumOK->click();
    if (!WaitFor(
            [&] { return form.FrameMain() != nullptr && form.TalkMgr() && form.TalkMgr()->IsMsgSynced(); },
            "the signed-in main screen"))
        return 1;
    Settle(200);
    ok &= save(form, QStringLiteral("main"));
    form.Chrome()->setFormTheme(ftRed);
    ok &= save(form, QStringLiteral("main-disconnected"));
    form.Chrome()->setFormTheme(ftBlue);

    QMessageBox box(QMessageBox::Warning, QString::fromLatin1(kProductName),
        QStringLiteral("인증번호를 확인하시고 재시도하여주시기 바랍니다."), QMessageBox::Ok);
    ok &= save(box, QStringLiteral("message-box"));
    // Qt's own buttons and dialogs in Korean.
    QMessageBox question(QMessageBox::Question, QString::fromLatin1(kProductName),
        QStringLiteral("대화방을 나가시겠습니까?"), QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    ok &= save(question, QStringLiteral("message-box-yes-no"));
    {
        // The chat window's, opening in the documents folder of the screens' home.
        const std::unique_ptr<QFileDialog> files = MakeSendFileDialog(&form);
        files->show();
        Settle(200);
        ok &= save(*files, QStringLiteral("file-dialog"));
    }

    TScreenContext context { form, *form.TalkMgr(), server, now, prompt, desktop, save, Settle };
    for (const auto& [name, render] : Registry()) {
        if (!render(context)) {
            std::fprintf(stderr, "QuenzaScreens: the screens of %s failed\n", name.c_str());
            ok = false;
        }
        if (form.UIMode() != umMain) {
            form.setUIMode(umMain);
            Settle(50);
        }
    }
    QFile windowsFile(out.filePath(QStringLiteral("windows.json")));
    if (!windowsFile.open(QIODevice::WriteOnly) || windowsFile.write(QJsonDocument(windows).toJson()) < 0) {
        std::fprintf(stderr, "QuenzaScreens: cannot write %s\n", qPrintable(windowsFile.fileName()));
        ok = false;
    }
    return ok ? 0 : 1;
}
