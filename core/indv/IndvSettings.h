#pragma once
// The settings that belong to the user rather than to a device: kept on the
// messaging server (/talkex/indvsetting), cached in four tables of the
// account's database and read from memory. They come in categories, each with
// its own update tag; the one known here is "rmtitles", the user's own titles
// of chat rooms.
//
// A local change is sent to the server on a worker of the settings, one
// change after another. Memory holds it while it is on its way; it is kept,
// and stored, only when the server accepts it, else rolled back. A change
// whose answer never came may have been taken all the same: after its
// rollback the settings are read again from the server. Its caller hears of
// the outcome on the main thread. Changes made on other
// devices arrive through a select request on the asynchronous HTTP agent, sent
// at start and whenever the server announces a newer state; subscribers of
// "rmtitles" are then told. A select answered while a change is on its way
// waits for the change's outcome, so that each applies to a settled state.
//
// Threads: everything runs on the main thread, except getRoomTitle, which the
// export worker calls too (the instance, the categories and the titles are
// guarded for it by one lock), and the update requests, which read only the
// settings store on their worker.
#include "comm/async/HttpAsyncAgent.h"
#include "core/store/IndvSettingStore.h"
#include "foundation/base/SimpleLocker.h"
#include "foundation/thread/BackgroundTask.h"
#include "foundation/thread/MsgDistMgr.h"

#include <QString>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

class TDbMgr;
class TTalkClientSetting;
class TIndvSettings;

// One own room title.
class TRoomTitleObj {
public:
    explicit TRoomTitleObj(const QString& aRmID, const QString& aTitle = QString());

    QString RMID() const { return FRMID; }
    QString Title() const { return FTitle; }
    // {"rmid", "title"}; raises when either is missing or not text.
    static std::unique_ptr<TRoomTitleObj> CreateFromJSON(const nlohmann::ordered_json& aJson);
    nlohmann::ordered_json ToJSON() const;
    void Assign(const TRoomTitleObj& aObj);
    void UpdateDB(TIndvSettingStore::TWriter& aQry) const;
    void DeleteDB(TIndvSettingStore::TWriter& aQry) const;

private:
    QString FRMID;
    QString FTitle;
};

enum ETransLogType : uint8_t { tltRemoved, tltAdded };

// One change logged while a local change is open.
struct TIndvTransLogObj {
    ETransLogType LogType;
    std::unique_ptr<TRoomTitleObj> TagObj; // a copy of the title concerned
};

// The open change of a category.
class TIndvTransObj {
public:
    void Start(const QString& aUpdTag)
    {
        FUpdTag = aUpdTag;
        FStackObj.clear();
    }
    void Stop() { }

    QString FUpdTag; // the tag before the change
    std::vector<TIndvTransLogObj> FStackObj; // oldest first
};

// The change messages; subscribers of "rmtitles" get TIndvCateRoomTitleMsg.
struct TIndvCateMsg { };
struct TIndvCateRoomTitleMsg : TIndvCateMsg { };

class TIndvCatetory {
public:
    TIndvCatetory(TIndvSettings& aOwner, const QString& aCatID);
    virtual ~TIndvCatetory() = default;
    TIndvCatetory(const TIndvCatetory&) = delete;
    TIndvCatetory& operator=(const TIndvCatetory&) = delete;

    // A new category of a known id; null (with a warning) for any other.
    static std::unique_ptr<TIndvCatetory> CreateFromCatID(TIndvSettings& aOwner, const QString& aCatID);

    QString CatID() const { return FCatID; }
    QString UpdTag() const { return FUpdTag; }
    void setUpdTag(const QString& aValue) { FUpdTag = aValue; }

    // Reads the category's own data from the database.
    virtual void load() { }
    // Writes the category as a whole, in one transaction.
    virtual void store() { }
    // Opens a local change: saves the tag and makes a new one.
    virtual void BeginTrans();
    // Writes the open change (with aClearTable: after emptying the table).
    // False when the database refused it (logged); memory keeps the change.
    virtual bool CommitTrans(bool aClearTable) = 0;
    // Undoes the open change in memory.
    virtual void RollbackTrans() = 0;
    // Writes the category's own row and mark.
    virtual void UpdateDB(TIndvSettingStore::TWriter& aQry);
    // Takes the server's state of the category.
    virtual void UpdateFromServer(const nlohmann::ordered_json& aJson);
    virtual nlohmann::ordered_json ToJSON() const;
    // The name log texts begin with.
    virtual QString ClassName() const { return QStringLiteral("TIndvCatetory"); }

