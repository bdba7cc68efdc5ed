/*
 * Exports chat rooms as HTML pages, with an index page linking them when all rooms are exported.
 * The page builders collect their text in FSaveStream: the constructor opens the markup, the Add
 * methods append rows or messages, and Save closes the markup and writes the file, so that order
 * must be kept. ExportAllRooms and ExportOneRoom both go through ExportRoomPage, which lets the
 * store fill a page and then saves it. TExportWorkThread runs a given procedure on its own thread;
 * the shared TExportEvtObj carries the stop request to it and progress and the end report back
 * through ExportIntf.
 */
#include "core/export/ExportLib.h"

#include "core/store/DbMgr.h"
#include "foundation/base/Logger.h"
#include "foundation/base/ProductName.h"
#include "foundation/base/QuenzaError.h"
#include "foundation/client/ClientLib.h"
#include "foundation/client/LocalFileName.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QUrl>
#include <cmath>
#include <pthread.h>

namespace {

const QString kCrLf = QStringLiteral("\r\n");
const QString kIndexFileName = QStringLiteral("index.html");
const QString kHtmlExt = QStringLiteral(".html");
const QString kMetaUtf8
    = QStringLiteral("<meta http-equiv=\"Content-Type\" content=\"text/html;charset=utf-8\">");
// The style sheet and search script of the room pages, as shipped with the program.
const char* const kPageAssets[] = { "export.css", "find5.js" };

// Escapes <, >, & and the double quote but not the single quote, so a value put into an attribute
// must stand in double quotes.
QString Html(const QString& aText)
{
    return aText.toHtmlEscaped();
}

// A picture's source only when it is an inline picture; anything else (a
// remote address, script) is dropped.
QString ImageSource(const QString& aContent)
{
    // An accepted picture is escaped as well, since only its beginning is checked and a quote
    // further on would end the src attribute.
    return aContent.startsWith(QLatin1String("data:image/"), Qt::CaseInsensitive) ? Html(aContent)
                                                                                  : QString();
}

// The local page file name of a room's file name base: one component, inside the folder.
QString PageFileName(const QString& aRoomID, bool aFileExtIncluded)
{
    // "room$7" becomes "room-7" before sanitising. Nothing usable left gives an empty name, which
    // WritePage turns into a logged failure.
    const QString base = SanitizeFileName(TExportData::Replacedollar(aRoomID));
    if (base.isEmpty())
        return {};
    return aFileExtIncluded ? base : base + kHtmlExt;
}

// Returns true or throws, so callers need a try block. QSaveFile replaces the target only at
// commit, so a failed write leaves an existing file as it was.
bool WriteFile(const QString& aPath, const QByteArray& aData)
{
    QSaveFile file(aPath);
    if (!file.open(QIODevice::WriteOnly))
        throw EQuenzaError(file.errorString());
    if (file.write(aData) != aData.size() || !file.commit())
        throw EQuenzaError(file.errorString());
    return true;
}

} // namespace

// --- page builders ----------------------------------------------------------------

TExportData::TExportData(const QString& aSaveDir)
    : FSaveDir(aSaveDir.endsWith(u'/') && aSaveDir.size() > 1 ? aSaveDir.chopped(1) : aSaveDir)
{
}

QString TExportData::Replacedollar(const QString& aText)
{
    QString text = aText;
    return text.replace(u'$', u'-');
}

void TExportData::AddLine(const QString& aLine)
{
    FSaveStream += aLine + kCrLf;
}

// Exceptions from the write end here as a log line, with aClassName telling which builder failed,
// and reach the callers of Save as false.
bool TExportData::WritePage(const QString& aFileName, const char* aClassName)
{
    try {
        if (aFileName.isEmpty())
            throw EQuenzaError("no usable file name");
        return WriteFile(FSaveDir + u'/' + aFileName, FSaveStream.toUtf8());
    } catch (const std::exception& e) {
        AddLog(lolWarn,
            QString::fromLatin1(aClassName) + QStringLiteral(".Save / Exception : ")
                + QString::fromUtf8(e.what()));
        return false;
    }
}

