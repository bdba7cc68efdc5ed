// The message input: which keys send, break the line, clear or paste; a text
// its owner refused stays; the character cap for typing, pasting and
// input-method commits; its send button and its toolbar while it is off.
#include "ui/chat/MsgInput.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

struct TSent {
    QString Text;
    bool Emoticon;
};

class MsgInputTest : public testing::Test {
protected:
    void SetUp() override
    {
        Input.resize(413, 110);
        Input.OnInputComplete = [this](const QString& aText, bool, bool aIsEmoticon) {
            Sent.push_back({ aText, aIsEmoticon });
            return Taken;
        };
        Input.OnMsgInputBitmapPaste = [this] {
            ++PasteAsks;
            return PasteHandled;
        };
        Input.show();
        Input.Memo()->setFocus();
    }
    // Until the input's own timers (the send, the end of a composition, the
    // focus) have run: what a key started has then happened.
    void Settle()
    {
        const QList<QTimer*> timers = Input.findChildren<QTimer*>(Qt::FindDirectChildrenOnly);
        ASSERT_FALSE(timers.isEmpty());
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                return std::none_of(timers.begin(), timers.end(), [](QTimer* t) { return t->isActive(); });
            },
            std::chrono::seconds(30)));
    }
    void Commit(const QString& aText)
    {
        QInputMethodEvent preedit(aText.left(1), {});
        QCoreApplication::sendEvent(Input.Memo(), &preedit);
        QInputMethodEvent commit;
        commit.setCommitString(aText);
        QCoreApplication::sendEvent(Input.Memo(), &commit);
    }

    TFrmMsgInput Input;
    std::vector<TSent> Sent;
    bool Taken = true; // what the owner answers a send
    int PasteAsks = 0;
    bool PasteHandled = false;
};

