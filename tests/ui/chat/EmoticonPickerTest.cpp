// The emoticon picker of a chat window over a signed-in session: it lists the
// catalogue's emoticons whose pictures are on disk, a click previews one in the
// page, and the preview goes out from the page, with Enter before the typed
// text, or at once on a double click.
#include "ui/chat/EmoticonPicker.h"
#include "ChatSessionTest.h"
#include "ui/chat/ChatPageScript.h"
#include "ui/chat/MsgInput.h"

#include <QFile>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QWindow>

namespace {

using chattest::ChatSessionTest;
using chattest::PageOf;
using chattest::ViewOf;
using namespace e2e;

class EmoticonPickerTest : public ChatSessionTest {
protected:
    bool PreviewShown(TfrmChat& aForm)
    {
        return chattest::Eval(
                   PageOf(aForm), QStringLiteral("document.getElementById('preview').style.display"))
                   .toString()
            == QStringLiteral("block");
    }
    // Waits until the page's rows end with aLast.
    bool RowsEndWith(TfrmChat& aForm, const QStringList& aLast)
    {
        QStringList rows;
        const bool done = testsupport::waitUntil(
            [&] {
                rows = Rows(aForm);
                return rows.mid(rows.size() - aLast.size()) == aLast;
            },
            std::chrono::seconds(10));
        if (!done)
            ADD_FAILURE() << "the page's rows: " << rows.join(u'|').toStdString();
        return done;
    }
};

TEST_F(EmoticonPickerTest, ListsPicturesOnDiskPreviewsOnClickAndSendsFromThePageEnterOrADoubleClick)
{
    // A picture gone from the emoticon folder leaves its emoticon out of the picker.
    const TEmoticon* wink
        = mgr->ChatRoomMgr()->EmoticonList().Find(QStringLiteral("basic"), QStringLiteral("wink.png"));
    ASSERT_NE(wink, nullptr);
    ASSERT_TRUE(QFile::remove(wink->LocalFilePath));

    TfrmChat& form = OpenWindow({ kLee, kPark });
    TFrameChatViewTalk& view = ViewOf(form);
    QToolButton* button = form.findChild<QToolButton*>(QStringLiteral("btEmoticon"));
    ASSERT_NE(button, nullptr);
    button->click();
    auto* picker = form.findChild<TEmoticonPicker*>(QStringLiteral("popEmoticon"));
    ASSERT_NE(picker, nullptr);
    EXPECT_TRUE(picker->isVisible());
    EXPECT_EQ(picker->size(), QSize(300, 220));
    QStringList names;
    for (const TEmoticon* emoticon : picker->Emoticons())
        names << emoticon->Name;
    EXPECT_EQ(names, QStringList({ QStringLiteral("angry.png"), QStringLiteral("smile.png") }));
    QWidget* smile = picker->findChild<QWidget*>(QStringLiteral("smile.png"));
    QWidget* angry = picker->findChild<QWidget*>(QStringLiteral("angry.png"));
    ASSERT_TRUE(smile && angry);
    EXPECT_EQ(smile->size(), QSize(32, 32));

    const long since = server.log(0, "/talkex/publishmsg").size();
    const auto published = [&] { return long(server.log(0, "/talkex/publishmsg").size()) - since; };

    // A click previews; the page's own confirmation sends it.
    QTest::mouseClick(smile, Qt::LeftButton);
    ASSERT_TRUE(view.PreviewEmoticon().has_value());
    EXPECT_EQ(view.PreviewEmoticon()->Name, QStringLiteral("smile.png"));
    EXPECT_TRUE(PreviewShown(form));
    EXPECT_EQ(published(), 0);
    chattest::Eval(PageOf(form), QStringLiteral("document.querySelector('#preview .img').click()"));
    EXPECT_TRUE(RowsEndWith(form, { QStringLiteral("EMOTICON:") }));
    EXPECT_FALSE(view.PreviewEmoticon().has_value());
    EXPECT_FALSE(PreviewShown(form));

    // Enter with a preview and a text sends both, the emoticon first.
    QTest::mouseClick(angry, Qt::LeftButton);
    view.MsgInput()->Memo()->setPlainText(QStringLiteral("화났어요"));
    QTest::keyClick(view.MsgInput()->Memo(), Qt::Key_Return);
    EXPECT_TRUE(RowsEndWith(
        form, { QStringLiteral("EMOTICON:"), QStringLiteral("EMOTICON:"), QStringLiteral("TEXT:화났어요") }));
    EXPECT_FALSE(PreviewShown(form));

    // A double click sends one message at once, and the page shows its picture. The
    // window system's order: press, release, press, double click, release.
    QTest::mouseClick(smile, Qt::LeftButton);
    QTest::mousePress(smile, Qt::LeftButton);
    QTest::mouseDClick(smile, Qt::LeftButton);
    QTest::mouseRelease(smile, Qt::LeftButton);
    EXPECT_TRUE(RowsEndWith(form, { QStringLiteral("TEXT:화났어요"), QStringLiteral("EMOTICON:") }));
    EXPECT_FALSE(view.PreviewEmoticon().has_value());
    EXPECT_TRUE(chattest::Eval(
        PageOf(form), QStringLiteral("document.querySelector('#msgs .row:last-child img.emoticon').src"))
                    .toString()
                    .startsWith(QStringLiteral("data:image/png;base64,")));
    EXPECT_TRUE(testsupport::waitUntil([&] { return published() >= 4; }));
    testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(published(), 4);

    // Esc closes the picker only.
    EXPECT_TRUE(view.FrameKeyDown(Qt::Key_Escape, Qt::NoModifier, QString()));
    EXPECT_FALSE(picker->isVisible());
    EXPECT_TRUE(form.isVisible());
}

// Clicks as the window system delivers them: to the window under the pointer,
// or to the popup that is open.
void ClickOnScreen(QWidget* aWidget)
{
    QWindow* window = aWidget->window()->windowHandle();
    ASSERT_NE(window, nullptr);
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
        window->mapFromGlobal(aWidget->mapToGlobal(aWidget->rect().center())));
}

