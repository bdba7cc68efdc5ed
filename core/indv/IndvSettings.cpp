/*
 * Keeps the user's own room titles in memory and brings them into step with the local store and
 * the server. Init loads the stored state and asks the server for a newer one. A local change is
 * queued, applied in memory under a log, sent, and then committed to the store or rolled back by
 * ChangeAnswered. Server states come in through HttpReqAgentReceive, which holds them back while a
 * change is out. ReadLock covers changes to the instance pointer and the maps as well as the
 * lookup in getRoomTitle; other lookups run without it, so they belong on the thread that makes
 * the changes.
 */
#include "core/indv/IndvSettings.h"

#include "foundation/base/Logger.h"
#include "foundation/base/QuenzaError.h"
#include "foundation/client/ClientLib.h"
#include "foundation/crypto/PelkoCryptoFmx.h"
#include "foundation/jsonspec/TalkJsonSpec.h"
#include "foundation/net/CurlHttpClient.h"
#include "foundation/settings/TalkClientSetting.h"

#include <QDateTime>

namespace {

constexpr int kRequestTimeOutMs = 10000;

// Throws when the key is missing or its value is not a string, so a malformed object never becomes
// an empty title or tag; an empty string in the JSON passes.
QString Text(const nlohmann::ordered_json& aJson, const char* aKey)
{
    const auto it = aJson.find(aKey);
    if (it == aJson.end() || !it->is_string())
        throw EQuenzaError(QStringLiteral("\"%1\" missing").arg(QLatin1String(aKey)));
    return QString::fromStdString(it->get<std::string>());
}

std::string U8(const QString& aText)
{
    return aText.toStdString();
}

// "yyyymmdd" of today and a random nine-digit number.
QString NewUpdTag()
{
    // The bounds keep the random part at nine digits, so a tag has 8 + 9 = 17 characters. Tags are
    // compared for equality only (TakeOverCategories), so their order means nothing.
    return QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))
        + QString::number(TPelkoCryptoFmx::GetRandomRange(100000000, 999999998));
}

} // namespace

// ---- TRoomTitleObj ------------------------------------------------------------------------

TRoomTitleObj::TRoomTitleObj(const QString& aRmID, const QString& aTitle)
    : FRMID(aRmID)
    , FTitle(aTitle)
{
}

// Raises on anything but an object with both texts; the caller has to catch it, as
// TIndvCateRmTitles::UpdateFromServer does.
std::unique_ptr<TRoomTitleObj> TRoomTitleObj::CreateFromJSON(const nlohmann::ordered_json& aJson)
{
    if (!aJson.is_object())
        throw EQuenzaError("room title is not an object");
    return std::make_unique<TRoomTitleObj>(Text(aJson, "rmid"), Text(aJson, "title"));
}

nlohmann::ordered_json TRoomTitleObj::ToJSON() const
{
    // nlohmann::json turns a list of pairs that each start with a string into an object, not an
    // array, and the ordered variant keeps the keys in this order.
    return { { "rmid", U8(FRMID) }, { "title", U8(FTitle) } };
}

void TRoomTitleObj::Assign(const TRoomTitleObj& aObj)
{
    FRMID = aObj.FRMID;
    FTitle = aObj.FTitle;
}

void TRoomTitleObj::UpdateDB(TIndvSettingStore::TWriter& aQry) const
{
    aQry.WriteRoomTitle(FRMID, FTitle);
}

void TRoomTitleObj::DeleteDB(TIndvSettingStore::TWriter& aQry) const
{
    aQry.DeleteRoomTitle(FRMID);
}

// ---- TIndvCatetory ------------------------------------------------------------------------

TIndvCatetory::TIndvCatetory(TIndvSettings& aOwner, const QString& aCatID)
    : FOwner(aOwner)
    , FStore(aOwner.Store())
    , FCatID(aCatID)
{
}

// Returns null for a category this client does not know, for example one that a server state
// names; both callers skip such an entry and go on with the next.
std::unique_ptr<TIndvCatetory> TIndvCatetory::CreateFromCatID(TIndvSettings& aOwner, const QString& aCatID)
{
    if (aCatID == QLatin1String(TIndvCateRmTitles::kCatID))
        return std::make_unique<TIndvCateRmTitles>(aOwner, aCatID);
    AddLog(lolWarn, QStringLiteral("TIndvCatetory.CreateFromCatID / unknown Category-ID : ") + aCatID);
    return nullptr;
}