TEST_F(MsgInputTest, KeysSendBreakClearOrPaste)
{
    const struct {
        const char* Name;
        const char* Typed;
        Qt::Key Key;
        Qt::KeyboardModifiers Mods;
        bool PasteHandled;
        const char* Sent; // nullptr: nothing sent
        const char* Left; // the box afterwards
        int PasteAsks;
    } cases[] = {
        { "enter sends trimmed", "  안녕 \n", Qt::Key_Return, Qt::NoModifier, false, "안녕", "", 0 },
        { "keypad enter sends", "a", Qt::Key_Enter, Qt::KeypadModifier, false, "a", "", 0 },
        { "shift+enter breaks the line", "a", Qt::Key_Return, Qt::ShiftModifier, false, nullptr, "a\n", 0 },
        { "ctrl+enter sends", "a", Qt::Key_Return, Qt::ControlModifier, false, "a", "", 0 },
        { "enter on blanks sends nothing", "   ", Qt::Key_Return, Qt::NoModifier, false, nullptr, "   ", 0 },
        { "esc clears text", "abc", Qt::Key_Escape, Qt::NoModifier, false, nullptr, "", 0 },
        { "ctrl+v pasted by the owner", "a", Qt::Key_V, Qt::ControlModifier, true, nullptr, "a", 1 },
        { "ctrl+v pastes text otherwise", "a", Qt::Key_V, Qt::ControlModifier, false, nullptr, "a붙여넣기",
            1 },
        { "ctrl+shift+v is no picture paste", "a", Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier, true,
            nullptr, "a", 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Input.Memo()->clear();
        Sent.clear();
        PasteAsks = 0;
        PasteHandled = c.PasteHandled;
        QApplication::clipboard()->setText(QStringLiteral("붙여넣기"));
        Input.Memo()->insertPlainText(QString::fromUtf8(c.Typed));
        QTest::keyClick(Input.Memo(), c.Key, c.Mods);
        Settle();
        ASSERT_EQ(Sent.size(), c.Sent ? 1u : 0u);
        if (c.Sent) {
            EXPECT_EQ(Sent[0].Text, QString::fromUtf8(c.Sent));
        }
        EXPECT_EQ(Input.Memo()->toPlainText(), QString::fromUtf8(c.Left));
        EXPECT_EQ(PasteAsks, c.PasteAsks);
    }
}

// A text the owner did not take (the room refused it) stays as written, for
// the user to send once the room takes it.
TEST_F(MsgInputTest, ATextTheOwnerRefusedStaysInTheBox)
{
    Taken = false;
    Input.Memo()->setPlainText(QStringLiteral(" 보낼 글\n"));
    QTest::keyClick(Input.Memo(), Qt::Key_Return);
    Settle();
    ASSERT_EQ(Sent.size(), 1u);
    EXPECT_EQ(Input.Memo()->toPlainText(), QStringLiteral(" 보낼 글\n"));
}

TEST_F(MsgInputTest, EscOnAnEmptyBoxIsLeftToTheWindow)
{
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(Input.Memo(), &esc);
    EXPECT_FALSE(esc.isAccepted());
}

TEST_F(MsgInputTest, AChosenEmoticonGoesOutBeforeTheText)
{
    Input.OnMsgInputEmoticonAvailable = [] { return true; };
    Input.Memo()->setPlainText(QStringLiteral("글"));
    QTest::keyClick(Input.Memo(), Qt::Key_Return);
    Settle();
    ASSERT_EQ(Sent.size(), 2u);
    EXPECT_TRUE(Sent[0].Emoticon);
    EXPECT_EQ(Sent[1].Text, QStringLiteral("글"));
}

TEST_F(MsgInputTest, KoreanInputMethodCommitsArriveUnchanged)
{
    const QString text = QStringLiteral("안녕하세요 회의는 3시입니다");
    for (const QString& word : text.split(u' ', Qt::KeepEmptyParts)) {
        Commit(word);
        if (word != text.split(u' ').last())
            QTest::keyClick(Input.Memo(), Qt::Key_Space);
    }
    QTest::keyClick(Input.Memo(), Qt::Key_Return);
    Settle();
    ASSERT_EQ(Sent.size(), 1u);
    EXPECT_EQ(Sent[0].Text, text);
}

TEST_F(MsgInputTest, The8001stCharacterIsRefusedHoweverItComes)
{
    const QString full(TMsgMemo::kMaxLength - 1, u'가');
    const auto fill = [&] {
        Input.Memo()->setPlainText(full);
        Input.Memo()->moveCursor(QTextCursor::End);
    };
    fill();
    QTest::keyClick(Input.Memo(), Qt::Key_A);
    EXPECT_EQ(Input.Memo()->toPlainText().size(), TMsgMemo::kMaxLength);
    QTest::keyClick(Input.Memo(), Qt::Key_B);
    EXPECT_EQ(Input.Memo()->toPlainText().size(), TMsgMemo::kMaxLength);

    fill();
    QApplication::clipboard()->setText(QStringLiteral("나다라"));
    Input.Memo()->paste();
    EXPECT_EQ(Input.Memo()->toPlainText(), full + QStringLiteral("나"));

    fill();
    Commit(QStringLiteral("한국"));
    EXPECT_EQ(Input.Memo()->toPlainText(), full + QStringLiteral("한"));
}

TEST_F(MsgInputTest, DroppedFilesAreReportedWithComposedHangulNamesThenOneEnd)
{
    QStringList texts;
    QStringList paths;
    int ends = 0;
    Input.OnFileInputComplete = [&](const QString& aText, bool aFileAttach, const QString& aMacFilePath) {
        EXPECT_TRUE(aFileAttach);
        texts << aText;
        paths << aMacFilePath;
    };
    Input.OnFileInputCompleteEnd = [&] { ++ends; };
    const QString decomposed = QString::fromUtf8("/tmp/\u1112\u1161\u11AB\u1100\u1173\u11AF.txt");
    Input.Memo()->OnFilesDropped({ decomposed, QStringLiteral("/tmp/plain.txt"), QStringLiteral("/tmp/c") });
    EXPECT_EQ(texts,
        QStringList(
            { QStringLiteral("/tmp/한글.txt"), QStringLiteral("/tmp/plain.txt"), QStringLiteral("/tmp/c") }));
    EXPECT_EQ(paths, QStringList({ decomposed, QStringLiteral("/tmp/plain.txt"), QStringLiteral("/tmp/c") }));
    EXPECT_EQ(ends, 1);
}

TEST_F(MsgInputTest, ZoomLevelsSetTheFontSize)
{
    const int sizes[] = { 12, 13, 14, 15, 17, 19, 21, 23, 25, 27 };
    for (int level = 0; level <= 9; ++level) {
        Input.SetZoomLevel(level);
        EXPECT_EQ(Input.Memo()->font().pointSize(), sizes[level]);
    }
    Input.SetZoomLevel(10);
    Input.SetZoomLevel(-1);
    EXPECT_EQ(Input.Memo()->font().pointSize(), 27);
}

// Off (a secret room without its key), the send button no longer shows the
// blue of one that sends: the user sees it cannot be pressed.
TEST_F(MsgInputTest, TheSendButtonOfAnInputTurnedOffLooksOff)
{
    // Pixels of the button's blue text, antialiased edges included.
    const auto bluePixels = [this] {
        const QImage image = Input.SendButton()->grab().toImage();
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                count += c.blue() - c.red() > 60;
            }
        return count;
    };
    ASSERT_GT(bluePixels(), 0) << "the button sends, in blue";
    Input.setInputEnable(false);
    EXPECT_FALSE(Input.SendButton()->isEnabled());
    EXPECT_EQ(bluePixels(), 0);
    Input.setInputEnable(true);
    EXPECT_GT(bluePixels(), 0);
}

