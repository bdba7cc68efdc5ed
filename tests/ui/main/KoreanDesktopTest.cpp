// A Korean desktop on a HiDPI screen: 1920 x 1080 pixels at scale 2, which
// leaves 960 x 540 points. The windows of the signed-in program open inside
// the screen, and the buttons and dialogs that Qt draws itself speak Korean.
#include "DemoMainForm.h"

#include "core/room/ChatRoomMgr.h"
#include "foundation/base/QtKorean.h"
#include "tests/ui/chat/ChatPageTestSupport.h"
#include "ui/chat/Chat.h"
#include "ui/chat/ChatViewTalk.h"
#include "ui/chat/MsgInput.h"
#include "ui/forms/FrameFormDefault.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryFile>
#include <QToolButton>

namespace {

// The screen is the platform's: set before the application exists. Each test
// process writes a file of its own, since the tests run side by side and a
// process reading another one's half-written file aborts.
const bool kScaledScreen = [] {
    // Static, because QTemporaryFile deletes its file when destroyed, and the platform plugin
    // reads it only later, when the application is constructed.
    static QTemporaryFile file(QDir::temp().filePath(QStringLiteral("quenza-screen-XXXXXX.json")));
    if (!file.open())
        return false;
    // A dpr of 1 and equal logical DPIs add no scaling of their own, so QT_SCALE_FACTOR alone
    // halves the pixels.
    file.write(R"({ "screens": [ { "name": "hidpi", "x": 0, "y": 0, "width": 1920, "height": 1080,
                     "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1 } ] })");
    // QFile buffers its writes. The plugin opens the file by name, so the text must have left the
    // buffer before that.
    if (!file.flush())
        return false;
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + file.fileName().toLocal8Bit());
    qputenv("QT_SCALE_FACTOR", "2");
    return chattest::PrepareWebEngine();
}();

// In device-independent points, the unit of widget geometry, so the two compare without
// conversion.
QRect WorkArea()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// The rectangle of aWidget on the screen.
QRect OnScreen(const QWidget& aWidget)
{
    // A child's own geometry is relative to its parent, so the origin is mapped to the screen. For
    // a window this leaves out the frame, which frameGeometry() includes.
    return QRect(aWidget.mapToGlobal(QPoint(0, 0)), aWidget.size());
}

class KoreanDesktopTest : public uitest::DemoMainForm { };

TEST_F(KoreanDesktopTest, TheMainWindowAndAChatWindowOpenInsideTheScaledScreen)
{
    // If the setup failed, the geometry checks below would measure some other screen, so the test
    // ends here.
    ASSERT_TRUE(kScaledScreen);
    ASSERT_EQ(WorkArea().size(), QSize(960, 540)) << "1920 x 1080 at scale 2";

    SCOPED_TRACE("main window");
    EXPECT_TRUE(WorkArea().contains(form->frameGeometry())) << "title bar and bottom on the screen";
    EXPECT_TRUE(WorkArea().contains(OnScreen(*form->Chrome()->TitleBar())));

    const auto rooms = form->TalkMgr()->ChatRoomMgr()->getChatRoomList();
    ASSERT_FALSE(rooms.empty());
    bool created = false;
    auto* chat = dynamic_cast<TfrmChat*>(
        form->TalkMgr()->ChatRoomMgr()->showChatRoomForm(rooms.front()->RoomId(), created, false));
    ASSERT_NE(chat, nullptr);
    ASSERT_TRUE(testsupport::waitUntil([&] { return chat->isVisible(); }));
    SCOPED_TRACE("chat window");
    EXPECT_TRUE(WorkArea().contains(chat->frameGeometry())) << "frame " << chat->frameGeometry().height();
    // Qt does not size a widget below its minimum, so a minimum above 540 would push the window
    // off the screen.
    EXPECT_LE(chat->minimumHeight(), WorkArea().height()) << "the minimum size is bounded by the screen";
    auto* view = dynamic_cast<TFrameChatViewTalk*>(chat->FrameChatView());
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(WorkArea().contains(OnScreen(*view->MsgInput()->Memo()))) << "the input box is reachable";

    // The emoticon picker opens against the chat window, on the screen, clear of the input box,
    // wherever the window is.
    const QRect opened = chat->frameGeometry();
    // QRect::right() is the last column inside, hence the + 1 at the right edge: on a 960 wide
    // screen a 400 wide window goes to 959 + 1 - 400 = 560 and covers 560 to 959.
    const struct {
        const char* Where;
        QPoint Place;
    } places[] = { { "as it opens", opened.topLeft() }, { "at the left edge", WorkArea().topLeft() },
        { "at the right edge", QPoint(WorkArea().right() + 1 - opened.width(), WorkArea().top()) },
        { "in the middle", WorkArea().center() - QPoint(opened.width() / 2, opened.height() / 2) } };
    for (const auto& place : places) {
        SCOPED_TRACE(place.Where);
        chat->move(place.Place);
        view->MsgInput()->EmoticonButton()->click();
        auto* picker = view->findChild<QWidget*>(QStringLiteral("popEmoticon"));
        ASSERT_NE(picker, nullptr);
        ASSERT_TRUE(picker->isVisible());
        // Both rectangles are read anew in each round, after the move and the click.
        const QRect pickerPlace = picker->frameGeometry();
        const QRect chatPlace = chat->frameGeometry();
        const std::string where = "picker at " + std::to_string(pickerPlace.x()) + ","
            + std::to_string(pickerPlace.y()) + ", chat window at " + std::to_string(chatPlace.x()) + ","
            + std::to_string(chatPlace.y());
        EXPECT_TRUE(WorkArea().contains(pickerPlace)) << where;
        // intersects() needs a shared pixel. Growing the chat window by one on each side also
        // accepts a picker that only touches it: a window ending at column 499 meets a picker
        // starting at 500.
        EXPECT_TRUE(chatPlace.adjusted(-1, -1, 1, 1).intersects(pickerPlace)) << where;
        EXPECT_FALSE(pickerPlace.intersects(OnScreen(*view->MsgInput()->Memo()))) << where;
        // Hidden, so that the next round's visibility check can only be met by its own click.
        picker->hide();
    }
    chat->close();
}