void TIndvCatetory::BeginTrans()
{
    // The old tag must be put aside before the new one replaces it: RollbackTrans takes it back
    // from FTransObj. The new tag goes out with UpdateRequest and is written to the store only on
    // commit.
    FTransObj.Start(FUpdTag);
    FUpdTag = NewUpdTag();
}

void TIndvCatetory::UpdateDB(TIndvSettingStore::TWriter& aQry)
{
    aQry.WriteCategory(FCatID, FUpdTag);
}

void TIndvCatetory::UpdateFromServer(const nlohmann::ordered_json& aJson)
{
    // Raises when "updtag" is missing; TakeOverCategories has checked it before calling.
    FUpdTag = Text(aJson, "updtag");
}

nlohmann::ordered_json TIndvCatetory::ToJSON() const
{
    return { { "catid", U8(FCatID) }, { "updtag", U8(FUpdTag) } };
}

nlohmann::ordered_json TIndvCatetory::UpdateRequest() const
{
    const TTalkClientSetting& setting = FOwner.ClientSettings();
    return TTalkJsonSpec::MakeUpdateIndvSetting(setting.getTalkId(), setting.getUserId(), FCatID, ToJSON());
}

// Posts one change and waits for the reply. It uses only its arguments, so it can run away from
// the thread that owns the titles. Update is filled only for an srOk reply that carries an
// "update" text; in the other cases it stays empty, and Answered lets ChangeAnswered tell a
// refusal from a missing answer.
TIndvCatetory::TUpdateAnswer TIndvCatetory::RequestSync(const TTalkClientSetting& aSetting,
    const QString& aUrl, const nlohmann::ordered_json& aRequest, const std::atomic<bool>* aAbort,
    const QString& aClassName)
{
    TCurlHttpClient http(false);
    http.setConnectTimeout(kRequestTimeOutMs);
    http.setReadTimeout(kRequestTimeOutMs);
    // The user waits for the outcome: a server that drips its answer is ended too.
    http.setTotalTimeout(TCurlHttpClient::ExchangeTimeLimit());
    // The flag belongs to the running request (FChangeRequest), so ending that request need not
    // wait for the time limits above.
    http.SetAbortFlag(aAbort);
    TUpdateAnswer outcome;
    const std::optional<TEncJsonReply> answer = PostEncJsonRequest(
        http, aSetting, aUrl, aRequest, aClassName + QStringLiteral(".RequestSync"), &outcome.Answered);
    if (!answer)
        return outcome;
    if (answer->Code != srOk) {
        AddLog(lolWarn, aClassName + QStringLiteral(".RequestSync / ret error code : %1").arg(answer->Code));
        return outcome;
    }
    const auto it = answer->Reply.find("update");
    if (it != answer->Reply.end() && it->is_string())
        outcome.Update = QString::fromStdString(it->get<std::string>());
    return outcome;
}

// ---- TIndvCateRmTitles --------------------------------------------------------------------

TIndvCateRmTitles::TIndvCateRmTitles(TIndvSettings& aOwner, const QString& aCatID)
    : TIndvCatetory(aOwner, aCatID)
{
}

// Puts a title in, replacing one of the same room. The log gets a copy of its own, because the map
// takes the object itself and may drop it before the log is replayed. A replaced title is not
// logged here, so UpdateRMTitle calls Remove first.
void TIndvCateRmTitles::Add(std::unique_ptr<TRoomTitleObj> aObj)
{
    if (FLogging)
        FTransObj.FStackObj.push_back({ tltAdded, std::make_unique<TRoomTitleObj>(*aObj) });
    const QString id = aObj->RMID();
    TLockGuard lock(TIndvSettings::ReadLock());
    FItems[id] = std::move(aObj);
}

// A room without a title is passed over and leaves no log entry, so a rollback cannot bring back
// something that was never there.
void TIndvCateRmTitles::Remove(const QString& aRMID)
{
    const auto it = FItems.find(aRMID);
    if (it == FItems.end())
        return;
    if (FLogging)
        FTransObj.FStackObj.push_back({ tltRemoved, std::make_unique<TRoomTitleObj>(*it->second) });
    TLockGuard lock(TIndvSettings::ReadLock());
    // aRMID may refer to the key of this very entry (ClearAllTitle passes it so) and must not be
    // read after the erase.
    FItems.erase(it);
}

