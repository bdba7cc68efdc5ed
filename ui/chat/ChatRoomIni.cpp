/*
 * Keeps an ini text in memory as ordered sections and works out from it where and how large a chat
 * window opens. Load reads the file, falls back to defaults for what is missing or no longer fits
 * the displays, and returns the placement. Save reads the file again, changes the entries of one
 * room and the shared zoom level, and writes the whole text back. The displays come in as a
 * TChatDisplays value, so the placement rules do not ask the desktop themselves.
 */
#include "ui/chat/ChatRoomIni.h"

#include <QCursor>
#include <QFile>
#include <QGuiApplication>
#include <QSaveFile>
#include <QScreen>

#include <cmath>

// The old sections go first, so a failed read leaves the object empty and not with the values of
// an earlier file.
bool TIniText::Load(const QString& aPath)
{
    FSections.clear();
    QFile file(aPath);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly))
        return false;
    Parse(QString::fromUtf8(file.readAll()));
    return true;
}

// Comment lines, blank lines, lines before the first section and lines without a key are not kept,
// so a later Save writes the file without them.
void TIniText::Parse(const QString& aText)
{
    FSections.clear();
    TEntries* current = nullptr;
    for (QString line : aText.split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(u';'))
            continue;
        if (trimmed.startsWith(u'[') && trimmed.endsWith(u']')) {
            FSections.push_back({ trimmed.mid(1, trimmed.size() - 2), {} });
            // Taken anew after each push_back, since a growing vector moves its elements and an
            // older pointer would dangle.
            current = &FSections.back().second;
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        if (!current || eq <= 0)
            continue;
        // The key is trimmed but the value stays as it stands, blanks included: "a = b=c" gives
        // the key "a" and the value " b=c". Only the first "=" separates.
        current->push_back({ line.left(eq).trimmed(), line.mid(eq + 1) });
    }
}

QString TIniText::Text() const
{
    QString text;
    for (const auto& [section, entries] : FSections) {
        text += u'[' + section + QLatin1String("]\n");
        for (const auto& [key, value] : entries)
            text += key + u'=' + value + u'\n';
        text += u'\n';
    }
    return text;
}

bool TIniText::Save(const QString& aPath) const
{
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failed write
    // leaves the old ini file as it was. commit() also reports an error of the write before it.
    QSaveFile file(aPath);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(Text().toUtf8());
    return file.commit();
}

// When a section name occurs twice the first one wins; entries of the later one are still written
// back by Text but never found here.
const TIniText::TEntries* TIniText::Find(const QString& aSection) const
{
    for (const auto& [section, entries] : FSections)
        if (section.compare(aSection, Qt::CaseInsensitive) == 0)
            return &entries;
    return nullptr;
}

QString TIniText::ReadString(const QString& aSection, const QString& aKey, const QString& aDefault) const
{
    if (const TEntries* entries = Find(aSection))
        for (const auto& [key, value] : *entries)
            if (key.compare(aKey, Qt::CaseInsensitive) == 0)
                return value;
    return aDefault;
}

int TIniText::ReadInteger(const QString& aSection, const QString& aKey, int aDefault) const
{
    bool ok = false;
    // A missing key reads as an empty text, which fails the conversion and so gives the default,
    // just as a value that is no number does. Trimming lets "Level= 2" read as 2.
    const int value = ReadString(aSection, aKey, QString()).trimmed().toInt(&ok);
    return ok ? value : aDefault;
}

bool TIniText::ReadBool(const QString& aSection, const QString& aKey, bool aDefault) const
{
    return ReadInteger(aSection, aKey, aDefault ? 1 : 0) != 0;
}

void TIniText::WriteString(const QString& aSection, const QString& aKey, const QString& aValue)
{
    // The cast only undoes the const that Find adds; this method is not const, so the entries may
    // be changed.
    TEntries* entries = const_cast<TEntries*>(Find(aSection));
    if (!entries) {
        FSections.push_back({ aSection, {} });
        entries = &FSections.back().second;
    }
    // An existing key keeps its place and its spelling; only the value changes.
    for (auto& [key, value] : *entries)
        if (key.compare(aKey, Qt::CaseInsensitive) == 0) {
            value = aValue;
            return;
        }
    entries->push_back({ aKey, aValue });
}

void TIniText::WriteInteger(const QString& aSection, const QString& aKey, int aValue)
{
    WriteString(aSection, aKey, QString::number(aValue));
}

void TIniText::WriteBool(const QString& aSection, const QString& aKey, bool aValue)
{
    WriteString(aSection, aKey, aValue ? QStringLiteral("1") : QStringLiteral("0"));
}

TChatDisplays TChatDisplays::Current()
{
    TChatDisplays displays;
    // A display's index in this list is the monitor number DecideFormPos expects. Without a
    // primary screen the other areas stay empty.
    for (QScreen* screen : QGuiApplication::screens())
        displays.WorkAreas.push_back(screen->availableGeometry());
    if (QScreen* primary = QGuiApplication::primaryScreen()) {
        displays.DesktopWorkArea = primary->availableVirtualGeometry();
        displays.PrimaryWorkArea = primary->availableGeometry();
        displays.ScreenSize = primary->size();
    }
    displays.MousePos = QCursor::pos();
    return displays;
}