// Off, the toolbar's buttons look off as well: each glyph is drawn otherwise
// than when on, and in no colour, 📎 of the colour font too.
TEST_F(MsgInputTest, TheToolbarsGlyphsOfAnInputTurnedOffLookOff)
{
    // Pixels of a colour, antialiased edges included: greys have none.
    const auto colouredPixels = [](const QImage& aImage) {
        int count = 0;
        for (int y = 0; y < aImage.height(); ++y)
            for (int x = 0; x < aImage.width(); ++x)
                count += aImage.pixelColor(x, y).hsvSaturation() > 60;
        return count;
    };
    // 📎 as text keeps the colours of its font on a button turned off: where
    // no colour font draws it, that fault cannot show.
    QImage paperclip(64, 64, QImage::Format_ARGB32_Premultiplied);
    paperclip.fill(Qt::white);
    QPainter painter(&paperclip);
    painter.setFont(Input.AttachButton()->font());
    painter.drawText(paperclip.rect(), Qt::AlignCenter, Input.AttachButton()->text());
    painter.end();
    ASSERT_GT(colouredPixels(paperclip), 0) << "no colour font draws 📎 here";

    const struct {
        const char* Name;
        QToolButton* Button;
    } buttons[] = { { "file transfer", Input.FileTransButton() }, { "attach", Input.AttachButton() },
        { "emoticon", Input.EmoticonButton() } };
    std::vector<QImage> on;
    for (const auto& b : buttons)
        on.push_back(b.Button->grab().toImage());
    Input.setInputEnable(false);
    for (size_t i = 0; i < std::size(buttons); ++i) {
        SCOPED_TRACE(buttons[i].Name);
        const QImage off = buttons[i].Button->grab().toImage();
        EXPECT_FALSE(buttons[i].Button->isEnabled());
        EXPECT_NE(off, on[i]) << "drawn as when on";
        EXPECT_EQ(colouredPixels(off), 0);
    }
    Input.setInputEnable(true);
    for (size_t i = 0; i < std::size(buttons); ++i)
        EXPECT_EQ(buttons[i].Button->grab().toImage(), on[i]) << buttons[i].Name;
}

} // namespace