void TIndvCateRmTitles::load()
{
    // Rows read from the store are not changes: logged, they would be replayed by the next commit
    // or undone by the next rollback. An exception is caught below, so logging is switched on
    // again in either case.
    FLogging = false;
    try {
        FStore.LoadRoomTitles([this](const TIndvSettingStore::TRoomTitleRow& aRow) {
            Add(std::make_unique<TRoomTitleObj>(aRow.RoomId, aRow.Title));
        });
    } catch (const std::exception& e) {
        AddLog(lolError,
            QStringLiteral("TIndvCateRmTitles.loadFromDB / Exception : ") + QString::fromUtf8(e.what()));
    }
    FLogging = true;
}

// Writes the whole category, not a log: the table is emptied first so that rooms missing from the
// new state leave no rows behind. Used after a takeover from the server.
void TIndvCateRmTitles::store()
{
    try {
        FStore.Write([&](TIndvSettingStore::TWriter& aQry) {
            aQry.DeleteAllRoomTitles();
            for (const auto& item : FItems)
                item.second->UpdateDB(aQry);
            UpdateDB(aQry);
        });
    } catch (const std::exception& e) {
        AddLog(
            lolError, QStringLiteral("TIndvCateRmTitles.store / Exception : ") + QString::fromUtf8(e.what()));
    }
}

// Replays the log of the running change into the store, in the order the steps were made, with the
// new tag and the owner's update stamp in the same Write. The owner must therefore have set its
// stamp before the call. On false the titles in memory keep the change, while the log is already
// used up.
bool TIndvCateRmTitles::CommitTrans(bool aClearTable)
{
    std::vector<TIndvTransLogObj> log = std::move(FTransObj.FStackObj);
    // A moved-from vector is valid but its content is unspecified, so it is emptied explicitly
    // before the next change logs into it.
    FTransObj.FStackObj.clear();
    FTransObj.Stop();
    try {
        FStore.Write([&](TIndvSettingStore::TWriter& aQry) {
            for (const TIndvTransLogObj& entry : log) {
                if (entry.LogType == tltAdded)
                    entry.TagObj->UpdateDB(aQry);
                else
                    entry.TagObj->DeleteDB(aQry);
            }
            // The log deletes only rooms that were in memory; this also removes rows that memory
            // did not hold, such as after a load that failed.
            if (aClearTable)
                aQry.DeleteAllRoomTitles();
            UpdateDB(aQry);
            aQry.WriteUpdate(FOwner.getUpdate());
        });
        return true;
    } catch (const std::exception& e) {
        AddLog(lolError,
            QStringLiteral("TIndvCateRmTitles.CommitTrans / Exception : ") + QString::fromUtf8(e.what()));
        return false;
    }
}

// Undoes the logged steps in memory, the store being untouched until a commit. Logging is off
// meanwhile, or the undo would log itself.
void TIndvCateRmTitles::RollbackTrans()
{
    FUpdTag = FTransObj.FUpdTag;
    FLogging = false;
    std::vector<TIndvTransLogObj> log = std::move(FTransObj.FStackObj);
    FTransObj.FStackObj.clear();
    // Backwards, because a replacement is logged as two steps. Changing "A" to "B" logs removed A,
    // added B; undone in reverse, B is removed and then A is put back. Forwards, A would come back
    // first and then be removed by its room id.
    for (auto it = log.rbegin(); it != log.rend(); ++it) {
        if (it->LogType == tltRemoved)
            Add(std::move(it->TagObj));
        else
            Remove(it->TagObj->RMID());
    }
    FLogging = true;
}

void TIndvCateRmTitles::UpdateDB(TIndvSettingStore::TWriter& aQry)
{
    TIndvCatetory::UpdateDB(aQry);
    aQry.MarkRoomTitleCategory(FCatID);
}

// Takes the server's tag and titles in place of the ones held. Without an "items" array the titles
// stay and only the tag changes. The store is not written here; TakeOverCategories calls store()
// afterwards.
void TIndvCateRmTitles::UpdateFromServer(const nlohmann::ordered_json& aJson)
{
    TIndvCatetory::UpdateFromServer(aJson);
    const auto items = aJson.find("items");
    if (items == aJson.end() || !items->is_array())
        return;
    FLogging = false;
    try {
        {
            TLockGuard lock(TIndvSettings::ReadLock());
            FItems.clear();
        }
        for (const auto& item : *items)
            Add(TRoomTitleObj::CreateFromJSON(item));
    } catch (const std::exception& e) {
        AddLog(lolError,
            QStringLiteral("TIndvCateRmTitles.UpdateFromServer / Exception : ")
                + QString::fromUtf8(e.what()));
    }
    FLogging = true;
}

