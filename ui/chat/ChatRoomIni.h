#pragma once
// chatroom.ini: where each room's window was, how large, on which display,
// whether it stayed on top, and the one zoom level of all chat windows.
//
// Written by our own small ini writer: room ids are section names as they
// stand (they may hold "@", "#", "$" or ";"), Booleans are "1" and "0".
#include "foundation/base/TalkTypes.h"

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <utility>
#include <vector>

// Sections of "key=value" lines. Section and key names compare without case.
class TIniText {
public:
    // A missing file reads as empty; false when it exists but cannot be read.
    bool Load(const QString& aPath);
    bool Save(const QString& aPath) const;
    void Parse(const QString& aText);
    QString Text() const;

    QString ReadString(const QString& aSection, const QString& aKey, const QString& aDefault) const;
    int ReadInteger(const QString& aSection, const QString& aKey, int aDefault) const;
    // Any non-zero integer reads as true.
    bool ReadBool(const QString& aSection, const QString& aKey, bool aDefault) const;
    void WriteString(const QString& aSection, const QString& aKey, const QString& aValue);
    void WriteInteger(const QString& aSection, const QString& aKey, int aValue);
    void WriteBool(const QString& aSection, const QString& aKey, bool aValue);

private:
    using TEntries = std::vector<std::pair<QString, QString>>;
    const TEntries* Find(const QString& aSection) const;

    std::vector<std::pair<QString, TEntries>> FSections;
};

// The displays as the window sees them.
struct TChatDisplays {
    std::vector<QRect> WorkAreas; // per display, in desktop coordinates
    QRect DesktopWorkArea; // all displays together
    QRect PrimaryWorkArea;
    QSize ScreenSize; // of the primary display
    QPoint MousePos;

    // The displays of the running desktop.
    static TChatDisplays Current();
};

namespace chatplacement {

constexpr int kMinWidth = 325;
constexpr int kMinHeight = 540;

// The window's size for a screen height: 325 x 540 up to 768, 340 x 610 up to 900, else 400 x 720.
QSize DefaultSize(int aScreenHeight);
// A saved size when at least the minimum and less than the screen, else the default.
QSize AdjustFormSize(const QSize& aSaved, const QSize& aScreen);
// The saved position when it lies on its display's work area (less 200 at the
// right and bottom), else the mouse position when that does, else (30, 30).
QPoint DecideFormPos(const QPoint& aSaved, int aMonitor, const TChatDisplays& aDisplays);
// Centred in the work area, then 40 right and down (halves rounded to even).
QPoint CentredPos(const QSize& aSize, const QRect& aWorkArea);

// What a window reads when it binds its room.
struct TLoaded {
    int ZoomLevel = 0;
    QPoint Pos;
    QSize Size;
    bool AlwaysOnTop = false;
};
TLoaded Load(const QString& aIniPath, const QString& aRoomId, ERoomType aRoomType, bool aPosSave,
    const TChatDisplays& aDisplays);

// What a window writes when it closes.
struct TSaved {
    int ZoomLevel = 0;
    QRect Geometry;
    int Monitor = 0;
    bool NormalState = true; // neither minimised nor maximised
    bool AlwaysOnTop = false;
};
bool Save(const QString& aIniPath, const QString& aRoomId, bool aPosSave, const TSaved& aState);

} // namespace chatplacement
