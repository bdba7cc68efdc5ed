#pragma once
// A signed-in session in this process whose rooms open in real chat windows,
// beside the users of the end-to-end tests (whose clients run as programs of
// their own): the in-process user is kKim. The stand-in offers a small
// emoticon catalogue, fetched before the test starts unless the test says otherwise.
#include "ChatWindowTestSupport.h"
#include "core/emoticon/Emoticon.h"
#include "core/room/ChatRoomMgr.h"
#include "core/session/TalkMgr.h"
#include "tests/core/session/SessionTestSupport.h"
#include "tests/e2e/support/E2ETest.h"
#include "tests/support/TestImages.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/chat/Chat.h"

#include <stdexcept>

namespace chattest {

// Before the application exists.
inline const bool kSessionPagePrepared = PrepareWebEngine();

class ChatSessionTest : public e2e::E2ETest {
protected:
    using Json = nlohmann::ordered_json;

    void SetUp() override
    {
        ASSERT_TRUE(kSessionPagePrepared);
        E2ETest::SetUp();
        if (emoticonsAtSignIn)
            OfferEmoticons();
        mgr = std::make_unique<TTalkMgr>(sessiontest::EndpointsOf(server));
        ASSERT_EQ(mgr->doLoginProcessInit(QString::fromLatin1(e2e::kKim.Email)), 0);
        ASSERT_EQ(mgr->doLoginProcess(QString::fromStdString(server.authCode(e2e::kKim.Email)),
                      QString::fromLatin1(e2e::kPassword), QStringLiteral("DEVICE-T100-window"), 0, 0),
            0);
        ASSERT_TRUE(testsupport::waitUntil([this] { return mgr->IsMsgSynced(); }, std::chrono::seconds(30)));
        const TEmoticonCatalogue& catalogue = mgr->ChatRoomMgr()->EmoticonList();
        ASSERT_TRUE(testsupport::waitUntil([&] {
            return emoticonsAtSignIn ? catalogue.EmoticonList().size() == kEmoticonCount
                                     : !catalogue.IsSyncing();
        }));
        mgr->ChatRoomMgr()->setChatRoomFormFactory([this](const QString& aRoomId, ERoomType aRoomType) {
            TChatFormServices services;
            services.View.Prompt = &prompt;
            services.View.Desktop = &desktop;
            services.View.TemplateFolder = TemplateFolder();
            services.PosSave = [] { return false; };
            return new TfrmChat(std::move(services), aRoomId, aRoomType);
        });
    }
    void TearDown() override
    {
        mgr.reset();
        E2ETest::TearDown();
    }

    // The server's catalogue: three emoticons of the folder "basic".
    void OfferEmoticons()
    {
        server.call("/emoticon/set",
            { { "list",
                Json::array({ Emoticon("smile.png", Qt::yellow), Emoticon("angry.png", Qt::red),
                    Emoticon("wink.png", Qt::green) }) } });
    }
    static constexpr size_t kEmoticonCount = 3;

    // The group room of the in-process user with those members, its window open and started.
    TfrmChat& OpenWindow(const std::vector<e2e::TUser>& aMembers)
    {
        QStringList ids;
        for (const e2e::TUser& member : aMembers)
            ids << QString::fromLatin1(member.TalkId);
        auto* form = dynamic_cast<TfrmChat*>(mgr->ChatRoomMgr()->showChatRoomForm(ids));
        if (!form)
            throw std::runtime_error("no window was opened");
        EXPECT_TRUE(testsupport::waitUntil([&] { return form->Inited(); }, std::chrono::seconds(30)));
        return *form;
    }
    // The page's rows: "TYPE:text" each, in order.
    static QStringList Rows(TfrmChat& aForm)
    {
        return Eval(PageOf(aForm),
            QStringLiteral(
                "Array.from(document.querySelectorAll('#msgs .row')).map(r => r.dataset.type + ':' + "
                "r.querySelector('.bubble').textContent)"))
            .toStringList();
    }

    // The server offers its emoticons before the user signs in (else the
    // session's catalogue comes empty, and the test offers them later).
    bool emoticonsAtSignIn = true;
    std::unique_ptr<TTalkMgr> mgr;
    uitest::TScriptedPrompt prompt;
    uitest::TFakeDesktop desktop;

private:
    static Json Emoticon(const char* aName, Qt::GlobalColor aColour)
    {
        const QByteArray png = testsupport::solidPng(48, 48, aColour);
        return { { "dir", "basic" }, { "name", aName }, { "desc", std::string("desc of ") + aName },
            { "dataB64", png.toBase64().toStdString() } };
    }
};

} // namespace chattest