// Sends every title, not just the changed one, so the request holds the category's complete new
// state.
nlohmann::ordered_json TIndvCateRmTitles::ToJSON() const
{
    nlohmann::ordered_json json = TIndvCatetory::ToJSON();
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (const auto& item : FItems)
        items.push_back(item.second->ToJSON());
    json["items"] = std::move(items);
    return json;
}

bool TIndvCateRmTitles::UpdateRMTitle(const QString& aRMID, const QString& aTitle)
{
    return UpdateRMTitle(std::make_unique<TRoomTitleObj>(aRMID, aTitle));
}

bool TIndvCateRmTitles::UpdateRMTitle(std::unique_ptr<TRoomTitleObj> aObj)
{
    // Removing first logs the old title, which a rollback needs to restore it.
    Remove(aObj->RMID());
    Add(std::move(aObj));
    return true;
}

// False means that there was nothing to delete; StartNextChange then sends no request and reports
// Unchanged.
bool TIndvCateRmTitles::DeleteRMTitle(const QString& aRMID)
{
    if (!HasRMTitle(aRMID))
        return false;
    Remove(aRMID);
    return true;
}

// Each removal is logged, so a refused clear can be rolled back like any change.
bool TIndvCateRmTitles::ClearAllTitle()
{
    if (FItems.empty())
        return false;
    while (!FItems.empty())
        Remove(FItems.begin()->first);
    return true;
}

QString TIndvCateRmTitles::GetRMTitle(const QString& aRMID) const
{
    const auto it = FItems.find(aRMID);
    return it == FItems.end() ? QString() : it->second->Title();
}

// ---- TIndvSettings ------------------------------------------------------------------------

std::unique_ptr<TIndvSettings> TIndvSettings::FInstance;

// Built on first use, so it exists before anything locks it, whatever the order in which static
// objects of other units are set up.
TSimpleLocker& TIndvSettings::ReadLock()
{
    static TSimpleLocker lock;
    return lock;
}

// Works once; a further call is ignored until Deinit. The order counts: the tables must exist
// before they are read, the old titles must be collected before the first reply can ask for them,
// and load() must have read FUpdate, which the request sends.
void TIndvSettings::Init(TDbMgr& aDBMgr, TTalkClientSetting& aTalkClientSetting, int aRestPort,
    std::unique_ptr<THttpAsyncAgent> aAgent)
{
    if (FInstance)
        return;
    std::unique_ptr<TIndvSettings> instance(
        new TIndvSettings(aDBMgr, aTalkClientSetting, aRestPort, std::move(aAgent)));
    {
        TLockGuard lock(ReadLock());
        FInstance = std::move(instance);
    }
    FInstance->CreateTables();
    FInstance->migrateRoomTilte();
    FInstance->load();
    FInstance->RequestASyncMsg(QLatin1String(kFirstSelectReqID));
}

void TIndvSettings::Deinit()
{
    std::unique_ptr<TIndvSettings> instance;
    {
        TLockGuard lock(ReadLock());
        // Taken out under the lock but destroyed outside it: the destructor waits for a worker,
        // and a reader would be blocked all that time. From here on getRoomTitle finds no instance
        // and returns an empty title.
        instance = std::move(FInstance);
    }
    instance.reset();
}

TIndvSettings::TIndvSettings(TDbMgr& aDBMgr, TTalkClientSetting& aTalkClientSetting, int aRestPort,
    std::unique_ptr<THttpAsyncAgent> aAgent)
    : FClientSettings(aTalkClientSetting)
    , FStore(aDBMgr)
    , FRestPort(aRestPort)
    , FHttpReqAgent(aAgent ? std::move(aAgent) : std::make_unique<THttpAsyncAgent>())
{
    // The handler uses this object, so the destructor removes it before it lets the agent go.
    FHttpReqAgent->setOnResponse(
        [this](const QString& aReqID, const QString& aUpdate, const nlohmann::ordered_json& aBody) {
            HttpReqAgentReceive(aReqID, aUpdate, aBody);
        });
}