    // The update request that sends the category as it is now.
    nlohmann::ordered_json UpdateRequest() const;
    // What the server answered to an update request.
    struct TUpdateAnswer {
        // Its answer came and could be read: without one, the server may have
        // taken the request or not.
        bool Answered = false;
        std::optional<QString> Update; // the new overall value when it accepted the category
    };
    // Any thread: sends an update request, blocking, ended after the exchange
    // time limit and at once when aAbort reads true. A failure is logged
    // behind aClassName.
    static TUpdateAnswer RequestSync(const TTalkClientSetting& aSetting, const QString& aUrl,
        const nlohmann::ordered_json& aRequest, const std::atomic<bool>* aAbort, const QString& aClassName);

protected:
    TIndvSettings& FOwner;
    TIndvSettingStore& FStore;
    QString FCatID;
    QString FUpdTag;
    TIndvTransObj FTransObj;
};

class TIndvCateRmTitles : public TIndvCatetory {
public:
    static constexpr const char* kCatID = "rmtitles";

    TIndvCateRmTitles(TIndvSettings& aOwner, const QString& aCatID);

    void load() override;
    void store() override;
    bool CommitTrans(bool aClearTable) override;
    void RollbackTrans() override;
    void UpdateDB(TIndvSettingStore::TWriter& aQry) override;
    void UpdateFromServer(const nlohmann::ordered_json& aJson) override;
    nlohmann::ordered_json ToJSON() const override;
    QString ClassName() const override { return QStringLiteral("TIndvCateRmTitles"); }

    // Replaces the room's title; true.
    bool UpdateRMTitle(const QString& aRMID, const QString& aTitle);
    bool UpdateRMTitle(std::unique_ptr<TRoomTitleObj> aObj);
    // Removes the room's title; false when it has none.
    bool DeleteRMTitle(const QString& aRMID);
    // Removes every title; false when there is none.
    bool ClearAllTitle();
    QString GetRMTitle(const QString& aRMID) const;
    bool HasRMTitle(const QString& aRMID) const { return FItems.count(aRMID) > 0; }

private:
    void Add(std::unique_ptr<TRoomTitleObj> aObj);
    void Remove(const QString& aRMID);

    std::map<QString, std::unique_ptr<TRoomTitleObj>> FItems; // by room id
    bool FLogging = true;
};

class TIndvSettings {
public:
    using TListener = TMsgDistMgr<TIndvCateMsg>::TListener;
    // How a local change ended.
    enum class EChangeOutcome {
        Accepted, // kept and stored
        Unchanged, // nothing was to change (or no settings to change): nothing was sent
        Refused, // the server said no: rolled back
        // The server's answer never came: rolled back here, and the settings
        // are read again from the server, which may have taken it.
        NoAnswer,
    };
    // Main thread: the outcome of a local change.
    using TChangeDone = std::function<void(EChangeOutcome aOutcome)>;

    static constexpr const char* kFirstSelectReqID = "-firstselect-";
    static constexpr const char* kSelectReqID = "-select-";
    static constexpr const char* kPath = "/talkex/indvsetting";
    static constexpr int kRestPort = 7088;

    // Main thread. Creates the instance unless one exists: prepares the
    // tables, collects legacy room titles, loads, sends the first select.
    // aAgent replaces the default asynchronous agent (tests pass one with
    // their own clock).
    // aRestPort: the messaging server's REST port (a setting; tests move it).
    static void Init(TDbMgr& aDBMgr, TTalkClientSetting& aTalkClientSetting, int aRestPort = kRestPort,
        std::unique_ptr<THttpAsyncAgent> aAgent = nullptr);
    static void Deinit();

