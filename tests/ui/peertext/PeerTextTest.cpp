// Text that other users and the server control, through every window that
// shows it: names, nicknames, room titles, file names, emoticon descriptions,
// plug-in names and chart user ids that look like markup show as the text
// they are. No font, no link, and no picture read from a local path (a
// colleague named <img src="/dev/zero"> once made the program read that
// device without end, from an invitation that opens by itself).
#include "core/buddy/Buddy.h"
#include "core/buddy/BuddyMgr.h"
#include "core/emoticon/Emoticon.h"
#include "core/orgchart/GWPlugInItem.h"
#include "core/room/ChatRoom.h"
#include "core/room/ChatRoomMgr.h"
#include "core/store/DbMgr.h"
#include "foundation/client/ClientLib.h"
#include "tests/ui/chat/ChatPageTestSupport.h"
#include "tests/ui/main/DemoMainForm.h"
#include "ui/chat/Chat.h"
#include "ui/chat/ChatPageScript.h"
#include "ui/chat/ChatViewTalk.h"
#include "ui/chat/EmoticonPicker.h"
#include "ui/chat/dialogs/AttachImgViewer.h"
#include "ui/chat/dialogs/ChatWindowDialogs.h"
#include "ui/chat/dialogs/InviteDialogs.h"
#include "ui/chat/dialogs/RoomDialogs.h"
#include "ui/main/ConfirmInviteSecretRoom.h"
#include "ui/main/SessionServices.h"
#include "ui/orgchart/GW.h"
#include "ui/orgchart/OrgChart.h"
#include "ui/orgchart/OrgChartModel.h"
#include "ui/roomlist/ExportDialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>
#include <QTreeView>

#include <sys/inotify.h>
#include <unistd.h>

#include <functional>

namespace {

using Json = nlohmann::ordered_json;
using testsupport::waitUntil;

// Before the application exists: the chat windows run the real chat page.
const bool kPagePrepared = chattest::PrepareWebEngine();

// Counts the opens and reads of one file, by anyone (inotify).
class TFileOpens {
public:
    explicit TFileOpens(const QString& aPath)
        : FFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        FWatching = FFd >= 0
            && inotify_add_watch(FFd, QFile::encodeName(aPath).constData(), IN_OPEN | IN_ACCESS) >= 0;
    }
    ~TFileOpens()
    {
        if (FFd >= 0)
            close(FFd);
    }
    TFileOpens(const TFileOpens&) = delete;
    TFileOpens& operator=(const TFileOpens&) = delete;

    bool Watching() const { return FWatching; }
    int Count()
    {
        alignas(inotify_event) char buffer[4096];
        for (ssize_t got; (got = read(FFd, buffer, sizeof buffer)) > 0;)
            for (ssize_t at = 0; at < got;
                 at += ssize_t(sizeof(inotify_event)) + reinterpret_cast<inotify_event*>(buffer + at)->len)
                ++FCount;
        return FCount;
    }

private:
    int FFd;
    bool FWatching = false;
    int FCount = 0;
};

// What a label or tooltip of that text and format shows, as plain text, and
// whether that holds a link or a picture.
struct TShown {
    QString Text;
    bool LinkOrPicture = false;
};
TShown Shown(const QString& aText, Qt::TextFormat aFormat)
{
    const bool rich = aFormat == Qt::RichText || (aFormat == Qt::AutoText && Qt::mightBeRichText(aText));
    if (!rich)
        return { aText };
    QTextDocument document;
    document.setHtml(aText);
    TShown shown { document.toPlainText() };
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            shown.LinkOrPicture |= format.isAnchor() || format.isImageFormat();
        }
    return shown;
}

// Shows a widget's tooltip at aAt as hovering does, and draws it.
void HoverToolTip(QWidget* aWidget, QPoint aAt)
{
    QHelpEvent event(QEvent::ToolTip, aAt, aWidget->mapToGlobal(aAt));
    QApplication::sendEvent(aWidget, &event);
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == QLatin1String("qtooltip_label") && top->isVisible())
            top->grab();
    QToolTip::hideText();
}

// A user-visible text and its hostile content, in one row of the table.
struct THostile {
    const char* What;
    QString Text;
    // Without "/", so it can also be a file's name.
    bool FileName() const { return !Text.contains(u'/'); }
};