TIndvSettings::~TIndvSettings()
{
    FHttpReqAgent->setOnResponse(nullptr);
    FHttpReqAgent.reset(); // joins its worker first: nothing of ours is used after this
}

QString TIndvSettings::Url() const
{
    return QStringLiteral("http://%1:%2%3")
        .arg(FClientSettings.getTalkHost())
        .arg(FRestPort)
        .arg(QLatin1String(kPath));
}

void TIndvSettings::CreateTables()
{
    FStore.CreateTables();
}

// The titles the room table held before they were kept here. They stay there
// until they are committed here (or the server turns out to have settings
// already), so a session that ends first loses none of them.
void TIndvSettings::migrateRoomTilte()
{
    try {
        FStore.LoadLegacyRoomTitles([this](const TIndvSettingStore::TRoomTitleRow& aRow) {
            FMigrateObjList.push_back(std::make_unique<TRoomTitleObj>(aRow.RoomId, aRow.Title));
        });
    } catch (const std::exception& e) {
        AddLog(lolError,
            QStringLiteral("TIndvSettings.migrateRoomTilte / Exception : ") + QString::fromUtf8(e.what()));
    }
    // Remembers that the old table still has rows, apart from the list, which the migration
    // empties long before its commit.
    FLegacyTitlesStored = !FMigrateObjList.empty();
}

void TIndvSettings::ClearLegacyTitles()
{
    FMigrateObjList.clear();
    if (!FLegacyTitlesStored)
        return;
    try {
        FStore.ClearLegacyRoomTitles();
        // Reached only when clearing worked; after an exception the flag stays set and a later
        // call tries again.
        FLegacyTitlesStored = false;
    } catch (const std::exception& e) {
        AddLog(lolError,
            QStringLiteral("TIndvSettings.migrateRoomTilte / Exception : ") + QString::fromUtf8(e.what()));
    }
}

void TIndvSettings::load()
{
    try {
        FUpdate = FStore.LoadUpdate();
    } catch (const std::exception& e) {
        AddLog(lolError, QStringLiteral("TIndvSettings.load / exception : ") + QString::fromUtf8(e.what()));
    }
    // The categories must exist before their content can be read, since each one loads its own
    // rows.
    loadFromDB();
    for (auto& category : FCategories)
        category.second->load();
}

void TIndvSettings::loadFromDB()
{
    try {
        FStore.LoadCategories([this](const TIndvSettingStore::TCategoryRow& aRow) {
            std::unique_ptr<TIndvCatetory> category = TIndvCatetory::CreateFromCatID(*this, aRow.CatId);
            if (!category)
                return;
            category->setUpdTag(aRow.UpdTag);
            TLockGuard lock(ReadLock());
            // The key is read while category still owns the object: std::move only casts, and
            // ownership passes in the assignment itself.
            FCategories[category->CatID()] = std::move(category);
        });
    } catch (const std::exception& e) {
        AddLog(lolError,
            QStringLiteral("TIndvSettings.loadFromDB / exception : ") + QString::fromUtf8(e.what()));
    }
}

// Asks for the settings newer than FUpdate. The request id comes back with the reply and tells
// HttpReqAgentReceive whether it is the first one of the session, which decides about the old
// titles.
void TIndvSettings::RequestASyncMsg(const QString& aReqID)
{
    auto obj = std::make_unique<THttpAysncWorkObj>(FClientSettings);
    obj->ReqID = aReqID;
    obj->ReqURL = Url();
    obj->ReqJson = TTalkJsonSpec::MakeSelectIndvSetting(
        FClientSettings.getTalkId(), FClientSettings.getUserId(), FUpdate);
    AddLog(lolDebug,
        QStringLiteral("TIndvSettings.RequestASyncMsg / reqID : %1, reqJson : %2, reqUpdate : %3")
            .arg(aReqID, JsonToRawByteString(obj->ReqJson), FUpdate));
    FHttpReqAgent->PushObj(std::move(obj));
}

TIndvCateRmTitles* TIndvSettings::FindRoomTitles() const
{
    const auto it = FCategories.find(QLatin1String(TIndvCateRmTitles::kCatID));
    // The cast holds because only TIndvCateRmTitles objects are stored under this id, by
    // CreateFromCatID and by RoomTitles.
    return it == FCategories.end() ? nullptr : static_cast<TIndvCateRmTitles*>(it->second.get());
}