// Leaves the table, the index column and the body open: AddRoomInfo adds rows inside them and Save
// closes them.
TExportRoomList::TExportRoomList(const QString& aSaveDir, const QString& aMyUserID)
    : TExportData(aSaveDir)
{
    AddLine(QStringLiteral("<html>"));
    AddLine(QStringLiteral("<head>"));
    AddLine(kMetaUtf8);
    AddLine(QStringLiteral("<title>%1</title>").arg(QLatin1String(kProductName)));
    AddLine(QStringLiteral("<style type=\"text/css\">"));
    AddLine(QStringLiteral("body { font-family: \"Malgun Gothic\" }"));
    AddLine(QStringLiteral("iframe { font-family: \"Malgun Gothic\" }"));
    AddLine(
        QStringLiteral("div.d_title { font-family: \"Malgun Gothic\"; font-weight: bold; font-size: 11pt; "
                       "text-align:center; color:#5A5AFF; margin:5px }"));
    AddLine(QStringLiteral("div.d_index { width:50%; background-color:lavender; float:left }"));
    AddLine(QStringLiteral("div.d_content { width:50%; float:left }"));
    AddLine(QStringLiteral("iframe.f_content { width:100%; height:100%; border:1; margin-left:5px; "
                           "font-size:10pt; background-color:lavender }"));
    AddLine(QStringLiteral("TD { padding:4px; font-size:10pt }"));
    AddLine(QStringLiteral("div.mpeople { font-weight:bold }"));
    AddLine(QStringLiteral("div.mdate { margin-left:5px; color:darkblue }"));
    AddLine(QStringLiteral("div.mlastmsg { margin-left:5px; color:purple }"));
    AddLine(QStringLiteral("tr.bgtype1 { background-color:ivory }"));
    AddLine(QStringLiteral("tr.bttype2 { background-color:white }"));
    AddLine(QStringLiteral("</style>"));
    AddLine(QStringLiteral("</head>"));
    AddLine(QStringLiteral("<body>"));
    AddLine(QStringLiteral("<div class=\"d_index\">"));
    AddLine(QStringLiteral("<div class=\"d_title\">대화방 목록<br>( ") + Html(aMyUserID)
        + QStringLiteral(" )</div>"));
    AddLine(QStringLiteral("<table border=0 width=\"100%\">"));
    AddLine(QStringLiteral("<tbody >"));
}

void TExportRoomList::AddRoomInfo(const QString& aRoomTitle, const QString& aUserList,
    const QString& aLastDate, const QString& aLastMsg, const QString& aPageFileName)
{
    // Title "Team" with users "Kim, Lee" shows as "Team(Kim, Lee)"; without a title the users
    // stand alone.
    const QString people = aRoomTitle.isEmpty() ? aUserList : aRoomTitle + u'(' + aUserList + u')';
    // A "#" or "?" in a file name would otherwise cut the link short: "a#1.html" becomes
    // "a%231.html". The "@" is left as it is.
    const QString href = QString::fromLatin1(QUrl::toPercentEncoding(aPageFileName, "@"));
    AddLine(QStringLiteral("<tr class=\"bgtype1\">"));
    AddLine(QStringLiteral("<td><div class=\"mpeople\">") + Html(people) + QStringLiteral("</div>"));
    AddLine(QStringLiteral("<div class=\"mdate\">") + Html(aLastDate) + QStringLiteral("</div>"));
    AddLine(QStringLiteral("<div class=\"mmsg\">") + Html(aLastMsg) + QStringLiteral("</div>"));
    AddLine(QStringLiteral("</td>"));
    // The target is the name of the iframe that Save adds, so a room opens beside the list instead
    // of replacing it.
    AddLine(QStringLiteral("<td width=\"100px\" align=center><a target=\"room\" href=\"./") + Html(href)
        + QStringLiteral("\">보기</a></td>"));
    AddLine(QStringLiteral("</tr>"));
}

