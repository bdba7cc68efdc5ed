#pragma once
// The chat benchmarks' session: the user signed in to the stand-in with the
// colleague of the one-to-one room known, and chat windows made as the
// program makes them, with the build's page template.
#include "core/buddy/BuddyMgr.h"
#include "core/room/ChatRoomMgr.h"
#include "core/session/TalkMgr.h"
#include "tests/core/session/SessionTestSupport.h"
#include "tests/support/StandInServer.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/chat/Chat.h"

#include <QVariant>
#include <QWebEnginePage>

#include <chrono>
#include <memory>
#include <optional>

// Null when the sign-in or the first sync did not bring the colleague.
inline std::unique_ptr<TTalkMgr> SignInWithColleague(testsupport::StandInServer& aServer)
{
    using namespace sessiontest;
    AddUsers(aServer);
    auto session = std::make_unique<TTalkMgr>(EndpointsOf(aServer));
    if (session->doLoginProcessInit(kMe) != 0
        || session->doLoginProcess(
               QString::fromStdString(aServer.authCode(kMe)), kPassword, kDeviceUUID, 0, 0)
            != 0)
        return nullptr;
    const QString peer = QString::fromLatin1(kPeerTalkId);
    if (!testsupport::waitUntil(
            [&] {
                return session->IsMsgSynced() && session->BuddyMgr() && session->BuddyMgr()->getBuddy(peer);
            },
            std::chrono::seconds(30)))
        return nullptr;
    return session;
}

inline void MakeChatWindowsAsTheProgram(TChatRoomMgr& aRooms, IUserPrompt& aPrompt, IDesktop& aDesktop)
{
    aRooms.setChatRoomFormFactory([&aPrompt, &aDesktop](const QString& aRoomId, ERoomType aRoomType) {
        TChatFormServices services = DesktopChatFormServices(aPrompt, aDesktop);
        services.View.TemplateFolder = QStringLiteral(QUENZA_TEMPLATE_FOLDER);
        return new TfrmChat(std::move(services), aRoomId, aRoomType);
    });
}

// The value of a script in aPage, once every earlier call ran; invalid when
// the page does not answer in time (a late answer has a place to go).
inline QVariant EvalInPage(QWebEnginePage& aPage, const QString& aScript, std::chrono::milliseconds aTimeout)
{
    const auto answer = std::make_shared<std::optional<QVariant>>();
    aPage.runJavaScript(aScript, [answer](const QVariant& aValue) { *answer = aValue; });
    testsupport::waitUntil([&] { return answer->has_value(); }, aTimeout);
    return answer->value_or(QVariant());
}