TIndvCateRmTitles& TIndvSettings::RoomTitles()
{
    if (TIndvCateRmTitles* found = FindRoomTitles())
        return *found;
    auto created = std::make_unique<TIndvCateRmTitles>(*this, QLatin1String(TIndvCateRmTitles::kCatID));
    TIndvCateRmTitles& titles = *created;
    TLockGuard lock(ReadLock());
    FCategories[titles.CatID()] = std::move(created);
    return titles;
}

// Changes go out one at a time: a category has one log and one saved tag, so two open changes
// could not be committed or rolled back separately.
void TIndvSettings::ChangeRoomTitles(TTitleChange aChange)
{
    FWaitingChanges.push_back(std::move(aChange));
    if (!FChangeOnItsWay)
        StartNextChange();
}

void TIndvSettings::StartNextChange()
{
    // Both conditions are checked each round, because a Done callback may itself queue a change
    // and so start one before control returns here.
    while (!FChangeOnItsWay && !FWaitingChanges.empty()) {
        TTitleChange change = std::move(FWaitingChanges.front());
        FWaitingChanges.pop_front();
        TIndvCateRmTitles& titles = RoomTitles();
        titles.BeginTrans();
        bool changed = false;
        // A change that raises halfway counts as unchanged, and the rollback below takes back the
        // steps it had logged.
        try {
            changed = change.Change(titles);
        } catch (const std::exception& e) {
            AddLog(lolError,
                QStringLiteral("TIndvSettings.ChangeRoomTitles / Exception : ")
                    + QString::fromUtf8(e.what()));
        }
        if (!changed) {
            titles.RollbackTrans();
            if (change.Done)
                change.Done(EChangeOutcome::Unchanged);
            // Done may have called Deinit, which destroys this object; only the pointer value is
            // compared, and no member may be touched after a mismatch.
            if (FInstance.get() != this)
                return; // the listener ended the settings
            continue;
        }
        FChangeOnItsWay = true;
        // Shared by both lambdas below: the first fills it, the second reads it, and it lives as
        // long as either of them.
        auto answer = std::make_shared<TIndvCatetory::TUpdateAnswer>();
        // Address and request are built here and captured by value, so the sending lambda never
        // reads the titles, which this thread goes on using.
        FChangeRequest.Start(
            [answer, setting = &FClientSettings, url = Url(), request = titles.UpdateRequest(),
                abort = &FChangeRequest.AbortFlag(), name = titles.ClassName()] {
                *answer = TIndvCatetory::RequestSync(*setting, url, request, abort, name);
            },
            [this, answer, change = std::move(change)]() mutable {
                ChangeAnswered(std::move(change), *answer);
            });
        return;
    }
}

// Settles the change on its way. An update stamp means Accepted, an answer without one Refused,
// neither NoAnswer. Refused and unanswered changes are rolled back unless KeepRefused is set, as
// it is for the migration, which is then kept locally.
void TIndvSettings::ChangeAnswered(TTitleChange aChange, const TIndvCatetory::TUpdateAnswer& aAnswer)
{
    TIndvCateRmTitles& titles = RoomTitles();
    const std::optional<QString>& update = aAnswer.Update;
    const EChangeOutcome outcome = update ? EChangeOutcome::Accepted
        : aAnswer.Answered                ? EChangeOutcome::Refused
                                          : EChangeOutcome::NoAnswer;
    if (update || aChange.KeepRefused) {
        FUpdate
            = update ? *update : QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd'T'HHmmss"));
        if (titles.CommitTrans(aChange.ClearTable) && aChange.KeepRefused)
            ClearLegacyTitles();
    } else {
        titles.RollbackTrans();
    }
    // The server may have taken a change whose answer never came: what it
    // holds is read again, and taken over when it is newer than what is kept.
    if (outcome == EChangeOutcome::NoAnswer)
        RequestASyncMsg(QLatin1String(kSelectReqID));
    // Must come before the held states are passed on, or HttpReqAgentReceive would only hold them
    // again.
    FChangeOnItsWay = false;
    // Server states that came meanwhile apply over the settled one.
    std::vector<THeldResponse> held;
    // Moved to a local list because handling one can start the migration; the states after it are
    // then held anew, which would change FHeldResponses during the loop.
    held.swap(FHeldResponses);
    for (const THeldResponse& response : held)
        HttpReqAgentReceive(response.ReqID, response.Update, response.Body);
    // Called last, with the state settled, as the callback may start another change or end the
    // settings. aChange is held by value, so it outlives this object.
    if (aChange.Done)
        aChange.Done(outcome);
    if (FInstance.get() == this) // the listener may have ended the settings
        StartNextChange();
}