// Dialogs get the same rule from their title bar, wherever their owner put them.
TEST_F(KoreanDesktopTest, ADialogTallerThanTheScreenAndPlacedAboveItComesInside)
{
    ASSERT_TRUE(kScaledScreen);
    // Without a native frame, frameGeometry() equals geometry(), so the dialog can fill all 540
    // points and still lie inside.
    QDialog dialog(form.get(), Qt::Dialog | Qt::FramelessWindowHint);
    auto* chrome = new TFrameFormSubDefault(&dialog);
    chrome->init(QStringLiteral("대화방 초대"));
    // The minimum of 600 is itself above the screen's 540, so shrinking the dialog requires
    // lowering its minimum too. The geometry below spans y from -120 to 579, past both the top and
    // the bottom edge.
    dialog.setMinimumSize(300, 600);
    dialog.setGeometry(-40, -120, 400, 700);
    dialog.show();
    EXPECT_TRUE(WorkArea().contains(dialog.frameGeometry())) << dialog.frameGeometry().y();
    EXPECT_EQ(dialog.height(), WorkArea().height());
}

TEST(KoreanQtTextsTest, StandardButtonsAndTheFileDialogSpeakKorean)
{
    // Installed before the widgets are built, so that they take their texts from the catalogue.
    ASSERT_TRUE(InstallQtKoreanTranslations(*QCoreApplication::instance()))
        << "Qt's Korean catalogue (qt6-translations-l10n)";
    QMessageBox box(QMessageBox::Question, QStringLiteral("Sondric"), QStringLiteral("삭제하시겠습니까?"),
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok | QMessageBox::Cancel);
    const struct {
        QMessageBox::StandardButton Button;
        const char* English;
    } buttons[] = { { QMessageBox::Yes, "&Yes" }, { QMessageBox::No, "&No" }, { QMessageBox::Ok, "OK" },
        { QMessageBox::Cancel, "Cancel" } };
    for (const auto& b : buttons) {
        const QString text = box.button(b.Button)->text();
        SCOPED_TRACE(b.English);
        EXPECT_NE(text, QString::fromLatin1(b.English));
        // Differing from the English is not enough, since an empty text differs too. The range
        // spans the precomposed Hangul syllables, and one of them must appear.
        EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("[가-힣]")))) << text.toStdString();
    }

    QFileDialog dialog(nullptr, QStringLiteral("파일 선택"));
    // A native dialog would have no Qt labels and buttons to read. The option is set before the
    // dialog is shown.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.show();
    QStringList texts;
    for (const QLabel* label : dialog.findChildren<QLabel*>())
        texts << label->text();
    for (const QPushButton* button : dialog.findChildren<QPushButton*>())
        texts << button->text();
    // The separator keeps neighbouring texts from running together into a false match.
    const QString all = texts.join(u'|');
    for (const char* english : { "Look in:", "Cancel", "&Open", "File &name:" })
        EXPECT_FALSE(all.contains(QLatin1String(english))) << english << " in " << all.toStdString();
    // With no texts collected the loop above would pass, so some Korean must be there as well.
    EXPECT_TRUE(all.contains(QRegularExpression(QStringLiteral("[가-힣]")))) << all.toStdString();
}

} // namespace
