#pragma once
// Export of chat history as HTML pages that open in any browser: all rooms
// as an index page beside one page per room, or one room into a file of the
// user's choice. The pages are built in memory on the export worker and
// written in one piece (temporary name, then rename). Every text taken from
// messages, names and titles is HTML-escaped and a picture's source must be an
// inline "data:image/" text, so a message cannot run script when the page is
// opened; the pages' style sheet and search script come with the program and
// are written beside them (for one room, in a folder of the page's own).
#include "core/store/StoreRecords.h"
#include "foundation/thread/PMsgListener.h"

#include <QHash>
#include <QString>
#include <atomic>
#include <functional>
#include <thread>

class TDbMgr;

// The page builders' common part: the target folder and the page text.
class TExportData {
public:
    explicit TExportData(const QString& aSaveDir);
    virtual ~TExportData() = default;
    // Writes the page; false (logged) when it could not be written.
    virtual bool Save() = 0;
    // "$" made "-", so a room id RM$... becomes the file name base RM-....
    static QString Replacedollar(const QString& aText);

protected:
    void AddLine(const QString& aLine);
    // Writes the page text to aFileName in the target folder.
    bool WritePage(const QString& aFileName, const char* aClassName);

    QString FSaveDir; // without trailing "/"
    QString FSaveStream;
};

// The index page (index.html): one row per room, linking to the room's page,
// which opens in the frame on the right.
class TExportRoomList : public TExportData {
public:
    TExportRoomList(const QString& aSaveDir, const QString& aMyUserID);
    // aRoomTitle: the user's own title of the room (may be empty);
    // aPageFileName: the file name the room's page was written under.
    void AddRoomInfo(const QString& aRoomTitle, const QString& aUserList, const QString& aLastDate,
        const QString& aLastMsg, const QString& aPageFileName);
    bool Save() override;
    QString GetIndexFilePath() const;
};

// The page of one room, filled message by message by the local store.
class TExportMsgData : public TExportData, public IExportMsgPage {
public:
    // aRoomID: the file name base ("$" made "-" when saved), with its
    // extension already when aFileExtIncluded, else ".html" is added.
    // aAssetDir: the folder beside the page, one name, that takes its style
    // sheet and search script; empty: the page's own folder.
    TExportMsgData(const QString& aSaveDir, const QString& aMyTalkUserID, const QString& aRoomID,
        const QString& aTitle, bool aFileExtIncluded, const QString& aAssetDir = QString());
    QString MyTalkUserID() const override { return FMyTalkUserID; }
    void AddIMGMsgRecord(bool aIsLeft, bool aIsLineEven, const QString& aUserName, const QString& aContent,
        const QString& aFileName, const QString& aMsgDate) override;
    void AddOtherMsgRecord(bool aIsLeft, bool aIsLineEven, const QString& aUserName, const QString& aContent,
        const QString& aMsgDate) override;
    // Writes the page and, beside it, its style sheet and search script.
    bool Save() override;
    // The path Save writes to.
    QString FilePath() const;

private:
    QString MsgDivStart(bool aIsLeft, bool aIsLineEven, const QString& aUserName) const;

    QString FMyTalkUserID;
    QString FRoomID;
    bool FFileExtIncluded;
    QString FAssetDir;
};

// The progress events of an export, in the order of IExportMsg.
enum EExportAysncCmd {
    eacUnknown,
    eacUpdMainProg,
    eacInitSubProg,
    eacUpdSubProg,
    eacWorkSucc,
    eacWorkError,
    eacRoomNotExported
};

// Progress of an export job, called on the export worker.
class IExportMsg {
public:
    virtual ~IExportMsg() = default;
    virtual void UpdateMainProgress(int aPercent) = 0;
    virtual void InitSubProgress(const QString& aText) = 0;
    virtual void UpdateSubProgress(int aPercent) = 0;
    virtual void WorkSuccess() = 0;
    virtual void WorkFailure() = 0;
    // A room of an all-rooms export whose page misses messages or could not
    // be written; aRoomTitle is the room's title as the room list shows it.
    virtual void RoomNotExported(const QString& aRoomTitle) = 0;
};

// One progress event on its way to the main thread.
class TPExportMsgObj : public TPMsgObj {
public:
    EExportAysncCmd ExportCmd = eacUnknown;
    int ProgValue = 0; // percent, for the two progress commands
    QString SubText; // for eacInitSubProg and eacRoomNotExported
};