// The lock spans the whole lookup, from the instance pointer to the copy of the title, so neither
// Deinit nor a change can remove the entry in between. Empty when the room has no title of its
// own.
QString TIndvSettings::getRoomTitle(const QString& aRMID)
{
    TLockGuard lock(ReadLock());
    const TIndvCateRmTitles* titles = FInstance ? FInstance->FindRoomTitles() : nullptr;
    return titles ? titles->GetRMTitle(aRMID) : QString();
}

void TIndvSettings::UpdateRoomTitle(const QString& aRMID, const QString& aRmTitle, TChangeDone aDone)
{
    if (!FInstance) {
        if (aDone)
            aDone(EChangeOutcome::Unchanged);
        return;
    }
    // A title of blanks only deletes the room's own title; another is kept as typed, so " A "
    // keeps its spaces.
    const bool remove = aRmTitle.trimmed().isEmpty();
    FInstance->ChangeRoomTitles({ [aRMID, aRmTitle, remove](TIndvCateRmTitles& aTitles) {
                                     return remove ? aTitles.DeleteRMTitle(aRMID)
                                                   : aTitles.UpdateRMTitle(aRMID, aRmTitle);
                                 },
        false, false, std::move(aDone) });
}

void TIndvSettings::ClearAllRoomTitle(TChangeDone aDone)
{
    if (!FInstance) {
        if (aDone)
            aDone(EChangeOutcome::Unchanged);
        return;
    }
    FInstance->ChangeRoomTitles({ [](TIndvCateRmTitles& aTitles) { return aTitles.ClearAllTitle(); }, true,
        false, std::move(aDone) });
}

void TIndvSettings::RequestASyncForRefresh(const QString& aUpdateOfServer)
{
    // Compared as text; an equal or older stamp causes no request.
    if (FInstance && FInstance->FUpdate < aUpdateOfServer)
        FInstance->RequestASyncMsg(QLatin1String(kSelectReqID));
}

// Returns 0 when nothing was subscribed: before Init, after Deinit, or for a category other than
// the room titles.
int TIndvSettings::Subscribe(const QString& aCategory, TListener AListenerMethod)
{
    if (!FInstance || aCategory != QLatin1String(TIndvCateRmTitles::kCatID))
        return 0;
    return FInstance->FCategoryMsgPubMgr.Subscribe(std::move(AListenerMethod));
}

void TIndvSettings::Unsubscribe(const QString& aCategory, int aSubID)
{
    if (FInstance && aCategory == QLatin1String(TIndvCateRmTitles::kCatID))
        FInstance->FCategoryMsgPubMgr.Unsubscribe(aSubID);
}

QString TIndvSettings::CurrentUpdate()
{
    return FInstance ? FInstance->FUpdate : QString();
}

QString TIndvSettings::ChangeNotice(EChangeOutcome aOutcome)
{
    // Empty means that there is nothing to tell the user. The return after the switch serves only
    // values outside the enumeration.
    switch (aOutcome) {
    case EChangeOutcome::Accepted:
    case EChangeOutcome::Unchanged:
        return {};
    case EChangeOutcome::Refused:
        return QStringLiteral("대화방 이름을 변경하지 못했습니다.");
    case EChangeOutcome::NoAnswer:
        return QStringLiteral(
            "서버의 응답이 없어 대화방 이름이 변경되었는지 확인하지 못했습니다. 서버에 저장된 "
            "대화방 이름을 다시 받아 표시합니다.");
    }
    return {};
}

