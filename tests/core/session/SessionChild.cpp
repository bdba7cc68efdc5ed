// The messenger's start from a stored account, as a program of its own: the
// session of the account is started from setting.json and then only the event
// loop runs. The crash tests kill it in the middle of a sync and start it
// again. It takes the folders from the XDG_* environment it inherits.
//
//   SessionChild <e-mail> <host> <REST port> <push port>
#include "core/session/TalkMgr.h"

#include <QGuiApplication>

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: SessionChild <e-mail> <host> <REST port> <push port>\n");
        return 2;
    }
    TSessionEndpoints endpoints;
    endpoints.LoginGatewayHost = QString::fromLocal8Bit(argv[2]);
    endpoints.LoginGatewayPort = endpoints.RestPort = QByteArray(argv[3]).toInt();
    endpoints.NotiPort = QByteArray(argv[4]).toInt();
    try {
        TTalkMgr session(endpoints);
        if (!session.StartWithDevAuthInfo(QString::fromLocal8Bit(argv[1]))) {
            std::fprintf(stderr, "SessionChild: no stored session of %s\n", argv[1]);
            return 1;
        }
        return app.exec();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "SessionChild: %s\n", e.what());
        return 1;
    }
}