class PeerTextTest : public uitest::DemoMainForm {
protected:
    static constexpr char kLeeTalkId[] = "T1002";

    void SetUp() override
    {
        ASSERT_TRUE(kPagePrepared);
        ASSERT_TRUE(files.isValid() && pictures.isValid());
        DemoMainForm::SetUp();
        if (HasFatalFailure())
            return;
        TTalkMgr* mgr = form->TalkMgr();
        mgr->ChatRoomMgr()->setChatRoomFormFactory([mgr, this](const QString& aRoomId, ERoomType aRoomType) {
            TChatFormServices services;
            services.View.Prompt = &prompt;
            services.View.Desktop = &desktop;
            services.View.TemplateFolder = chattest::TemplateFolder();
            services.View.Dialogs = ChatWindowDialogs(ChatWindowDialogServicesOf(*mgr));
            services.PosSave = [] { return false; };
            return new TfrmChat(std::move(services), aRoomId, aRoomType);
        });
        ASSERT_TRUE(waitUntil([&] { return mgr->ChatRoomMgr()->RSAObj() != nullptr; }, kTimeout));
        lee = mgr->BuddyMgr()->getBuddy(QString::fromLatin1(kLeeTalkId));
        ASSERT_NE(lee, nullptr);

        // The picture a hostile text points at, watched from here on; pictures
        // by a relative path are looked for in the working folder.
        counted = files.filePath(QStringLiteral("counted.png"));
        ASSERT_TRUE(PictureAt(counted));
        opens = std::make_unique<TFileOpens>(counted);
        ASSERT_TRUE(opens->Watching());
        workingFolder = QDir::currentPath();
        QDir::setCurrent(files.path());
    }
    void TearDown() override
    {
        QDir::setCurrent(workingFolder);
        DemoMainForm::TearDown();
    }