// Appends the closing markup to the same buffer, so call it once, after the last AddRoomInfo.
bool TExportRoomList::Save()
{
    FSaveStream += QStringLiteral("</tbody></table></div><div class=\"d_content\"><iframe class=f_content "
                                  "name=\"room\" ></iframe></div></body></html>");
    return WritePage(kIndexFileName, "TExportRoomList");
}

QString TExportRoomList::GetIndexFilePath() const
{
    return FSaveDir + u'/' + kIndexFileName;
}

TExportMsgData::TExportMsgData(const QString& aSaveDir, const QString& aMyTalkUserID, const QString& aRoomID,
    const QString& aTitle, bool aFileExtIncluded, const QString& aAssetDir)
    : TExportData(aSaveDir)
    , FMyTalkUserID(aMyTalkUserID)
    , FRoomID(aRoomID)
    , FFileExtIncluded(aFileExtIncluded)
    , FAssetDir(SanitizeFileName(aAssetDir))
{
    // Links relative to the page: folder "a b_files" gives "a%20b_files/export.css", with the
    // slash kept as a separator. Save builds its paths from the same FAssetDir and file names, so
    // a change here needs the same change there.
    const auto assetLink = [this](const char* aName) {
        const QString path
            = FAssetDir.isEmpty() ? QLatin1String(aName) : FAssetDir + u'/' + QLatin1String(aName);
        return Html(QString::fromLatin1(QUrl::toPercentEncoding(path, "/@")));
    };
    AddLine(QStringLiteral("<html>"));
    AddLine(QStringLiteral("<head>"));
    AddLine(kMetaUtf8);
    AddLine(QStringLiteral("<LINK rel=\"stylesheet\" type=\"text/css\" href=\"") + assetLink("export.css")
        + QStringLiteral("\">"));
    AddLine(QStringLiteral("</head>"));
    AddLine(QStringLiteral("<body>"));
    QString title = QStringLiteral(
        "<div class=\"m_title\"> :title: <div style=\"float: right\"><script type=\"text/javascript\" "
        "language=\"JavaScript\" src=\":script:\"></script></div></div>");
    // The script link goes in before the title, so a title that contains ":script:" is left as
    // typed. The link cannot contain ":title:", because its colons are percent-encoded.
    title.replace(QLatin1String(":script:"), assetLink("find5.js"));
    AddLine(title.replace(QLatin1String(":title:"), Html(aTitle)));
}

// The returned div is left open, and the record methods close it after their content. The right
// side shows no name.
QString TExportMsgData::MsgDivStart(bool aIsLeft, bool aIsLineEven, const QString& aUserName) const
{
    QString start = QStringLiteral("<div class=\"") + QLatin1String(aIsLeft ? "m_lcont" : "m_rcont")
        + QStringLiteral("\" style=\"background-color:") + QLatin1String(aIsLineEven ? "white" : "#f6f6fa")
        + QStringLiteral(";\">");
    if (aIsLeft)
        start += QStringLiteral("<div class=\"m_name\">[ ") + Html(aUserName) + QStringLiteral(" ]</div>");
    return start;
}

void TExportMsgData::AddIMGMsgRecord(bool aIsLeft, bool aIsLineEven, const QString& aUserName,
    const QString& aContent, const QString& aFileName, const QString& aMsgDate)
{
    // Content that is not an inline picture leaves src empty, but the file name and date are still
    // shown.
    AddLine(MsgDivStart(aIsLeft, aIsLineEven, aUserName) + QStringLiteral("<img src=\"")
        + ImageSource(aContent) + QStringLiteral("\" /><br>") + Html(aFileName)
        + QStringLiteral("<br><font class=\"m_date\">") + Html(aMsgDate) + QStringLiteral("</font></div>"));
}

