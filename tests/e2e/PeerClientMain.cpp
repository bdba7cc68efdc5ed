// A messenger session as a program of its own, for tests that need more than
// one client (several managers of a session are process-wide). It takes its
// folders from the XDG_* environment it inherits, runs Qt offscreen and
// starts from the account's stored session when there is one.
//
//   quenza_peer <e-mail> <host> <REST port> <push port>
//       takes commands on stdin and reports on stdout (see PeerSession.h);
//   quenza_peer --run-stored <e-mail> <host> <REST port> <push port>
//       only runs the stored session: no commands, nothing on stdout.
//
// Built as quenza_peer_window, the program also opens the session's rooms in
// real chat windows (see PeerWindows.h).
#include "comm/presence/BGReqAgent.h"
#include "tests/e2e/PeerSession.h"

#ifdef QUENZA_PEER_WINDOWS
#include "tests/e2e/PeerWindows.h"
#include "ui/chat/ChatPage.h"

#include <QApplication>
using TPeerApplication = QApplication;
#else
#include <QGuiApplication>
using TPeerApplication = QGuiApplication;
#endif

#include <cstdio>
#include <cstring>
#include <exception>

namespace {

// The presence publisher's spacing between two items (25 to 50 s in a real
// run): a test sees every state a peer sets without waiting for it.
constexpr uint32_t kPresenceSpacingMs = 100;

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#ifdef QUENZA_PEER_WINDOWS
    // The chat page runs without Chromium's sandbox and GPU; its scheme exists before the application.
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox");
    PrepareChatPageStart();
#endif
    TPeerApplication app(argc, argv);
    const bool runStored = argc > 1 && std::strcmp(argv[1], "--run-stored") == 0;
    char** args = argv + (runStored ? 2 : 1);
    if (argc - (runStored ? 2 : 1) != 4) {
        std::fprintf(stderr, "usage: quenza_peer [--run-stored] <e-mail> <host> <REST port> <push port>\n");
        return 2;
    }
    const QString email = QString::fromLocal8Bit(args[0]);
    TSessionEndpoints endpoints;
    endpoints.LoginGatewayHost = QString::fromLocal8Bit(args[1]);
    endpoints.LoginGatewayPort = endpoints.RestPort = QByteArray(args[2]).toInt();
    endpoints.NotiPort = QByteArray(args[3]).toInt();
    TBGReqAgentIntf::SetScheduleSources(nullptr, [](uint32_t, uint32_t) { return kPresenceSpacingMs; });
    try {
        if (runStored) {
            TTalkMgr session(endpoints);
            if (!session.StartWithDevAuthInfo(email)) {
                std::fprintf(stderr, "quenza_peer: no stored session of %s\n", args[0]);
                return 1;
            }
            return app.exec();
        }
        TPeerSession session(endpoints, email);
#ifdef QUENZA_PEER_WINDOWS
        TPeerWindows windows(session);
#endif
        session.Run();
        return app.exec();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quenza_peer: %s\n", e.what());
        return 1;
    }
}