    // Any thread: the user's own title of the room, or empty.
    static QString getRoomTitle(const QString& aRMID);
    // Sets the title (a blank one removes it) once the changes before it are
    // through; aDone (may be empty) hears how it ended. A change that changes
    // nothing, or comes without an instance, ends unchanged at once.
    static void UpdateRoomTitle(const QString& aRMID, const QString& aRmTitle, TChangeDone aDone = nullptr);
    static void ClearAllRoomTitle(TChangeDone aDone = nullptr);
    // A select when the stored update value is older than aUpdateOfServer.
    static void RequestASyncForRefresh(const QString& aUpdateOfServer);
    // "rmtitles" only; 0 otherwise or without an instance.
    static int Subscribe(const QString& aCategory, TListener AListenerMethod);
    static void Unsubscribe(const QString& aCategory, int aSubID);

    // The overall update value as last confirmed (empty without an instance).
    static QString CurrentUpdate();
    // What the user is told of a change of room titles that did not apply;
    // empty for an accepted one.
    static QString ChangeNotice(EChangeOutcome aOutcome);

    ~TIndvSettings();
    TIndvSettings(const TIndvSettings&) = delete;
    TIndvSettings& operator=(const TIndvSettings&) = delete;

    TIndvSettingStore& Store() { return FStore; }
    TTalkClientSetting& ClientSettings() const { return FClientSettings; }
    QString Url() const;
    QString getUpdate() const { return FUpdate; }
    // Guards the instance, the category dictionary and the titles for readers
    // on other threads; the main thread holds it while it changes them.
    static TSimpleLocker& ReadLock();

private:
    TIndvSettings(TDbMgr& aDBMgr, TTalkClientSetting& aTalkClientSetting, int aRestPort,
        std::unique_ptr<THttpAsyncAgent> aAgent);

    void CreateTables();
    void migrateRoomTilte();
    void load();
    void loadFromDB();
    void RequestASyncMsg(const QString& aReqID);
    TIndvCateRmTitles& RoomTitles();
    TIndvCateRmTitles* FindRoomTitles() const;

    // A local change of the titles, waiting for its turn.
    struct TTitleChange {
        std::function<bool(TIndvCateRmTitles&)> Change; // in memory; false: nothing changed
        bool ClearTable = false; // the commit empties the table first
        // The migration of legacy titles: kept under a local update value when refused.
        bool KeepRefused = false;
        TChangeDone Done;
    };
    // Queues a change; it starts at once when none is on its way.
    void ChangeRoomTitles(TTitleChange aChange);
    // Opens the next waiting change and sends it, skipping those that change nothing.
    void StartNextChange();
    // The server's answer to the change on its way: committed or rolled back.
    void ChangeAnswered(TTitleChange aChange, const TIndvCatetory::TUpdateAnswer& aAnswer);
    void HttpReqAgentReceive(
        const QString& aReqID, const QString& aRetUpdate, const nlohmann::ordered_json& aRetBodyJson);
    void TakeOverCategories(const nlohmann::ordered_json& aCategories);
    void MigrateLegacyTitles();
    void ClearLegacyTitles();

    // A select's answer held while a change is on its way.
    struct THeldResponse {
        QString ReqID;
        QString Update;
        nlohmann::ordered_json Body;
    };

    static std::unique_ptr<TIndvSettings> FInstance;

    TTalkClientSetting& FClientSettings;
    TIndvSettingStore FStore;
    const int FRestPort;
    std::map<QString, std::unique_ptr<TIndvCatetory>> FCategories;
    QString FUpdate;
    std::unique_ptr<THttpAsyncAgent> FHttpReqAgent;
    std::deque<std::unique_ptr<TRoomTitleObj>> FMigrateObjList;
    bool FLegacyTitlesStored = false; // the room table still holds them
    TMsgDistMgr<TIndvCateMsg> FCategoryMsgPubMgr;
    std::deque<TTitleChange> FWaitingChanges;
    bool FChangeOnItsWay = false; // from its start until its answer was handled
    std::vector<THeldResponse> FHeldResponses;
    TBackgroundTask FChangeRequest; // last: its worker is joined first
};
