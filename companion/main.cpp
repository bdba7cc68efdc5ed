// Ardeno: the messenger's notification companion. Started by the messenger
// with its link port as the only argument and the link token in the
// environment; it ends on /notiappclose, on SIGTERM or when the messenger ends.
#include "comm/notilink/NotiMgrRestSvr.h"
#include "companion/ArdenoMain.h"
#include "foundation/base/QtKorean.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// Asks for SIGTERM when the messenger ends. False when it has already ended.
bool FollowParent()
{
    bool known = false;
    const pid_t expected = qEnvironmentVariableIntValue(kNotiLinkParentEnv, &known);
    const pid_t parent = known ? expected : getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    return getppid() == parent;
}

// SIGTERM and SIGINT become a normal quit, so every notice is withdrawn first.
// Blocked before any thread starts, so only the descriptor sees them.
int BlockQuitSignals()
{
    sigset_t quitSet;
    sigemptyset(&quitSet);
    sigaddset(&quitSet, SIGTERM);
    sigaddset(&quitSet, SIGINT);
    pthread_sigmask(SIG_BLOCK, &quitSet, nullptr);
    return signalfd(-1, &quitSet, SFD_CLOEXEC | SFD_NONBLOCK);
}

} // namespace

int main(int argc, char* argv[])
{
    const int quitSignals = BlockQuitSignals();
    if (!FollowParent())
        return 0;

    QCoreApplication app(argc, argv);
    InstallQtKoreanTranslations(app);
    QSocketNotifier quitNotifier(quitSignals, QSocketNotifier::Read);
    QObject::connect(&quitNotifier, &QSocketNotifier::activated, &app, [quitSignals] {
        signalfd_siginfo info;
        while (read(quitSignals, &info, sizeof(info)) == sizeof(info)) { }
        QCoreApplication::quit();
    });

    bool isNumber = false;
    const int port = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt(&isNumber) : 0;
    TArdenoMain ardeno(isNumber ? port : kNotiLinkFirstPort, qgetenv(kNotiLinkTokenEnv));
    return app.exec();
}