namespace chatplacement {

QSize DefaultSize(int aScreenHeight)
{
    if (aScreenHeight <= 768)
        return { 325, 540 };
    if (aScreenHeight <= 900)
        return { 340, 610 };
    return { 400, 720 };
}

QSize AdjustFormSize(const QSize& aSaved, const QSize& aScreen)
{
    // Width and height stand or fall together. On a 1920 x 1080 screen 1000 x 800 is kept, while
    // 1920 x 900 is not below the screen width and gives 400 x 720. A room with nothing saved
    // comes in as 0 x 0 and gets the default too.
    const bool fits = aSaved.width() >= kMinWidth && aSaved.width() < aScreen.width()
        && aSaved.height() >= kMinHeight && aSaved.height() < aScreen.height();
    return fits ? aSaved : DefaultSize(aScreen.height());
}

namespace {

// Left and top may lie from the area's left/top up to 200 short of its right/bottom edge.
bool Within(const QPoint& aPos, const QRect& aArea, bool aRightInclusive)
{
    // For an area of 1920 x 1040 at (0, 0) the limits are 1720 and 840: x = 1720 passes only when
    // aRightInclusive is set, which counts for the bottom edge too.
    const int right = aArea.x() + aArea.width() - 200;
    const int bottom = aArea.y() + aArea.height() - 200;
    if (aRightInclusive)
        return aPos.x() >= aArea.x() && aPos.x() <= right && aPos.y() >= aArea.y() && aPos.y() <= bottom;
    return aPos.x() >= aArea.x() && aPos.x() < right && aPos.y() >= aArea.y() && aPos.y() < bottom;
}

} // namespace

QPoint DecideFormPos(const QPoint& aSaved, int aMonitor, const TChatDisplays& aDisplays)
{
    // The index is checked first, because a display that has since been removed leaves a number
    // past the end of the list.
    if (aMonitor >= 0 && aMonitor < int(aDisplays.WorkAreas.size())
        && Within(aSaved, aDisplays.WorkAreas[size_t(aMonitor)], false))
        return aSaved;
    if (Within(aDisplays.MousePos, aDisplays.DesktopWorkArea, true))
        return aDisplays.MousePos;
    return { 30, 30 };
}

QPoint CentredPos(const QSize& aSize, const QRect& aWorkArea)
{
    // std::lrint rounds halves to even in the default rounding mode.
    const auto half = [](int aValue) { return int(std::lrint(aValue / 2.0)); };
    // Each half is rounded by itself. A 400 x 720 window in a 1920 x 1040 area gives 960 - 200 +
    // 40 = 800 and 520 - 360 + 40 = 200.
    return { half(aWorkArea.width()) - half(aSize.width()) + 40,
        half(aWorkArea.height()) - half(aSize.height()) + 40 };
}

namespace {

const QString kZoom = QStringLiteral("Zoom");

} // namespace

TLoaded Load(const QString& aIniPath, const QString& aRoomId, ERoomType aRoomType, bool aPosSave,
    const TChatDisplays& aDisplays)
{
    TLoaded loaded;
    // The default size is needed before the position, as the centred point is worked out from it.
    // A rtVM room keeps its fixed size; the saved one is read for other types only.
    loaded.Size = aRoomType == rtVM ? QSize(410, 429) : DefaultSize(aDisplays.ScreenSize.height());
    TIniText ini;
    ini.Load(aIniPath);
    loaded.ZoomLevel = ini.ReadInteger(kZoom, QStringLiteral("Level"), 0);
    const QPoint centred = CentredPos(loaded.Size, aDisplays.PrimaryWorkArea);
    if (aPosSave) {
        const int monitor = ini.ReadInteger(aRoomId, QStringLiteral("Monitor"), 0);
        // The centred point stands in for a missing coordinate, and the result still has to pass
        // DecideFormPos.
        const QPoint saved(ini.ReadInteger(aRoomId, QStringLiteral("PosX"), centred.x()),
            ini.ReadInteger(aRoomId, QStringLiteral("PosY"), centred.y()));
        loaded.Pos = DecideFormPos(saved, monitor, aDisplays);
    } else {
        loaded.Pos = centred;
    }
    if (aRoomType != rtVM)
        loaded.Size = AdjustFormSize(QSize(ini.ReadInteger(aRoomId, QStringLiteral("FormWid"), 0),
                                         ini.ReadInteger(aRoomId, QStringLiteral("FormHei"), 0)),
            aDisplays.ScreenSize);
    loaded.AlwaysOnTop = ini.ReadBool(aRoomId, QStringLiteral("FormAlwaysOnTop"), false);
    return loaded;
}

bool Save(const QString& aIniPath, const QString& aRoomId, bool aPosSave, const TSaved& aState)
{
    TIniText ini;
    // Stops here when an existing file cannot be read: writing now would replace the entries of
    // all other rooms with this one's.
    if (!ini.Load(aIniPath))
        return false;
    ini.WriteInteger(kZoom, QStringLiteral("Level"), aState.ZoomLevel);
    // The geometry of a minimised or maximised window is not stored, so the last normal position
    // and size stay in the file.
    if (aPosSave && aState.NormalState) {
        ini.WriteInteger(aRoomId, QStringLiteral("PosX"), aState.Geometry.x());
        ini.WriteInteger(aRoomId, QStringLiteral("PosY"), aState.Geometry.y());
        ini.WriteInteger(aRoomId, QStringLiteral("Monitor"), aState.Monitor);
    }
    ini.WriteBool(aRoomId, QStringLiteral("FormAlwaysOnTop"), aState.AlwaysOnTop);
    if (aState.NormalState) {
        ini.WriteInteger(aRoomId, QStringLiteral("FormWid"), aState.Geometry.width());
        ini.WriteInteger(aRoomId, QStringLiteral("FormHei"), aState.Geometry.height());
    }
    return ini.Save(aIniPath);
}

} // namespace chatplacement