// The progress interface of the export dialogs: each call becomes a
// TPExportMsgObj pushed to the dialog's listener. The listener must outlive
// the worker.
class TExportMsgPoster : public IExportMsg {
public:
    explicit TExportMsgPoster(TPMsgListener& aListener)
        : FListener(aListener)
    {
    }
    void UpdateMainProgress(int aPercent) override { Post(eacUpdMainProg, aPercent); }
    void InitSubProgress(const QString& aText) override { Post(eacInitSubProg, 0, aText); }
    void UpdateSubProgress(int aPercent) override { Post(eacUpdSubProg, aPercent); }
    void WorkSuccess() override { Post(eacWorkSucc); }
    void WorkFailure() override { Post(eacWorkError); }
    void RoomNotExported(const QString& aRoomTitle) override { Post(eacRoomNotExported, 0, aRoomTitle); }

private:
    void Post(EExportAysncCmd aCmd, int aValue = 0, const QString& aText = {});
    TPMsgListener& FListener;
};

// The state shared by the dialog that runs an export and its worker.
struct TExportEvtObj {
    std::atomic<bool> Started { false }; // a worker exists
    std::atomic<bool> StopWork { false }; // set by the dialog, read by the job
    IExportMsg* ExportIntf = nullptr; // the dialog's progress interface
};

using TExportExecProc = std::function<void(TExportEvtObj& aEvtObj)>;

// Runs one export job on a thread of its own, started at construction. Its
// creator owns it and joins it (StopAndJoin, or the destructor) before the job
// state, the progress interface or the store go away. A job that raises is
// logged and reported to the progress interface as a failure.
class TExportWorkThread {
public:
    TExportWorkThread(TExportEvtObj& aEvtObj, TExportExecProc aExecProc);
    ~TExportWorkThread();
    TExportWorkThread(const TExportWorkThread&) = delete;
    TExportWorkThread& operator=(const TExportWorkThread&) = delete;

    // Asks the job to stop and waits for the worker.
    void StopAndJoin();
    // Waits for the worker to finish its job.
    void Join();

private:
    void Execute(const TExportExecProc& aExecProc);

    TExportEvtObj& FEvtObj;
    std::thread FThread;
};

// What an export of all rooms needs; read on the worker.
struct TExportAllRoomsJob {
    TDbMgr* DBMgr = nullptr;
    QString SaveDir; // an existing folder
    QString MyTalkUserID;
    QString MyUserID;
    QHash<QString, QString> RoomTitles; // the user's own room titles by room id
    QString UUID; // this device's, under which the store keeps room keys
    // The rooms' titles as the room list shows them, by room id: the names of
    // rooms that could not be exported; the member names stand in for a room
    // missing here.
    QHash<QString, QString> ListTitles;
};

// Writes every room but meeting rooms, newest first, each under a page name of
// its own within the export, and the index page (also after a stop), whose
// rows link the pages written. A room whose page misses messages that could
// not be decrypted, or could not be written, is reported (RoomNotExported) and
// the others go on. Ends with WorkSuccess, or WorkFailure after a stop, when
// the index could not be written or no room's page could.
void ExportAllRooms(TExportEvtObj& aEvtObj, const TExportAllRoomsJob& aJob);

struct TExportRoomJob {
    TDbMgr* DBMgr = nullptr;
    QString FilePath; // ends in ".html"; its folder exists
    QString MyTalkUserID;
    QString RoomId;
    QString Title;
    QString SecretKey; // the room's key as the store keeps it
    QString UUID; // this device's, under which the store keeps room keys
};

// Writes one room's page, its style sheet and search script in a folder of
// their own beside it ("<page name>_files"), so that files of the user's in
// the chosen folder are never replaced. Ends with WorkSuccess, or WorkFailure after a stop,
// when the page could not be written or a message could not be decrypted.
void ExportOneRoom(TExportEvtObj& aEvtObj, const TExportRoomJob& aJob);

// The file name of a room's page: its save name (TChatRoomInfo's
// GetFileNameForSave) with "$" made "-" and aTail added, cut so that the whole
// fits the file system; "room" stands for a save name that leaves nothing.
QString RoomPageFileName(const QString& aSaveName, const QString& aTail = QStringLiteral(".html"));

// The target path of a one-room export: ".html" appended, or put in place of
// another extension (an ".html" in any letter case stays).
QString HtmlExportFilePath(const QString& aPath);