TEST_F(EmoticonPickerTest, AChosenEmoticonGoesOutWithOneClickOnSend)
{
    TfrmChat& form = OpenWindow({ kLee, kPark });
    TFrameChatViewTalk& view = ViewOf(form);
    TEmoticonPicker& picker = *view.EmoticonPicker();
    // The emoticon button opens the picker and closes it again.
    ClickOnScreen(view.MsgInput()->EmoticonButton());
    ASSERT_TRUE(picker.isVisible());
    ClickOnScreen(view.MsgInput()->EmoticonButton());
    ASSERT_FALSE(picker.isVisible());
    ClickOnScreen(view.MsgInput()->EmoticonButton());
    ASSERT_TRUE(picker.isVisible());
    ClickOnScreen(picker.findChild<QWidget*>(QStringLiteral("smile.png")));
    ASSERT_TRUE(view.PreviewEmoticon().has_value());

    ClickOnScreen(view.MsgInput()->SendButton());
    EXPECT_FALSE(view.PreviewEmoticon().has_value());
    EXPECT_TRUE(RowsEndWith(form, { QStringLiteral("EMOTICON:") }));
    EXPECT_FALSE(picker.isVisible());
}

// A window opened while the session's catalogue is still empty shows an
// emoticon's placeholder and a picker without pictures; once the catalogue
// arrives, the row shows the emoticon's picture and the open picker its pictures.
class LateEmoticonCatalogueTest : public EmoticonPickerTest {
protected:
    LateEmoticonCatalogueTest() { emoticonsAtSignIn = false; }

    // The src of the picture in the row of that message; empty without one.
    static QString EmoticonShown(TfrmChat& aForm, const QString& aMsgId)
    {
        return chattest::Eval(PageOf(aForm),
            QStringLiteral(
                "(function (id) { var r = Array.from(document.querySelectorAll('#msgs .row'))"
                ".find(function (r) { return r.dataset.msgid === id; });"
                " var img = r && r.querySelector('img.emoticon'); return img ? img.src : ''; })(%1)")
                .arg(chatpage::JsString(aMsgId)))
            .toString();
    }
};

TEST_F(LateEmoticonCatalogueTest, AWindowOpenedBeforeTheCatalogueTakesItsPicturesWhenItArrives)
{
    TEmoticonCatalogue& catalogue = mgr->ChatRoomMgr()->EmoticonList();
    ASSERT_TRUE(catalogue.EmoticonList().empty());
    TfrmChat& form = OpenWindow({ kLee, kPark });
    TFrameChatViewTalk& view = ViewOf(form);
    form.doEmoticonSend(
        Json { { "dir", "basic" }, { "name", "smile.png" }, { "desc", "desc of smile.png" } });
    ASSERT_TRUE(RowsEndWith(form, { QStringLiteral("EMOTICON:이모티콘") }));
    const QString sentId = chattest::Eval(
        PageOf(form), QStringLiteral("document.querySelector('#msgs .row:last-child').dataset.msgid"))
                               .toString();
    ASSERT_FALSE(sentId.isEmpty());
    EXPECT_EQ(EmoticonShown(form, sentId), QString());
    form.findChild<QToolButton*>(QStringLiteral("btEmoticon"))->click();
    TEmoticonPicker& picker = *view.EmoticonPicker();
    ASSERT_TRUE(picker.isVisible());
    EXPECT_TRUE(picker.Emoticons().empty());

    OfferEmoticons();
    catalogue.doEmoticonSync();
    const TEmoticon* smile = nullptr;
    ASSERT_TRUE(testsupport::waitUntil([&] {
        smile = catalogue.Find(QStringLiteral("basic"), QStringLiteral("smile.png"));
        return smile != nullptr;
    }));
    const QString picture = QStringLiteral("data:image/png;base64,") + smile->Base64Inline;
    EXPECT_TRUE(testsupport::waitUntil([&] { return EmoticonShown(form, sentId) == picture; }));
    EXPECT_TRUE(picker.isVisible());
    EXPECT_EQ(picker.Emoticons().size(), kEmoticonCount);
}

} // namespace