    static bool PictureAt(const QString& aPath)
    {
        QImage picture(24, 16, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        return picture.save(aPath, "PNG");
    }

    // The table: each row is shown by every window below.
    std::vector<THostile> Hostile() const
    {
        return {
            { "a picture by a relative path", QStringLiteral("<img src=\"counted.png\">") },
            { "a picture by a file URL",
                QStringLiteral("<img src=\"%1\">").arg(QUrl::fromLocalFile(counted).toString()) },
            { "a big red font", QStringLiteral("<font size=7 color=red>크게") },
            { "a link", QStringLiteral("<a href=\"http://evil.invalid\">여기</a>") },
            // Last: shown as markup, it is read without end.
            { "an endless device", QStringLiteral("<img src=\"/dev/zero\">") },
        };
    }

    // aWindow drawn, with its tooltips that hold aText shown: every label
    // that holds aText shows it as it stands, as do those tooltips; no label
    // or tooltip is a link or a picture, and nothing read the watched picture.
    void ExpectShownAsText(QWidget& aWindow, const QString& aText, const char* aWhere, bool aWithToolTip)
    {
        SCOPED_TRACE(aWhere);
        const int opened = opens->Count();
        aWindow.show();
        QApplication::processEvents();
        aWindow.grab();

        QList<QLabel*> labels = aWindow.findChildren<QLabel*>();
        if (auto* label = qobject_cast<QLabel*>(&aWindow))
            labels.append(label);
        int shownLabels = 0;
        for (QLabel* label : labels) {
            if (!label->isVisibleTo(&aWindow) || !label->text().contains(aText))
                continue;
            ++shownLabels;
            const TShown shown = Shown(label->text(), label->textFormat());
            EXPECT_TRUE(shown.Text.contains(aText))
                << label->objectName().toStdString() << " shows " << shown.Text.toStdString();
            EXPECT_FALSE(shown.LinkOrPicture) << label->objectName().toStdString();
        }
        EXPECT_GT(shownLabels, 0) << "no label shows the text";

        QList<QWidget*> widgets = aWindow.findChildren<QWidget*>();
        widgets.append(&aWindow);
        int shownTips = 0;
        for (QWidget* widget : widgets) {
            const QString tip = widget->toolTip();
            if (!tip.contains(aText) && !tip.contains(aText.toHtmlEscaped()))
                continue;
            ++shownTips;
            HoverToolTip(widget, widget->rect().center());
            ExpectToolTipShows(tip, aText, widget->objectName());
        }
        if (aWithToolTip) {
            EXPECT_GT(shownTips, 0) << "no tooltip shows the text";
        }
        EXPECT_EQ(opens->Count(), opened) << "the picture was read";
    }

    static void ExpectToolTipShows(const QString& aTip, const QString& aText, const QString& aWhose)
    {
        const TShown shown = Shown(aTip, Qt::AutoText);
        EXPECT_TRUE(shown.Text.contains(aText))
            << "tooltip of " << aWhose.toStdString() << " shows " << shown.Text.toStdString();
        EXPECT_FALSE(shown.LinkOrPicture) << "tooltip of " << aWhose.toStdString();
    }

    // A user takes aName as name and nickname; the session hears of it.
    void Rename(TBuddy& aBuddy, const char* aTalkId, const char* aMailName, const QString& aName)
    {
        server.call("/profile/set",
            { { "talkid", aTalkId },
                { "profile",
                    { { "ftype", 0 },
                        { "fprofile",
                            { { "pver", ++profileVersion }, { "pname", aName.toStdString() },
                                { "pnicname", aName.toStdString() },
                                { "userid", std::string(aMailName) + "@" + kDomain } } } } } });
        NotifySync(1);
        ASSERT_TRUE(waitUntil([&] { return aBuddy.getUserName() == aName; }, kTimeout));
    }

    // A secret-room invitation from 이영희 under aFromName; its dialog opens by itself.
    TfrmComfirmInviteSecretRoom* Invite(const std::string& aRoomId, const QString& aFromName)
    {
        const Json reply = server.call("/msg/inject",
            { { "msg",
                { { "mcmd", "imsg" }, { "scmd", "priq" }, { "id", "INVITE-" + aRoomId },
                    { "from", TalkUserId(kLeeTalkId, "lee.younghee") }, { "fromn", aFromName.toStdString() },
                    { "to", TalkUserId(kMyTalkId, "kim.minsu") }, { "stid", "OTHER" }, { "ver", 2 },
                    { "rmid", aRoomId } } } });
        const long long seq = reply["seq"][kMyTalkId].get<long long>();
        EXPECT_TRUE(waitUntil([&] { return form->TalkMgr()->LastSyncPrivSeq() >= seq; }, kTimeout));
        return form->SecretRoomConfirmPopup(QString::fromStdString(aRoomId));
    }

    // The system account announces a chart of one department whose one user
    // is 이영희 under that user id and name.
    void AnnounceChart(int aVersion, const QString& aUserId, const QString& aName)
    {
        const Json chart = { { "ocver", aVersion }, { "ocdomain", kDomain },
            { "oclist",
                Json::array({ { { "nt", 0 }, { "nc", "000001" }, { "nn", "개발팀" }, { "orgid", "D1" } },
                    { { "nt", 1 }, { "nc", "000002" }, { "pnc", "000001" }, { "nn", aName.toStdString() },
                        { "userid", aUserId.toStdString() }, { "talkid", kLeeTalkId },
                        { "pos", "과장" } } }) } };
        const std::string id = "OC-HOSTILE" + std::to_string(aVersion);
        const Json seeded = server.call("/file/seed",
            { { "msgid", id }, { "writertalkid", "0000" }, { "name", "org.json" },
                { "dataB64", QByteArray::fromStdString(chart.dump()).toBase64().toStdString() } });
        server.call("/msg/inject",
            { { "msg",
                { { "mcmd", "imsg" }, { "scmd", "oc" }, { "id", id }, { "from", "0000" }, { "stid", "ADMIN" },
                    { "ver", 2 }, { "to", TalkUserId(kMyTalkId, "kim.minsu") }, { "ocver", aVersion },
                    { "fileurl", seeded["fileurl"] } } } });
        ASSERT_TRUE(waitUntil(
            [&] { return form->TalkMgr()->OrgChartMgr()->getOrgChartVer() == aVersion; }, kTimeout));
    }

    // The row of the chart page whose tooltip is the user's, or an invalid index.
    static QModelIndex UserRow(const QAbstractItemModel& aModel, const QModelIndex& aParent = {})
    {
        for (int row = 0; row < aModel.rowCount(aParent); ++row) {
            const QModelIndex index = aModel.index(row, 0, aParent);
            if (aModel.data(index, Qt::ToolTipRole).isValid())
                return index;
            if (const QModelIndex found = UserRow(aModel, index); found.isValid())
                return found;
        }
        return {};
    }

    // A message box of aText, checked while it is up and then answered.
    void ExpectMessageBoxShowsAsText(const QString& aText)
    {
        bool seen = false;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            poll.stop();
            seen = true;
            ExpectShownAsText(*box, aText, "message box", false);
            box->accept();
        });
        poll.start();
        TMessageBoxPrompt().ShowMessage(nullptr, mtWarning, aText, mbOK);
        EXPECT_TRUE(seen);
    }

    QTemporaryDir files;
    QTemporaryDir pictures;
    QString counted;
    QString workingFolder;
    std::unique_ptr<TFileOpens> opens;
    TBuddy* lee = nullptr;
    int profileVersion = 100;
};