void TExportMsgData::AddOtherMsgRecord(bool aIsLeft, bool aIsLineEven, const QString& aUserName,
    const QString& aContent, const QString& aMsgDate)
{
    // The pre element keeps the line breaks and runs of spaces of the message, which HTML would
    // otherwise fold.
    AddLine(MsgDivStart(aIsLeft, aIsLineEven, aUserName) + QStringLiteral("<pre>") + Html(aContent) + kCrLf
        + QStringLiteral("<font class=\"m_date\">") + Html(aMsgDate) + QStringLiteral("</font></pre></div>"));
}

QString TExportMsgData::FilePath() const
{
    // Uses the same PageFileName arguments as Save, so both name the same file.
    return FSaveDir + u'/' + PageFileName(FRoomID, FFileExtIncluded);
}

// The page is written before any folder is made, so FSaveDir must already exist. If the style
// sheet or script then fails, the result is false although the page itself is on disk.
bool TExportMsgData::Save()
{
    FSaveStream += QStringLiteral("</body></html>");
    if (!WritePage(PageFileName(FRoomID, FFileExtIncluded), "TExportMsgData"))
        return false;
    try {
        const QString assetDir = FAssetDir.isEmpty() ? FSaveDir : FSaveDir + u'/' + FAssetDir;
        // mkpath also succeeds when the folder is already there.
        if (!QDir().mkpath(assetDir))
            throw EQuenzaError(QStringLiteral("cannot make the folder ") + assetDir);
        // The assets are written again with each page saved, so pages that share a folder
        // overwrite them with the same content.
        for (const char* asset : kPageAssets) {
            QFile source(QStringLiteral(":/export/") + QLatin1String(asset));
            if (!source.open(QIODevice::ReadOnly))
                throw EQuenzaError(QStringLiteral("%1 missing from the program").arg(QLatin1String(asset)));
            WriteFile(assetDir + u'/' + QLatin1String(asset), source.readAll());
        }
        return true;
    } catch (const std::exception& e) {
        AddLog(lolWarn, QStringLiteral("TExportMsgData.Save / Exception : ") + QString::fromUtf8(e.what()));
        return false;
    }
}

// --- progress and worker -------------------------------------------------------------

void TExportMsgPoster::Post(EExportAysncCmd aCmd, int aValue, const QString& aText)
{
    auto msg = std::make_unique<TPExportMsgObj>();
    msg->ExportCmd = aCmd;
    msg->ProgValue = aValue;
    msg->SubText = aText;
    // The message is moved to the listener, so msg must not be used after this line.
    FListener.PushMsg(std::move(msg));
}

// aEvtObj is kept by reference and has to outlive the thread. StopWork is not cleared here, so an
// object already asked to stop passes that request to the new run.
TExportWorkThread::TExportWorkThread(TExportEvtObj& aEvtObj, TExportExecProc aExecProc)
    : FEvtObj(aEvtObj)
{
    // Set before the thread exists, so the procedure does not see it false at its start.
    FEvtObj.Started = true;
    FThread = std::thread([this, proc = std::move(aExecProc)] { Execute(proc); });
}

TExportWorkThread::~TExportWorkThread()
{
    // Destruction asks the work to stop; a caller that wants the export to finish must call Join
    // first.
    StopAndJoin();
}

void TExportWorkThread::StopAndJoin()
{
    FEvtObj.StopWork = true;
    Join();
}

void TExportWorkThread::Join()
{
    // Makes a second call harmless to the thread, as when the destructor follows an explicit
    // StopAndJoin.
    if (FThread.joinable())
        FThread.join();
    FEvtObj.Started = false;
}

void TExportWorkThread::Execute(const TExportExecProc& aExecProc)
{
    pthread_setname_np(pthread_self(), "ExportWorkThread");
    // An exception leaving a thread's function would end the whole program, so it is caught and
    // logged here.
    try {
        aExecProc(FEvtObj);
    } catch (const std::exception& e) {
        AddLog(lolError, ExceptionLogText("TExportWorkThread.Execute /", e));
        // The dialog waits for an end report; without one it would stay open.
        if (FEvtObj.ExportIntf)
            FEvtObj.ExportIntf->WorkFailure();
    }
}