void TIndvSettings::HttpReqAgentReceive(
    const QString& aReqID, const QString& aRetUpdate, const nlohmann::ordered_json& aRetBodyJson)
{
    // While a change is out, memory holds titles that may still be rolled back. A state applied
    // now would be mixed with that undo, so it waits for ChangeAnswered.
    if (FChangeOnItsWay) {
        FHeldResponses.push_back({ aReqID, aRetUpdate, aRetBodyJson });
        return;
    }
    // In the first reply an empty stamp is taken to mean that the server has no settings yet, so
    // the old titles are sent there; otherwise they are dropped.
    if (aReqID == QLatin1String(kFirstSelectReqID)) {
        if (aRetUpdate.isEmpty()) {
            MigrateLegacyTitles();
            return;
        }
        ClearLegacyTitles(); // the server's settings win over titles kept before them
    }
    if (aRetUpdate.isEmpty()) {
        AddLog(lolDebug,
            QStringLiteral("TIndvSettings.HttpReqAgentReceive / ReqID : ") + aReqID
                + QStringLiteral(" / No SyncData from server"));
        return;
    }
    // Also true for equal stamps, so a state already held is not applied twice.
    if (!(FUpdate < aRetUpdate)) {
        AddLog(lolDebug,
            QStringLiteral("TIndvSettings.HttpReqAgentReceive / ReqID : %1, client-update : %2, "
                           "server-update : %3 / Do not update")
                .arg(aReqID, FUpdate, aRetUpdate));
        return;
    }
    if (aRetBodyJson.is_null()) {
        AddLog(lolInfo,
            QStringLiteral("TIndvSettings.HttpReqAgentReceive / ReqID : %1, client-update : %2, "
                           "server-update : %3 / RetBodyJson is nil!")
                .arg(aReqID, FUpdate, aRetUpdate));
        return;
    }
    const auto categories = aRetBodyJson.is_object() ? aRetBodyJson.find("categories") : aRetBodyJson.end();
    if (categories != aRetBodyJson.end() && categories->is_array()) {
        TakeOverCategories(*categories);
        return;
    }
    AddLog(lolWarn,
        QStringLiteral("TIndvSettings.HttpReqAgentReceive / ReqID : %1, Invalid RetBodyJson Spec : %2")
            .arg(aReqID, JsonToRawByteString(aRetBodyJson)));
}

void TIndvSettings::TakeOverCategories(const nlohmann::ordered_json& aCategories)
{
    std::vector<TIndvCatetory*> changed;
    for (const auto& element : aCategories) {
        // Skips a malformed element without losing the others, and makes sure that
        // UpdateFromServer finds its tag.
        if (!element.is_object() || !element.contains("catid") || !element.contains("updtag")
            || !element["catid"].is_string() || !element["updtag"].is_string())
            continue;
        const QString catId = QString::fromStdString(element["catid"].get<std::string>());
        const QString updTag = QString::fromStdString(element["updtag"].get<std::string>());
        TIndvCatetory* category = nullptr;
        if (const auto it = FCategories.find(catId); it != FCategories.end()) {
            // An equal tag means the same content, so the category is neither written again nor
            // announced to listeners.
            if (it->second->UpdTag() == updTag)
                continue;
            category = it->second.get();
        } else {
            std::unique_ptr<TIndvCatetory> created = TIndvCatetory::CreateFromCatID(*this, catId);
            if (!created)
                continue;
            category = created.get();
            TLockGuard lock(ReadLock());
            FCategories[catId] = std::move(created);
        }
        category->UpdateFromServer(element);
        changed.push_back(category);
    }
    // Runs after all categories are taken over, so a listener never sees a half-applied state;
    // each is stored before its message goes out.
    for (TIndvCatetory* category : changed) {
        // Kept here too: a later local change sends the whole category, and a
        // restart must not bring back the state before the takeover.
        category->store();
        if (category->CatID() == QLatin1String(TIndvCateRmTitles::kCatID))
            FCategoryMsgPubMgr.SendMessage(this, TIndvCateRoomTitleMsg());
    }
}

void TIndvSettings::MigrateLegacyTitles()
{
    if (FMigrateObjList.empty())
        return;
    AddLog(lolSysInfo, QStringLiteral("TIndvSettings.HttpReqAgentReceive / RoomTitle migration"));
    // May run later, when other changes are waiting. Old titles leave the list here, but their
    // table is cleared only after the commit.
    ChangeRoomTitles({ [this](TIndvCateRmTitles& aTitles) {
                          while (!FMigrateObjList.empty()) {
                              std::unique_ptr<TRoomTitleObj> legacy = std::move(FMigrateObjList.front());
                              FMigrateObjList.pop_front();
                              // A title already set here wins. With old titles A "x" and B "y" and
                              // an own title B "z", the result is A "x" and B "z".
                              if (!aTitles.HasRMTitle(legacy->RMID()))
                                  aTitles.UpdateRMTitle(std::move(legacy));
                          }
                          return true; // sent even when every room had its own title already
                      },
        false, true, nullptr });
}