TEST_F(PeerTextTest, HostileTextShowsAsTextInEveryWindow)
{
    TTalkMgr& mgr = *form->TalkMgr();
    TfmMain& host = *form->FrameMain();
    const std::vector<THostile> rows = Hostile();
    for (size_t i = 0; i < rows.size(); ++i) {
        const THostile& row = rows[i];
        SCOPED_TRACE(row.What);
        const QString& text = row.Text;

        // The invitation opens by itself, naming the inviting user as the message does.
        TfrmComfirmInviteSecretRoom* invitation = Invite("SM$HOSTILE" + std::to_string(i), text);
        ASSERT_NE(invitation, nullptr);
        ExpectShownAsText(*invitation, text, "invitation", false);
        invitation->btnRefuse->click();

        ASSERT_NO_FATAL_FAILURE(Rename(*lee, kLeeTalkId, "lee.younghee", text));

        // Her profile: the caption and the nickname.
        {
            TfrmUserProfileDetail profile;
            profile.init({ *lee, [&] { return mgr.BuddyMgr(); } });
            ASSERT_TRUE(waitUntil([&] { return profile.Filled(); }, kTimeout));
            ExpectShownAsText(profile, text, "profile detail", false);
        }

        // A room with her and one more: the window's caption, its tooltip and the room's title.
        auto* chat = dynamic_cast<TfrmChat*>(mgr.ChatRoomMgr()->showChatRoomForm(
            { QString::fromLatin1(kLeeTalkId), QStringLiteral("T%1").arg(1003 + i) }));
        ASSERT_NE(chat, nullptr);
        ASSERT_TRUE(waitUntil([&] { return chat->Inited(); }, kPageStartTimeout));
        ExpectShownAsText(*chat, text, "chat window", true);

        // Adding people to that room: its members are chips.
        {
            TfrmChatRoomAddUser addUser(nullptr, OrgChartSessionOf(mgr));
            addUser.init(chat->getChatRoom());
            ExpectShownAsText(addUser, text, "invite chips", false);
        }
        chat->close();

        // Exporting a room whose members' names were stored so.
        {
            std::optional<TChatRoomInfo> info
                = mgr.DBMgr()->getChatRoomInfoWithRoomID(QStringLiteral("RM$T100520261201093000000"));
            ASSERT_TRUE(info.has_value());
            info->RoomUserNames = text;
            TfrmExportRoomMsg exporter;
            exporter.setServices(ExportServicesOf(mgr));
            exporter.setPrompt(&prompt);
            exporter.setDesktop(&desktop);
            exporter.setChatRoomInfo(*info);
            exporter.show();
            exporter.chkOpenAfterComplete->setChecked(false);
            exporter.edtTarget->setText(pictures.filePath(QStringLiteral("room%1.html").arg(i)));
            exporter.btExec->click();
            // Done, it closes; the title stays for a second look.
            EXPECT_TRUE(waitUntil([&] { return !exporter.isVisible(); }, kTimeout));
            ExpectShownAsText(exporter, text, "export", false);
        }

        // The emoticon picker: a description is the picture's tooltip.
        {
            const int opened = opens->Count();
            const QString picture = pictures.filePath(QStringLiteral("emoticon.png"));
            ASSERT_TRUE(PictureAt(picture));
            TEmoticonCatalogue::TEmoticonList list;
            auto emoticon = std::make_unique<TEmoticon>();
            emoticon->LocalFilePath = picture;
            emoticon->Desc = text;
            emoticon->Name = QStringLiteral("hostile");
            list.emplace(emoticon->Name, std::move(emoticon));
            TEmoticonPicker picker(nullptr);
            picker.Fill(list);
            picker.show();
            QApplication::processEvents();
            int tips = 0;
            for (QWidget* widget : picker.findChildren<QWidget*>())
                if (!widget->toolTip().isEmpty()) {
                    ++tips;
                    HoverToolTip(widget, widget->rect().center());
                    ExpectToolTipShows(widget->toolTip(), text, QStringLiteral("emoticon"));
                }
            EXPECT_EQ(tips, 1);
            EXPECT_EQ(opens->Count(), opened) << "the picker read the picture";
        }

        // The groupware panel: a plug-in's name and tooltip.
        {
            TGWPlugInItemList plugins;
            auto plugin = std::make_unique<TGWPlugInItem>();
            plugin->PluginIndex = 1;
            plugin->PluginCaption = text;
            plugin->PluginUrl = QStringLiteral("http://gw.invalid/p");
            plugins.Add(std::move(plugin));
            host.setTabMenu(tmGW);
            host.FrameGW()->PluginUpdate(plugins);
            ExpectShownAsText(*host.FrameGW(), text, "groupware panel", true);
        }

        // The chart: the user id is a row's tooltip.
        {
            ASSERT_NO_FATAL_FAILURE(AnnounceChart(int(10 + i), text, text));
            host.setTabMenu(tmOrgChart);
            TfmOrgChart& chart = *host.FrameOrgChart();
            const int opened = opens->Count();
            // The new chart has replaced the demo's when its one user carries the text.
            QModelIndex user;
            ASSERT_TRUE(waitUntil(
                [&] {
                    user = UserRow(*chart.Model());
                    const QString tip = chart.Model()->data(user, Qt::ToolTipRole).toString();
                    return tip.contains(text) || tip.contains(text.toHtmlEscaped());
                },
                kTimeout));
            chart.tvOrgChart->expandAll();
            chart.tvOrgChart->scrollTo(user);
            chart.grab();
            HoverToolTip(chart.tvOrgChart->viewport(), chart.tvOrgChart->visualRect(user).center());
            ExpectToolTipShows(
                chart.Model()->data(user, Qt::ToolTipRole).toString(), text, QStringLiteral("chart row"));
            EXPECT_EQ(opens->Count(), opened) << "the chart read the picture";
        }

        // The attachment viewer: the file's name, as the sender chose it.
        if (row.FileName()) {
            const QString file = pictures.filePath(text + QStringLiteral(".png"));
            ASSERT_TRUE(PictureAt(file));
            QWidget owner;
            PreviewAttachImg(&owner, pictures.path() + u'/', file);
            TformAttachImgViewer* viewer = TformAttachImgViewer::ViewerOf(&owner);
            ASSERT_NE(viewer, nullptr);
            ExpectShownAsText(*viewer, text, "image viewer", false);
            viewer->close();
        }

        // The main window: the user's own name and nickname, as the server hands them out.
        ASSERT_NO_FATAL_FAILURE(Rename(*mgr.BuddyMgr()->Buddy(), kMyTalkId, "kim.minsu", text));
        ExpectShownAsText(*form, text, "main window", false);

        // A message box with the server's words.
        ExpectMessageBoxShowsAsText(text);

        // A row shown as markup must not reach the endless device.
        ASSERT_EQ(opens->Count(), 0);
        ASSERT_FALSE(HasFailure());
    }
}