// --- jobs ----------------------------------------------------------------------------

namespace {

// The page names of one all-rooms export. Room ids that differ only by what
// a file name cannot carry, or only beyond its length, have one save name:
// each page takes the save name, or that name with "-2", "-3"... when it is
// taken, cut so that the whole name fits the file system. Names are compared
// without letter case, as some file systems do, and the index page's own is
// never given out.
class TPageNames {
public:
    // With "a.html" taken, a room saved as "A" gets "A-2.html", and one saved as "index" starts at
    // "index-2.html". The counter sits in the tail, which is not cut, so even names shortened to
    // the limit come out different.
    QString Claim(const QString& aSaveName)
    {
        for (int copy = 1;; ++copy) {
            const QString name = RoomPageFileName(
                aSaveName, (copy == 1 ? QString() : QStringLiteral("-%1").arg(copy)) + kHtmlExt);
            if (!FTaken.contains(name.toCaseFolded())) {
                FTaken.insert(name.toCaseFolded());
                return name;
            }
        }
    }

private:
    QSet<QString> FTaken { kIndexFileName.toCaseFolded() };
};

// NotWritten stands for any false from TExportMsgData::Save, so it also covers a page that was
// written without its style sheet or script.
enum class ERoomPage { Whole, MessagesLeftOut, NotWritten };

// Writes one room's messages into its page and saves it. aStoredKey: the
// room's key as the store keeps it, made the key itself here.
ERoomPage ExportRoomPage(TExportEvtObj& aEvtObj, TDbMgr& aDB, TExportMsgData& aPage, const QString& aRoomId,
    const QString& aStoredKey, const QString& aUUID)
{
    // A key that cannot be decrypted does not end the room: the export goes on with an empty key,
    // and the messages left out are counted below.
    const QString roomKey = DecryptStoredRoomKey(aStoredKey, aRoomId, aUUID).value_or(QString());
    const int leftOut = aDB.ExportRoomMsg2(aPage, aRoomId, roomKey, aEvtObj.StopWork, [&](int aPercent) {
        if (aEvtObj.ExportIntf)
            aEvtObj.ExportIntf->UpdateSubProgress(aPercent);
    });
    // Saved even after a stop request, so a room that was cut short still ends as a closed page.
    if (!aPage.Save())
        return ERoomPage::NotWritten;
    return leftOut == 0 ? ERoomPage::Whole : ERoomPage::MessagesLeftOut;
}

void ReportEnd(TExportEvtObj& aEvtObj, bool aSucceeded)
{
    if (!aEvtObj.ExportIntf)
        return;
    // A stop counts as failure even when the files were written; a listener gets exactly one of
    // the two reports.
    if (aSucceeded && !aEvtObj.StopWork)
        aEvtObj.ExportIntf->WorkSuccess();
    else
        aEvtObj.ExportIntf->WorkFailure();
}

} // namespace

