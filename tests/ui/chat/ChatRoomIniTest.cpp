// chatroom.ini at text level: what a window reads back and what it writes.
#include "ui/chat/ChatRoomIni.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace chatplacement;

// Two displays side by side, the second at negative desktop coordinates.
TChatDisplays Displays()
{
    TChatDisplays d;
    d.WorkAreas = { QRect(0, 0, 1280, 740), QRect(-1920, 0, 1920, 1040) };
    // The bounding box of both areas: 1920 + 1280 = 3200 wide, starting at -1920, and as tall as
    // the taller one.
    d.DesktopWorkArea = QRect(-1920, 0, 3200, 1040);
    d.PrimaryWorkArea = d.WorkAreas[0];
    // 28 pixels taller than the primary work area. The 325 x 540 expected by most load cases is
    // what DefaultSize gives for this height of 768.
    d.ScreenSize = QSize(1280, 768);
    d.MousePos = QPoint(500, 300);
    return d;
}

// The id is also the section name in the file, where the cases expect it unescaped, although ';'
// and '#' often start a comment in ini files. Reading it back ignores case, as the [A@B#C$D;E]
// case shows.
const QString kRoom = QStringLiteral("a@b#c$d;e");

TEST(ChatRoomIni, ReadsBackTheSavedPlaceOrTheFallback)
{
    const struct {
        const char* Name;
        const char* Ini;
        bool PosSave;
        QPoint MousePos;
        // A saved place is dropped when its display is gone or the window would not fit: 1080 +
        // 325 = 1405 passes the right edge at 1280. The mouse position comes next, and (30, 30) if
        // that fails as well, as with 1200 + 325 = 1525.
        QPoint Pos;
        // Width and height stand or fall together: a width of 324 also discards the usable height
        // of 600, while the saved position is still kept.
        QSize Size;
        // Zoom has a section of its own, apart from the room's, and reads as 0 when that is
        // absent.
        int Zoom;
        bool OnTop;
    } cases[] = {
        { "kept",
            "[Zoom]\nLevel=3\n[a@b#c$d;e]\nPosX=100\nPosY=50\nMonitor=0\nFormWid=330\nFormHei="
            "600\nFormAlwaysOnTop=1\n",
            true, { 500, 300 }, { 100, 50 }, { 330, 600 }, 3, true },
        { "second display at negative x", "[a@b#c$d;e]\nPosX=-1500\nPosY=20\nMonitor=1\n", true, { 500, 300 },
            { -1500, 20 }, { 325, 540 }, 0, false },
        { "width 324", "[a@b#c$d;e]\nPosX=10\nPosY=10\nFormWid=324\nFormHei=600\n", true, { 500, 300 },
            { 10, 10 }, { 325, 540 }, 0, false },
        { "height of the screen", "[a@b#c$d;e]\nPosX=10\nPosY=10\nFormWid=330\nFormHei=768\n", true,
            { 500, 300 }, { 10, 10 }, { 325, 540 }, 0, false },
        { "display gone: mouse", "[a@b#c$d;e]\nPosX=100\nPosY=100\nMonitor=2\n", true, { 500, 300 },
            { 500, 300 }, { 325, 540 }, 0, false },
        { "display gone, mouse at the edge", "[a@b#c$d;e]\nPosX=100\nPosY=100\nMonitor=2\n", true,
            { 1200, 300 }, { 30, 30 }, { 325, 540 }, 0, false },
        { "off the right of its display", "[a@b#c$d;e]\nPosX=1080\nPosY=100\nMonitor=0\n", true, { 500, 300 },
            { 500, 300 }, { 325, 540 }, 0, false },
        // (1280/2) - round(325/2 = 162.5 -> 162) + 40 = 518; (740/2) - (540/2) + 40 = 140
        { "option off: centred", "[a@b#c$d;e]\nPosX=100\nPosY=50\nMonitor=0\n", false, { 500, 300 },
            { 518, 140 }, { 325, 540 }, 0, false },
        { "nothing saved: centred", "", true, { 500, 300 }, { 518, 140 }, { 325, 540 }, 0, false },
        { "any non-zero is true", "[A@B#C$D;E]\nformalwaysontop=7\n", true, { 500, 300 }, { 518, 140 },
            { 325, 540 }, 0, true },
    };
    testsupport::TempHome home;
    const QString path = home.file(QStringLiteral("chatroom.ini"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // All cases share one path, so a failed write has to end the test: the next Load would
        // read the previous case's text.
        ASSERT_TRUE(testsupport::writeFile(path, c.Ini));
        TChatDisplays displays = Displays();
        displays.MousePos = c.MousePos;
        const TLoaded loaded = Load(path, kRoom, rtGroup, c.PosSave, displays);
        EXPECT_EQ(loaded.Pos, c.Pos);
        EXPECT_EQ(loaded.Size, c.Size);
        EXPECT_EQ(loaded.ZoomLevel, c.Zoom);
        EXPECT_EQ(loaded.AlwaysOnTop, c.OnTop);
    }
}

TEST(ChatRoomIni, CentringRoundsHalvesToEven)
{
    // Odd lengths leave a half in each term: 640.5 and 162.5 go down to the even 640 and 162, so x
    // is 518, and likewise y is 140.
    EXPECT_EQ(CentredPos(QSize(325, 541), QRect(0, 0, 1281, 741)), QPoint(640 - 162 + 40, 370 - 270 + 40));
    // Here the even neighbour lies above: 641.5 becomes 642 and 163.5 becomes 164, which again
    // ends at (518, 140).
    EXPECT_EQ(CentredPos(QSize(327, 543), QRect(0, 0, 1283, 743)), QPoint(642 - 164 + 40, 372 - 272 + 40));
    EXPECT_EQ(DefaultSize(768), QSize(325, 540));
    // 900 is the last height of the middle step; one pixel more selects the largest size.
    EXPECT_EQ(DefaultSize(900), QSize(340, 610));
    EXPECT_EQ(DefaultSize(901), QSize(400, 720));
}

TEST(ChatRoomIni, WritesTheFileInItsTextForm)
{
    const struct {
        const char* Name;
        const char* Before;
        // Governs PosX, PosY and Monitor only; the size is written without it.
        bool PosSave;
        // When false, neither position nor size is written, and an older PosX stays as it was.
        // Zoom and FormAlwaysOnTop are saved regardless.
        bool Normal;
        const char* After;
    } cases[] = {
        { "normal", "", true, true,
            "[Zoom]\nLevel=2\n\n[a@b#c$d;e]\nPosX=-1500\nPosY=20\nMonitor=1\nFormAlwaysOnTop=1\nFormWid="
            "330\nFormHei=600\n\n" },
        { "option off", "", false, true,
            "[Zoom]\nLevel=2\n\n[a@b#c$d;e]\nFormAlwaysOnTop=1\nFormWid=330\nFormHei=600\n\n" },
        { "maximised", "", true, false, "[Zoom]\nLevel=2\n\n[a@b#c$d;e]\nFormAlwaysOnTop=1\n\n" },
        { "other rooms kept, values replaced",
            "[other]\nPosX=5\n\n[Zoom]\nLevel=7\n\n[a@b#c$d;e]\nPosX=1\nFormAlwaysOnTop=0\n", true, false,
            "[other]\nPosX=5\n\n[Zoom]\nLevel=2\n\n[a@b#c$d;e]\nPosX=1\nFormAlwaysOnTop=1\n\n" },
    };
    testsupport::TempHome home;
    const QString path = home.file(QStringLiteral("chatroom.ini"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(testsupport::writeFile(path, c.Before));
        TSaved state;
        state.ZoomLevel = 2;
        state.Geometry = QRect(-1500, 20, 330, 600);
        state.Monitor = 1;
        state.NormalState = c.Normal;
        state.AlwaysOnTop = true;
        ASSERT_TRUE(Save(path, kRoom, c.PosSave, state));
        // Compares the whole text, so key order, section order and the blank line after each
        // section count too.
        EXPECT_EQ(testsupport::readFile(path), c.After);
    }
}

} // namespace