// A colleague's text of many screens (here a megabyte and more) reaches the
// chat page as its start and a note, which the page lays out at once; the store
// keeps the text whole, and the message menu's "복사" and the room's export
// give it whole.
TEST_F(PeerTextTest, ALongTextShowsItsStartInThePageAndIsCopiedAndExportedWhole)
{
    TTalkMgr& mgr = *form->TalkMgr();
    // Over a megabyte: a room's list reads hand over only the start of such a body.
    QString text;
    for (int line = 1; text.size() <= 50 * chatpage::kPageTextChars; ++line)
        text += QStringLiteral("[빌드] %1단계 완료, 결과물을 공유 폴더에 올렸습니다\n").arg(line);
    text.chop(1); // the clipboard takes a text without its trailing blanks
    const std::string me = TalkUserId(kMyTalkId, "kim.minsu");
    Json msg = { { "mcmd", "imsg" }, { "scmd", "wr" }, { "id", "LONG-TEXT" },
        { "from", TalkUserId(kLeeTalkId, "lee.younghee") }, { "fromn", "이영희" }, { "to", me },
        { "stid", "OTHER" }, { "ver", 2 }, { "type", "TEXT" }, { "rcnt", 1 }, { "body", text.toStdString() },
        { "rmid", me } };
    // As her client sends it: the body under its per-message key.
    EncryptJsonBodyField(msg, QString());
    const Json reply = server.call("/msg/inject", { { "msg", msg } });
    const long long seq = reply["seq"][kMyTalkId].get<long long>();
    ASSERT_TRUE(waitUntil([&] { return mgr.LastSyncPrivSeq() >= seq; }, kTimeout));

    auto* chat
        = dynamic_cast<TfrmChat*>(mgr.ChatRoomMgr()->showChatRoomForm({ QString::fromLatin1(kLeeTalkId) }));
    ASSERT_NE(chat, nullptr);
    ASSERT_TRUE(waitUntil([&] { return chat->Inited(); }, kPageStartTimeout));
    auto& view = *static_cast<TFrameChatViewTalk*>(chat->FrameChatView());
    const QString roomId = chat->getChatRoom()->RoomId();
    const QString bubble = QStringLiteral("#msgs .row[data-msgid=\"LONG-TEXT\"] .bubble");
    QString shown;
    ASSERT_TRUE(waitUntil(
        [&] {
            shown = chattest::Eval(*view.Browser()->Page(),
                QStringLiteral(
                    "(() => { const e = document.querySelector('%1'); return e ? e.innerText : ''; })()")
                    .arg(bubble))
                        .toString();
            return !shown.isEmpty();
        },
        kTimeout));
    EXPECT_LT(shown.size(), chatpage::kPageTextChars + 200);
    EXPECT_TRUE(text.startsWith(shown.left(chatpage::kPageTextChars / 2))) << shown.left(200).toStdString();

    const std::optional<Json> stored = mgr.DBMgr()->getMsgInTheRoom(roomId, QStringLiteral("LONG-TEXT"));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(DecryptJsonBodyField(*stored, QString()), text);

    // "복사" in the message menu, opened with the row's menu button.
    QClipboard& clipboard = *QGuiApplication::clipboard();
    clipboard.clear();
    ASSERT_NO_FATAL_FAILURE(
        chattest::ClickInPage(*view.Browser(), QStringLiteral("#msgs .row[data-msgid=\"LONG-TEXT\"] .more")));
    ASSERT_TRUE(waitUntil([&] { return view.MsgMenu()->isVisible(); }, kTimeout));
    for (QAction* action : view.MsgMenu()->actions())
        if (action->text() == QStringLiteral("복사"))
            action->trigger();
    view.MsgMenu()->hide();
    EXPECT_EQ(clipboard.text().toStdString(), text.toStdString());
    chat->close();

    // The room exported into a page of its own.
    std::optional<TChatRoomInfo> info = mgr.DBMgr()->getChatRoomInfoWithRoomID(roomId);
    ASSERT_TRUE(info.has_value());
    TfrmExportRoomMsg exporter;
    exporter.setServices(ExportServicesOf(mgr));
    exporter.setPrompt(&prompt);
    exporter.setDesktop(&desktop);
    exporter.setChatRoomInfo(*info);
    exporter.show();
    exporter.chkOpenAfterComplete->setChecked(false);
    const QString exported = pictures.filePath(QStringLiteral("long.html"));
    exporter.edtTarget->setText(exported);
    exporter.btExec->click();
    ASSERT_TRUE(waitUntil([&] { return !exporter.isVisible(); }, kTimeout));
    QFile page(exported);
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(page.readAll()).contains(text));
}

} // namespace