void ExportAllRooms(TExportEvtObj& aEvtObj, const TExportAllRoomsJob& aJob)
{
    TExportRoomList index(aJob.SaveDir, aJob.MyUserID);
    std::vector<TChatRoomInfo> rooms;
    aJob.DBMgr->getChatRoomsByMsgDate(rooms);
    TPageNames pageNames;
    int written = 0;
    int done = 0;
    // Walks the store's list from its end, so the index shows the rooms in reverse order. A stop
    // is checked between rooms, and the index is still saved with the rows so far.
    for (auto room = rooms.rbegin(); room != rooms.rend() && !aEvtObj.StopWork; ++room) {
        // The name is claimed before the page is tried and stays claimed if that fails, so no
        // later room takes it.
        const QString pageName = pageNames.Claim(room->GetFileNameForSave());
        if (aEvtObj.ExportIntf)
            aEvtObj.ExportIntf->InitSubProgress(room->RoomUserNames);
        // The true says that pageName already ends in ".html". The index links to pageName as it
        // is, so PageFileName must leave a claimed name unchanged or the link would miss the file.
        TExportMsgData page(aJob.SaveDir, aJob.MyTalkUserID, pageName, room->RoomUserNames, true);
        const ERoomPage outcome
            = ExportRoomPage(aEvtObj, *aJob.DBMgr, page, room->RoomId, room->SecretKey, aJob.UUID);
        if (outcome != ERoomPage::NotWritten) {
            index.AddRoomInfo(aJob.RoomTitles.value(room->RoomId), room->RoomUserNames,
                room->RecentMsgDateStr, room->RecentMsg, pageName);
            // Counts pages with messages left out too, since those are on disk and listed in the
            // index.
            ++written;
        }
        // A page cut short by a stop is no fault of the room's.
        if (outcome != ERoomPage::Whole && !aEvtObj.StopWork && aEvtObj.ExportIntf)
            aEvtObj.ExportIntf->RoomNotExported(aJob.ListTitles.value(room->RoomId, room->RoomUserNames));
        ++done;
        // Halves to even; only even percentages are reported, to thin the events out.
        const int percent = int(std::nearbyint(100.0 * done / double(rooms.size())));
        if (percent % 2 == 0 && aEvtObj.ExportIntf)
            aEvtObj.ExportIntf->UpdateMainProgress(percent);
    }
    const bool indexSaved = index.Save();
    // Single failed rooms do not fail the job, as each was named through RoomNotExported. It fails
    // when the index was not saved or when there were rooms and none was written; a store without
    // rooms succeeds.
    ReportEnd(aEvtObj, indexSaved && (written > 0 || rooms.empty()));
}

void ExportOneRoom(TExportEvtObj& aEvtObj, const TExportRoomJob& aJob)
{
    const QFileInfo target(aJob.FilePath);
    // For "/x/talk.html" the page goes to "/x" as "talk.html", with its style sheet and script in
    // "/x/talk_files".
    TExportMsgData page(target.path(), aJob.MyTalkUserID, target.fileName(), aJob.Title, true,
        target.completeBaseName() + QStringLiteral("_files"));
    // Stricter than the export of all rooms: messages left out make this a failure, though the
    // page stays on disk.
    ReportEnd(aEvtObj,
        ExportRoomPage(aEvtObj, *aJob.DBMgr, page, aJob.RoomId, aJob.SecretKey, aJob.UUID)
            == ERoomPage::Whole);
}

QString RoomPageFileName(const QString& aSaveName, const QString& aTail)
{
    // The limit is in bytes, so the tail is measured as UTF-8 and its share kept free: "-2.html"
    // takes 7 bytes from the stem. Only the stem is shortened, so the number and extension
    // survive.
    const QString stem
        = SanitizeFileName(TExportData::Replacedollar(aSaveName), kMaxFileNameBytes - aTail.toUtf8().size());
    // A name with nothing usable left becomes "room", so Claim gives such rooms "room.html",
    // "room-2.html" and so on.
    return (stem.isEmpty() ? QStringLiteral("room") : stem) + aTail;
}

// "a.HTML" is returned as it is, "a" becomes "a.html" and "a.txt" becomes "a.html".
QString HtmlExportFilePath(const QString& aPath)
{
    const QFileInfo info(aPath);
    const QString suffix = info.suffix();
    if (suffix.compare(QLatin1String("html"), Qt::CaseInsensitive) == 0)
        return aPath;
    if (suffix.isEmpty())
        return aPath + kHtmlExt;
    // Cuts the last suffix and its dot, so "a.tar.gz" becomes "a.tar.html".
    return aPath.chopped(suffix.size() + 1) + kHtmlExt;
}
