/*
 * Keeps the organisation chart current and turns it into what the client uses: plug-in items,
 * groupware URLs, timers and contact positions. A chart comes from the local store or from a
 * download started by a notice; both pass through one queue to a reader thread, and
 * setOrgChartJson puts the result in use on the main thread. That step rebuilds the plug-ins
 * before the pollers, which look menu indexes up in them. Opened pages go straight to the browser,
 * through a temporary form file, or through a worker that asks the messaging server for the
 * address. Count replies update the plug-in items and raise or close notices.
 */
#include "core/orgchart/OrgChartMgr.h"

#include "comm/agent/AgentRestClient.h"
#include "comm/files/ClientHttploadAgent.h"
#include "comm/files/FileAuthRequester.h"
#include "core/buddy/BuddyMgr.h"
#include "core/orgchart/OrgChartHost.h"
#include "core/store/DbMgr.h"
#include "foundation/base/AppOption.h"
#include "foundation/base/Logger.h"
#include "foundation/client/ClientLib.h"
#include "foundation/crypto/PelkoCryptoFmx.h"
#include "foundation/jsonspec/TalkJsonSpec.h"
#include "foundation/settings/TalkClientSetting.h"
#include "foundation/thread/MainThreadCall.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

using TJson = nlohmann::ordered_json;

const QString kSystemTalkId = QStringLiteral("0000");
const QString kOrgChartFileName = QStringLiteral("org.json");
// This text and the next stand in when a plug-in brings no "notimsg" of its own.
const QString kMailNotiMsg = QStringLiteral("새메일이 도착했습니다");
const QString kDocNotiMsg = QStringLiteral("새문서가 도착했습니다");
// The positions put on contacts in one turn of the event loop: a few
// milliseconds' work.
constexpr size_t kPositionsPerTurn = 4000;

// A member whose value is null counts as present; TextOf then gives the text "null". Anything but
// an object has no members, so callers need not test the kind first.
bool Has(const TJson& aJson, const char* aKey)
{
    return aJson.is_object() && aJson.contains(aKey);
}

// A member as text: strings as they are, other values as their JSON text.
QString TextOf(const TJson& aJson, const char* aKey)
{
    if (!Has(aJson, aKey))
        return {};
    const TJson& value = aJson[aKey];
    return value.is_string() ? QString::fromStdString(value.get<std::string>())
                             : QString::fromStdString(value.dump());
}

// A member as a whole number (or numeric text); aDefault otherwise.
int IntOf(const TJson& aJson, const char* aKey, int aDefault)
{
    if (!Has(aJson, aKey))
        return aDefault;
    const TJson& value = aJson[aKey];
    // Fractions are cut off: 3.9 gives 3. The text "12" gives 12, while true or "abc" falls
    // through to aDefault.
    if (value.is_number())
        return int(value.get<double>());
    bool ok = false;
    const int number = TextOf(aJson, aKey).trimmed().toInt(&ok);
    return ok ? number : aDefault;
}

// The page parameters of a plug-in: "|"-separated items joined by "&", the
// credential items filled with the MD5 values.
QString MakePluginParams(const QString& aParamStr, const QString& aIdMD5, const QString& aPwMD5)
{
    if (aParamStr.trimmed().isEmpty())
        return aParamStr;
    // "user_id=%s|user_pw=%s|isrdp=%d" becomes "user_id=", the id's MD5, "&user_pw=", the
    // password's MD5 and "&isrdp=0". An item has to match as a whole; others keep their text,
    // tokens included.
    QStringList items = aParamStr.split(u'|');
    for (QString& item : items) {
        // Cutting two characters removes the "%s" and leaves the name with its "=".
        if (item == QLatin1String("user_id=%s") || item == QLatin1String("wms_email=%s"))
            item = item.left(item.size() - 2) + aIdMD5;
        else if (item == QLatin1String("user_pw=%s") || item == QLatin1String("wms_passwd=%s"))
            item = item.left(item.size() - 2) + aPwMD5;
        else if (item == QLatin1String("isrdp=%d"))
            item = QStringLiteral("isrdp=0");
    }
    return items.join(u'&');
}

bool IsWebScheme(const QUrl& aUrl)
{
    // A relative address has an empty scheme and is therefore refused.
    const QString scheme = aUrl.scheme().toLower();
    return aUrl.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

} // namespace

TOrgChartMgr::TOrgChartMgr(IOrgChartHost& aOwner, TClocks aClocks)
    : FOwner(aOwner)
    , FClientSetting(aOwner.ClientSetting())
    , FClocks(std::move(aClocks))
    , FTalkHost(aOwner.TalkHost())
    , FRestPort(aOwner.RestPort())
    , FDownloadRetry([this] {
        // A chart that arrived by another way while the retry was waiting makes the repeated
        // request needless.
        if (FOrgVer < FTempOrgVer)
            requestOrgChartToFileUrl(FTempOrgID, FTempOrgFileUrl);
    })
{
    FTalkID = FClientSetting.getTalkId();
    // The setters also compute the MD5 values, which the plug-in parameters and the timers need,
    // so they run before any chart is parsed.
    setUserId(FClientSetting.getUserId());
    setUserPw(FClientSetting.getUserPw());
    // Construction goes on without the folder; OpenFormPage tests it again before writing.
    if (!FPrivateDir.isValid())
        AddLog(lolError, QStringLiteral("TOrgChartMgr / no private folder : ") + FPrivateDir.errorString());
    FOrgChartDownloadAgent = std::make_unique<TClientHttpDownloadAgent>();
    // The handler is set before the agent becomes active, so no progress message can miss it.
    FOrgChartDownloadAgent->setOnProgress(
        [this](TClientHttploadAgent&, std::unique_ptr<THttpFileStatusMsgObj> aMsg) {
            OnOrgChartDownloadAgentProgress(std::move(aMsg));
        });
    FOrgChartDownloadAgent->SetActive(true);
    // The page worker posts this call to have its answers taken on the main thread.
    FReqDirDone = std::make_unique<TMainThreadCall>([this] { ReqDirAnswered(); });
    FHtmlFileDeleteTimer.setInterval(kHtmlFileDeleteMs);
    FPositionMatchTimer.setSingleShot(true);
    // An interval of 0 lets the event loop handle what is pending before the next share of
    // positions.
    FPositionMatchTimer.setInterval(0);
    QObject::connect(&FPositionMatchTimer, &QTimer::timeout, [this] { matchBuddyPosShares(false); });
    QObject::connect(&FHtmlFileDeleteTimer, &QTimer::timeout, [this] { onDeleteHtmlFileTimer(); });
}

// The order matters here: threads are told to stop, then joined, and after that the objects they
// use are freed. The timers refer back to this manager, so they must be gone before its members
// are.
TOrgChartMgr::~TOrgChartMgr()
{
    // Every request is cut short before the first thread is joined.
    FReqDirWorker.StopWork();
    if (FOfficeAutoLeave)
        FOfficeAutoLeave->Abort();
    FGWCountChkTimers.AbortAll();
    FAlarmCheckInfos.AbortAll();
    // The worker posts to FReqDirDone, so it has to end before that object is freed.
    FReqDirWorker.WaitFor();
    FReqDirDone.reset();
    FOfficeAutoLeave.reset();
    FGWCountChkTimers.Clear();
    FAlarmCheckInfos.Clear();
    FGWPluginList.Clear();
    FOrgChartDownloadAgent.reset();
    FHtmlFileDeleteTimer.stop();
    FPositionMatchTimer.stop();
    // Matches still waiting mean the contact manager holds a callback to this object. It outlives
    // us, so the callback must be taken back.
    if (!FPositionMatches.empty())
        FOwner.BuddyMgr().setOnBeforeContactChange({});
    // Form pages can contain credential values, so their deletion is tried here whatever their
    // age.
    for (auto it = FHtmlFileList.rbegin(); it != FHtmlFileList.rend(); ++it)
        deleteHtmlFile(it->FFileName);
    FHtmlFileList.clear();
}

void TOrgChartMgr::setUserId(const QString& aValue)
{
    // An unchanged value keeps its MD5 and is not hashed again.
    if (aValue == FUserId)
        return;
    FUserId = aValue;
    FUserIdMD5 = TPelkoCryptoFmx::MD5_toString(aValue);
}

void TOrgChartMgr::setUserPw(const QString& aValue)
{
    if (aValue == FUserPw)
        return;
    FUserPw = aValue;
    FUserPwMD5 = TPelkoCryptoFmx::MD5_toString(aValue);
}

QDateTime TOrgChartMgr::Now() const
{
    // A clock passed at construction replaces the system's. The timer threads call this too, so
    // such a function must work from any thread.
    return FClocks.Now ? FClocks.Now() : QDateTime::currentDateTime();
}

int TOrgChartMgr::IdleSeconds() const
{
    return FClocks.IdleSeconds ? FClocks.IdleSeconds() : GetIdleSeconds();
}

const QImage& TOrgChartMgr::NoticePicture() const
{
    return TBuddyMgr::GWBotProf36();
}

QString TOrgChartMgr::StationId() const
{
    return FClientSetting.getLastSTID();
}

void TOrgChartMgr::ShowMessage(const QString& aText) const
{
    if (FOnShowMessage)
        FOnShowMessage(aText);
}

// ---- the chart ---------------------------------------------------------------------

void TOrgChartMgr::init()
{
    // Both flags stay false until a chart has been read and parsed, which happens later than this
    // call.
    FIsExistOrgChart = false;
    FIsExistGWPlugin = false;
    loadOrgChartFromDB();
}

void TOrgChartMgr::loadOrgChartFromDB()
{
    FOrgID.clear();
    FOrgFileUrl.clear();
    // -1 is below any version a notice normally gives, even the 0 used for a notice without
    // "ocver", so with no stored chart the first notice starts a download.
    FOrgVer = -1;
    FOrgGWVendor = gwAlder;
    bool stored = false;
    try {
        // The version is what an announcement is compared with, at once; the
        // chart itself, large for a large organisation, is read on the reader.
        stored = FOwner.DBMgr().loadOrgChartVersion(FOrgID, FOrgFileUrl, FOrgVer);
    } catch (const std::exception& e) {
        AddLog(lolError, QStringLiteral("TOrgChartMgr.loadOrgChartFromDB / Exception : ") + e.what());
    }
    // The age is measured from the last login, in either direction, so a clock set back does not
    // count as fresh by itself. The division drops the remainder: a limit of 24 would still accept
    // 24 hours and 59 minutes.
    const QDateTime lastLogin = FClientSetting.getLastLoginDate();
    const bool fresh
        = stored && lastLogin.isValid() && std::abs(lastLogin.secsTo(Now())) / 3600 <= kChartMaxAgeHours;
    // A chart that is too old is still read and used, so there is something to show until a newer
    // one arrives.
    if (stored) {
        auto read = std::make_shared<TChartRead>();
        read->FromStore = true;
        // An unreadable chart is asked for once it is known to be one.
        read->AskWhenUnreadable = fresh;
        FChartReads.push_back(std::move(read));
        readNextChart();
    }
    // Without a fresh chart the request goes out now. That is why AskWhenUnreadable is set for a
    // fresh one alone; otherwise an unreadable chart would be asked for twice.
    if (!fresh)
        requestOrgChartToAdmin();
}

void TOrgChartMgr::requestOrgChartToAdmin()
{
    // The answer does not come back here; a chart notice reaches recvNewOrgChart.
    FOwner.PublishMsg(TTalkJsonSpec::MakeOrgChartReqeust(FTalkID, FUserId, StationId()));
}

bool TOrgChartMgr::recvNewOrgChart(const nlohmann::ordered_json& aOrgChartNoti)
{
    AddLog(lolInfo, QStringLiteral("New OrgChart"));
    // A notice of a chart no newer than the one in use leaves the one on its
    // way, or waiting to be asked for again, as it is.
    const int version = AnnouncedVersion(aOrgChartNoti);
    // The comparison is with the chart in use, not with the one being fetched, so a repeated
    // notice for a version still on its way starts its download again.
    if (FOrgVer < version) {
        FTempOrgVer = version;
        FTempOrgID = TextOf(aOrgChartNoti, "id");
        FTempOrgFileUrl = TextOf(aOrgChartNoti, "fileurl");
        // A new notice is asked for anew.
        FDownloadFailures = 0;
        // A retry left from an older notice is cancelled before the new request, and the full
        // number of retries is available again.
        FDownloadRetry.Reset();
        requestOrgChartToFileUrl(FTempOrgID, FTempOrgFileUrl);
        return true;
    }
    // Returning false tells the caller that no download was started.
    AddLog(lolInfo, QStringLiteral("New OrgChart CurVer:%1, NewVer:%2").arg(FOrgVer).arg(version));
    return false;
}

int TOrgChartMgr::AnnouncedVersion(const nlohmann::ordered_json& aOrgChartNoti)
{
    return IntOf(aOrgChartNoti, "ocver", 0);
}

void TOrgChartMgr::requestOrgChartToFileUrl(const QString& aOrgID, const QString& aFileUrl)
{
    // Kept for the retry and for the progress handler, which copies both into the finished
    // download. On a retry they are assigned to themselves.
    FTempOrgID = aOrgID;
    FTempOrgFileUrl = aFileUrl;
    const QString authUrl = QStringLiteral("http://%1:%2%3")
                                .arg(FTalkHost)
                                .arg(FRestPort)
                                .arg(QLatin1String(TFileAuthRequester::kDownloadAuthPath));
    try {
        FOrgChartDownloadAgent->DownloadFile(aOrgID, kSystemTalkId, FTalkID, kSystemTalkId, kOrgChartFileName,
            aFileUrl, FPrivateDir.path(), StationId(), FClientSetting.Authenticator(),
            FClientSetting.getSessKey(), authUrl, QString(), pfwNone);
    } catch (const std::exception& e) {
        AddLog(lolError, QStringLiteral("TOrgChartMgr.requestOrgChartToFileUrl / Exception : ") + e.what());
        // An exception while starting the download is treated like a failed transfer and uses up
        // one retry.
        OrgChartDownloadFailed(true);
    }
}

void TOrgChartMgr::OrgChartDownloadFailed(bool aAskAgain)
{
    // One asked for again is on its way.
    if (FDownloadRetry.Waiting())
        return;
    // The counter goes up before each wait, so at most kDownloadRetries repeats follow one notice.
    // A new notice or a readable chart sets it back to 0.
    if (aAskAgain && FDownloadFailures < kDownloadRetries) {
        ++FDownloadFailures;
        FDownloadRetry.Failed();
        return;
    }
    AddLog(lolWarn,
        QStringLiteral("TOrgChartMgr / the org chart %1 waits for its next notice or the next start")
            .arg(FTempOrgVer));
}

void TOrgChartMgr::OnOrgChartDownloadAgentProgress(std::unique_ptr<THttpFileStatusMsgObj> aMsgObj)
{
    // Progress messages before the end carry nothing that is needed here.
    if (!aMsgObj || aMsgObj->WorkStatus != hwtEnd)
        return;
    // Warnings, which a default log keeps: the chart stays old until it is
    // asked for again.
    if (!aMsgObj->Success) {
        AddLog(lolWarn, QStringLiteral("org chart down fail"));
        OrgChartDownloadFailed(true);
        return;
    }
    // Success alone is not enough: the message must be a download status and its file must be
    // there, since the reader opens that path later.
    const auto* status = dynamic_cast<const THttpDownloadStatusMsg*>(aMsgObj.get());
    if (!status || !QFile::exists(status->SaveFileName)) {
        AddLog(lolWarn, QStringLiteral("org chart file not exist"));
        OrgChartDownloadFailed(true);
        return;
    }
    auto download = std::make_shared<TChartRead>();
    download->FileName = status->SaveFileName;
    // The id and URL are copied now, because a later notice may overwrite the FTemp fields while
    // this file waits in the queue.
    download->OrgID = FTempOrgID;
    download->FileUrl = FTempOrgFileUrl;
    FChartReads.push_back(std::move(download));
    readNextChart();
}

// Runs one read at a time in arrival order, so an older chart cannot overtake a newer one. It is
// called when a read is queued and again when one finishes.
void TOrgChartMgr::readNextChart()
{
    if (FChartReader.Busy() || FChartReads.empty())
        return;
    // Both lambdas share this object: the reader fills it, and the main thread touches it again
    // when the reader is done.
    std::shared_ptr<TChartRead> read = std::move(FChartReads.front());
    FChartReads.pop_front();
    // Fetched on the main thread, as the host requires; the reader then uses the reference, and
    // the store outlives this manager.
    TDbMgr& store = FOwner.DBMgr();
    FChartReader.Start(
        // On the reader: a large organisation's chart takes long to parse and store.
        [read, &store] {
            if (read->FromStore) {
                try {
                    QString id;
                    QString fileUrl;
                    int version = 0;
                    // No stored chart gives a JSON null, and so does an exception here, which
                    // leaves Chart as it was created. takeStoredChart handles both. The id, URL
                    // and version are dropped, having been read in loadOrgChartFromDB.
                    read->Chart = store.loadOrgChart(id, fileUrl, version).value_or(TJson());
                } catch (const std::exception& e) {
                    AddLog(lolError,
                        QStringLiteral("TOrgChartMgr.loadOrgChartFromDB / Exception : ") + e.what());
                }
                // Positions and index are built here too, so the main thread does not walk the
                // whole chart.
                read->Positions = ReadPositions(read->Chart);
                read->UserNodes = IndexUserNodes(read->Positions);
                return;
            }
            QFile file(read->FileName);
            // A file that cannot be opened leaves Chart null, which takeDownloadedChart reports.
            if (file.open(QIODevice::ReadOnly))
                read->Chart = ParseOutsideJson(file.readAll(), "org chart file");
            file.close();
            // Content that is not an object never replaces the stored chart.
            if (read->Chart.is_object())
                read->Stored = store.updateOrgChart(
                    read->OrgID, read->FileUrl, IntOf(read->Chart, "ocver", 0), read->Chart);
            // The file is closed first, since an open file cannot be removed on some systems. It
            // goes whether or not the chart was stored.
            file.remove();
            read->Positions = ReadPositions(read->Chart);
            read->UserNodes = IndexUserNodes(read->Positions);
        },
        [this, read]() mutable {
            // Back on the main thread, so members and handlers can be used without locks.
            if (read->FromStore)
                takeStoredChart(*read);
            else
                takeDownloadedChart(*read);
            // The positions of every user are many small strings.
            FReleases.Release(std::move(read));
            // Starts the next read waiting in the queue, such as a download that finished during
            // this one.
            readNextChart();
        });
}

void TOrgChartMgr::takeStoredChart(TChartRead& aRead)
{
    if (!aRead.Chart.is_object()) {
        AddLog(lolInfo, QStringLiteral("stored org chart json is nil"));
        // A stale chart was already asked for at load time, so this covers the fresh but
        // unreadable one.
        if (aRead.AskWhenUnreadable)
            requestOrgChartToAdmin();
        return;
    }
    // FOrgID, FOrgFileUrl and FOrgVer were already set from the stored version and are not touched
    // here.
    setOrgChartJson(aRead);
}

void TOrgChartMgr::takeDownloadedChart(TChartRead& aDownload)
{
    if (!aDownload.Chart.is_object()) {
        // The same file would be no chart again.
        AddLog(lolWarn, QStringLiteral("org chart json is nil"));
        // FOrgVer is unchanged at this point, so another notice of the same version is accepted
        // and downloaded again.
        OrgChartDownloadFailed(false);
        return;
    }
    AddLog(lolInfo, QStringLiteral("Org Chart Download Seccess"));
    FDownloadFailures = 0;
    FDownloadRetry.Reset();
    FOrgID = aDownload.OrgID;
    FOrgFileUrl = aDownload.FileUrl;
    // The version is taken from the chart itself, not from the notice that announced it.
    FOrgVer = IntOf(aDownload.Chart, "ocver", 0);
    FOrgGWVendor = EGWVendor(IntOf(aDownload.Chart, "ocvendor", gwAlder));
    // A chart that could not be stored is still used for this session; the store keeps what it
    // had.
    if (aDownload.Stored)
        AddLog(lolInfo, QStringLiteral("Org Chart DB Inserted"));
    else
        AddLog(lolWarn, QStringLiteral("TOrgChartMgr / the downloaded org chart was not stored"));
    // The parsing below calls outside handlers, so the number to report is copied before they run.
    const int version = FOrgVer;
    setOrgChartJson(aDownload);
    // Listeners hear of a chart only when the store has it.
    if (aDownload.Stored && FOnOrgChartStored)
        FOnOrgChartStored(version);
}

// Puts a parsed chart in use. The calls depend on their order: the first sets the custom flag that
// position matching copies, and the plug-in list must be filled before the count pollers look up
// their captions.
void TOrgChartMgr::setOrgChartJson(TChartRead& aRead)
{
    if (aRead.Chart.is_null())
        return;
    // The new chart is in place before the old one is let go. Code that still shares the old
    // object keeps it alive until it has finished.
    ReleaseChart(std::exchange(FOrgChartJson, std::make_shared<const TJson>(std::move(aRead.Chart))));
    // The index holds places in "oclist", so it has to change together with the chart.
    FUserNodes = std::move(aRead.UserNodes);
    if (Has(*FOrgChartJson, "ocvendor"))
        FOrgGWVendor = EGWVendor(IntOf(*FOrgChartJson, "ocvendor", gwAlder));
    parseGWOrgChart();
    parseGWPlugin();
    parseGWAPIs();
    // Comes last, because it changes contacts over several turns of the event loop while
    // everything above is already complete.
    matchBuddyPos(std::move(aRead.Positions));
}

void TOrgChartMgr::ReleaseChart(std::shared_ptr<const nlohmann::ordered_json> aChart)
{
    if (aChart)
        FReleases.Release(std::move(aChart));
}

const nlohmann::ordered_json& TOrgChartMgr::OrgChartJson() const
{
    // Gives callers a valid reference to a JSON null before the first chart. Otherwise the
    // reference lasts until the chart is replaced.
    static const TJson kNone;
    return FOrgChartJson ? *FOrgChartJson : kNone;
}

bool TOrgChartMgr::setPosList(nlohmann::ordered_json aPosList)
{
    // Without a usable chart there is nothing to attach the list to, and the caller gets false.
    if (!FIsExistOrgChart || !OrgChartJson().is_object())
        return false;
    // A new chart object: the old one may still be read by a tree being built.
    auto chart = std::make_shared<TJson>(OrgChartJson());
    // With ordered_json the new list ends up as the last member. "oclist" is copied unchanged, so
    // the places in FUserNodes stay right. The store is not written.
    chart->erase("poslist");
    (*chart)["poslist"] = std::move(aPosList);
    ReleaseChart(std::exchange(FOrgChartJson, std::move(chart)));
    return true;
}

int TOrgChartMgr::getOrgChartVer() const
{
    // Read from the chart in use, so it is 0 while a stored chart is still being read, although
    // FOrgVer may already be known.
    return IntOf(OrgChartJson(), "ocver", 0);
}

QString TOrgChartMgr::getOrgChartDomain() const
{
    const QString domain = TextOf(OrgChartJson(), "ocdomain");
    // A missing or blank domain falls back to the one in the user's own id.
    return domain.trimmed().isEmpty() ? getDomainByUserID(FUserId) : domain;
}

void TOrgChartMgr::parseGWOrgChart()
{
    // Both members are needed; a chart with a domain but no list counts as absent.
    FIsExistOrgChart = Has(OrgChartJson(), "ocdomain") && Has(OrgChartJson(), "oclist");
    // TextOf makes the JSON value true and the text "true" the same, so either marks a custom
    // chart; 1 does not.
    FIsCustomOrgChart
        = Has(OrgChartJson(), "custom") && TextOf(OrgChartJson(), "custom") == QLatin1String("true");
    if (FOnOrgChartUpdateEvent)
        FOnOrgChartUpdateEvent(OrgChartJson(), FIsCustomOrgChart);
}

void TOrgChartMgr::parseGWPlugin()
{
    // Items are destroyed here, so a pointer from an earlier lookup must not be kept across a new
    // chart. New items begin with a badge of 0 until the next count reply.
    FGWPluginList.Clear();
    FIsExistGWPlugin = Has(OrgChartJson(), "ocdomain") && Has(OrgChartJson(), "plugin");
    if (FIsExistGWPlugin && OrgChartJson()["plugin"].is_array()) {
        for (const TJson& entry : OrgChartJson()["plugin"]) {
            // The page cannot be opened without its request kind and method.
            if (!Has(entry, "index") || !Has(entry, "icon") || !Has(entry, "caption") || !Has(entry, "url")
                || !Has(entry, "reqdir") || !Has(entry, "method"))
                continue;
            auto item = std::make_unique<TGWPlugInItem>();
            item->PluginIndex = IntOf(entry, "index", 0);
            // "icon", "caption" and "url" are known to be present, but their values may be empty.
            item->PluginIcon = TextOf(entry, "icon");
            item->PluginCaption = TextOf(entry, "caption");
            item->PluginReqDir = IntOf(entry, "reqdir", 0);
            item->PluginUrl = TextOf(entry, "url");
            item->PluginMethod = TextOf(entry, "method");
            item->PluginIsEmail = IntOf(entry, "isemail", 0) == 1;
            // A "notimsg" that is present but empty is kept; the two standard texts are for a
            // missing one.
            item->PluginNotiMsg = Has(entry, "notimsg") ? TextOf(entry, "notimsg")
                : item->PluginIsEmail                   ? kMailNotiMsg
                                                        : kDocNotiMsg;
            // The credentials are filled in now, so the item holds ready parameters and opening
            // the page needs no further work.
            item->PluginParamStr = MakePluginParams(TextOf(entry, "paramstr"), FUserIdMD5, FUserPwMD5);
            FGWPluginList.Add(std::move(item));
        }
    }
    // Called even when the chart has no plug-ins, so that a listener can empty its panel.
    if (FOnPluginUpdateEvent)
        FOnPluginUpdateEvent(FGWPluginList);
}

void TOrgChartMgr::parseGWAPIs()
{
    FGWPluginApis.clear();
    // Stops and joins the old pollers before new ones are made, so no old request can deliver
    // counts for the previous chart.
    FGWCountChkTimers.Clear();
    FIsExistGWAPI = Has(OrgChartJson(), "groupware");
    if (FIsExistGWAPI) {
        const TJson& gw = OrgChartJson()["groupware"];
        // Pairs each JSON key with the field it fills. A key that is absent leaves its field empty
        // after the clear above.
        const std::pair<const char*, QString*> urls[]
            = { { "url", &FGWPluginApis.GWUrl }, { "gateurl", &FGWPluginApis.GWGateUrl },
                  { "telurl", &FGWPluginApis.GWTelUrl }, { "memourl", &FGWPluginApis.GWMemoUrl },
                  { "smsurl", &FGWPluginApis.GWSMSUrl }, { "attend", &FGWPluginApis.GWAttend } };
        for (const auto& [key, field] : urls)
            if (Has(gw, key))
                *field = TextOf(gw, key);
        if (Has(gw, "counturl")) {
            try {
                parseGWCountUrl(gw["counturl"]);
            } catch (const std::exception& e) {
                // Pollers added before the exception stay in the list and are started below.
                AddLog(lolError,
                    QStringLiteral("TOrgChartMgr.parseGWAPIs / _parseGWCountUrl / Exception : ") + e.what());
            }
            FGWCountChkTimers.StartTimer();
        }
    }
    // Alarms and the leave-office request have their own members at the top of the chart, so they
    // are handled even without "groupware".
    parseAlarms();
    parseAttend();
    if (FOnPluginApiUpdateEvent)
        FOnPluginApiUpdateEvent(FGWPluginApis);
}

// An array gives one TGWCedarCountCheckTimer per entry whatever the vendor. A single text gives
// one poller, whose class depends on IsCedarGW. Other kinds give none. The pollers are only
// collected here; parseGWAPIs starts them.
void TOrgChartMgr::parseGWCountUrl(const nlohmann::ordered_json& aCountUrl)
{
    constexpr int kDefaultMinutes = 30;
    if (aCountUrl.is_array()) {
        for (const TJson& entry : aCountUrl) {
            // An entry without "url" still gets a poller, but its runs end at the empty address.
            auto poller = TThreadTimer::Create<TGWCedarCountCheckTimer>(
                *this, TextOf(entry, "url"), IntOf(entry, "interval", kDefaultMinutes));
            // With no plug-in of that caption the index stays 0, and the poller then reacts to a
            // signal for all menus but not to one for a particular menu.
            poller->setMenuCaption(TextOf(entry, "caption"));
            // Count pushes name the menu by the index of the plug-in of that caption.
            if (const TGWPlugInItem* item = FGWPluginList.FindObjByMenuName(poller->MenuCaption()))
                poller->setMenuIndex(item->PluginIndex);
            FGWCountChkTimers.Add(std::move(poller));
        }
    } else if (aCountUrl.is_string()) {
        const QString url = QString::fromStdString(aCountUrl.get<std::string>());
        if (IsCedarGW())
            FGWCountChkTimers.Add(TThreadTimer::Create<TGWCedarCountCheckTimer>(*this, url, kDefaultMinutes));
        else
            FGWCountChkTimers.Add(TThreadTimer::Create<TGWPelkoCountCheckTimer>(*this, url, kDefaultMinutes));
    }
}

void TOrgChartMgr::parseAlarms()
{
    // Aborts and joins the old alarm timers before their successors take over the same ids.
    FAlarmCheckInfos.Clear();
    std::vector<const TJson*> alarms;
    // A list wins over the single "alarm". Its entries may lack members and get defaults, while
    // the single form is skipped unless it has all six.
    if (Has(OrgChartJson(), "alarm-list") && OrgChartJson()["alarm-list"].is_array()) {
        for (const TJson& entry : OrgChartJson()["alarm-list"])
            alarms.push_back(&entry);
    } else if (Has(OrgChartJson(), "alarm")) {
        const TJson& alarm = OrgChartJson()["alarm"];
        if (Has(alarm, "url") && Has(alarm, "paramstr") && Has(alarm, "isall") && Has(alarm, "start")
            && Has(alarm, "end") && Has(alarm, "interval"))
            alarms.push_back(&alarm);
    }
    // Ids count from 1 in chart order, so the first notice is "checkalarm_1". The next chart uses
    // the same ids again and so addresses notices that are still open.
    int id = 0;
    for (const TJson* entry : alarms) {
        auto alarm = TThreadTimer::Create<TAlarmCheckTimer>(*this, ++id);
        alarm->URL = TextOf(*entry, "url");
        alarm->ExtURL = TextOf(*entry, "ext");
        alarm->ParamStr = TextOf(*entry, "paramstr");
        // The number 1 and the text "1" both count; the JSON value true does not.
        alarm->IsAllTime = TextOf(*entry, "isall") == QLatin1String("1");
        alarm->StartTime = IntOf(*entry, "start", 7);
        alarm->EndTime = IntOf(*entry, "end", 9);
        const int minutes = IntOf(*entry, "interval", 5);
        // A zero or negative interval becomes 5 minutes, 300000 ms, which avoids a timer firing
        // without pause.
        alarm->SetInterval(uint32_t(minutes > 0 ? minutes : 5) * 60000);
        if (Has(*entry, "text"))
            alarm->msg = TextOf(*entry, "text");
        FAlarmCheckInfos.Add(std::move(alarm));
    }
    // Started after all fields are set, because the timer threads read them without a lock.
    FAlarmCheckInfos.StartTimer();
}

void TOrgChartMgr::parseAttend()
{
    // Abort comes first, so that the join in reset does not wait for a running request.
    if (FOfficeAutoLeave)
        FOfficeAutoLeave->Abort();
    FOfficeAutoLeave.reset();
    if (!Has(OrgChartJson(), "attend"))
        return;
    const TJson& attend = OrgChartJson()["attend"];
    // One missing member turns the automatic request off; no defaults are used at this stage.
    if (!Has(attend, "url") || !Has(attend, "paramstr") || !Has(attend, "leave_hour")
        || !Has(attend, "time_lag"))
        return;
    FOfficeAutoLeave = TThreadTimer::Create<TAutoLeaveOfficeTimer>(*this);
    FOfficeAutoLeave->ProcUrl = TextOf(attend, "url");
    FOfficeAutoLeave->LeaveHour = TextOf(attend, "leave_hour");
    FOfficeAutoLeave->TimeLag = TextOf(attend, "time_lag");
    FOfficeAutoLeave->ParamStr = TextOf(attend, "paramstr");
    // Replaces the random interval from the constructor with 10 seconds and has to come before
    // enabling.
    FOfficeAutoLeave->SetInterval(10000);
    FOfficeAutoLeave->SetEnabled(true);
}

// Collects the nodes up to the first with an "nt" of 2 or more, or with none. Nodes of 0 are
// passed over. With the values 0, 1, 1, 2, 1 the result holds places 1 and 2, and the last node is
// not reached.
std::vector<TOrgChartMgr::TChartPosition> TOrgChartMgr::ReadPositions(const nlohmann::ordered_json& aChart)
{
    std::vector<TChartPosition> positions;
    if (!Has(aChart, "oclist") || !aChart["oclist"].is_array())
        return positions;
    const TJson& nodes = aChart["oclist"];
    for (uint32_t place = 0; place < nodes.size(); ++place) {
        const TJson& node = nodes[place];
        if (!node.is_object() || IntOf(node, "nt", 2) >= 2)
            break;
        if (IntOf(node, "nt", 0) == 0)
            continue;
        TChartPosition& position = positions.emplace_back();
        // The place in "oclist" is kept so that NodesOf can go back to the node itself.
        position.Node = place;
        position.UserId = TextOf(node, "userid");
        // Left unset when the member is missing, so the contact keeps its position; an empty text
        // would overwrite it.
        if (Has(node, "pos"))
            position.Pos = TextOf(node, "pos");
        if (Has(node, "tel"))
            position.Tel = TextOf(node, "tel");
    }
    return positions;
}

// Builds a compact index of hash and place instead of a second copy of the user ids. Sorting
// allows a binary search and puts the places of one hash in ascending order.
TOrgChartMgr::TUserNodes TOrgChartMgr::IndexUserNodes(const std::vector<TChartPosition>& aPositions)
{
    TUserNodes nodes;
    nodes.reserve(aPositions.size());
    for (const TChartPosition& position : aPositions)
        nodes.emplace_back(qHash(position.UserId), position.Node);
    std::sort(nodes.begin(), nodes.end());
    return nodes;
}

std::vector<uint32_t> TOrgChartMgr::NodesOf(const QString& aUserId) const
{
    std::vector<uint32_t> found;
    // Must be the same hash call as in IndexUserNodes, or nothing is found.
    const size_t hash = qHash(aUserId);
    for (auto it = std::lower_bound(FUserNodes.begin(), FUserNodes.end(), std::make_pair(hash, uint32_t(0)));
         it != FUserNodes.end() && it->first == hash; ++it) {
        // Different ids can share a hash, so the text decides. One id may also stand at several
        // nodes, and all of them are returned.
        if (TextOf(OrgChartJson()["oclist"][it->second], "userid") == aUserId)
            found.push_back(it->second);
    }
    return found;
}

void TOrgChartMgr::matchBuddyPos(std::vector<TChartPosition> aPositions)
{
    if (aPositions.empty())
        return;
    // The custom flag is copied with the positions, because a newer chart may change the member
    // before this match is finished.
    auto match = std::make_shared<TPositionMatch>();
    match->Positions = std::move(aPositions);
    match->IsCustom = FIsCustomOrgChart;
    FPositionMatches.push_back(std::move(match));
    // While positions are waiting, a coming contact change first finishes them all, so the change
    // does not meet half-matched contacts.
    FOwner.BuddyMgr().setOnBeforeContactChange([this] { matchBuddyPosShares(true); });
    // The first share is done right away; a small chart is finished within this call.
    matchBuddyPosShares(false);
}

// Puts waiting positions on contacts, oldest chart first so that the newest has the last word.
// With aAll false it stops after kPositionsPerTurn: 10000 positions take 4000, 4000 and 2000 in
// three turns. With aAll true it empties the queue.
void TOrgChartMgr::matchBuddyPosShares(bool aAll)
{
    TBuddyMgr& buddies = FOwner.BuddyMgr();
    size_t left = kPositionsPerTurn;
    while (!FPositionMatches.empty() && (aAll || left > 0)) {
        TPositionMatch& match = *FPositionMatches.front();
        const size_t end
            = aAll ? match.Positions.size() : std::min(match.Positions.size(), match.Next + left);
        // The budget spans charts: if the first has 1000 positions left, the next one may still
        // use 3000 in this turn.
        if (!aAll)
            left -= end - match.Next;
        for (; match.Next < end; ++match.Next) {
            const TChartPosition& position = match.Positions[match.Next];
            // Most organisations have people who are not among the user's contacts; those ids find
            // nothing and are passed over, but still count towards the share.
            TBuddy* buddy = buddies.getBuddyByUserId(position.UserId);
            if (!buddy)
                continue;
            if (position.Pos)
                buddy->setOfficePos(*position.Pos);
            // A custom chart sets positions but leaves the telephone numbers alone.
            if (!match.IsCustom && position.Tel)
                buddy->setOfficeTel(*position.Tel);
        }
        // Next is stored in the match, so an unfinished one continues at the same position in the
        // following turn.
        if (match.Next == match.Positions.size()) {
            // The positions of every user are many small strings.
            FReleases.Release(std::move(FPositionMatches.front()));
            FPositionMatches.pop_front();
        }
    }
    // Either another turn is planned or the contact callback is removed, so it stays set just
    // while work is waiting.
    if (!FPositionMatches.empty())
        FPositionMatchTimer.start();
    else
        buddies.setOnBeforeContactChange({});
}

// Gives one contact what the full walk would give it, using the index instead of going through the
// whole chart.
void TOrgChartMgr::matchContactPos(TBuddy& aBuddy)
{
    const QString& userId = aBuddy.UserId();
    if (userId.isEmpty() || FUserNodes.empty())
        return;
    // The nodes the walk gives this contact: those whose user id (or, without
    // a domain, the part before "@") finds it, in chart order.
    std::vector<uint32_t> nodes;
    const auto takeNodesNaming = [&](const QString& aNamed) {
        // If the id finds another contact, that one owns the nodes and this contact must not
        // receive their values.
        if (FOwner.BuddyMgr().getBuddyByUserId(aNamed) != &aBuddy)
            return;
        const std::vector<uint32_t> named = NodesOf(aNamed);
        nodes.insert(nodes.end(), named.begin(), named.end());
    };
    takeNodesNaming(userId);
    // For "u1@corp" the nodes named "u1" are tried as well. An "@" at the very start would leave
    // an empty name and is ignored.
    if (const qsizetype at = userId.indexOf(u'@'); at > 0)
        takeNodesNaming(userId.left(at));
    // The two lookups are merged into chart order, so that the later node wins, as it does in the
    // full walk.
    std::sort(nodes.begin(), nodes.end());
    // A non-empty index proves that "oclist" exists and is an array, so no further test is needed.
    const TJson& chartNodes = OrgChartJson()["oclist"];
    for (const uint32_t place : nodes) {
        const TJson& node = chartNodes[place];
        if (Has(node, "pos"))
            aBuddy.setOfficePos(TextOf(node, "pos"));
        if (!FIsCustomOrgChart && Has(node, "tel"))
            aBuddy.setOfficeTel(TextOf(node, "tel"));
    }
}

// ---- groupware pages ----------------------------------------------------------------

void TOrgChartMgr::openGWWebPage(const QString& aUrl, const QString& aParam, const QString& aTmpFileName,
    bool aReqDir, const QString& aMethod)
{
    if (aReqDir) {
        RequestReqDirPage(aUrl, aParam);
        return; // the pollers are woken with the answer
    }
    // The comparison is exact: "GET" or an empty method leads to the form page as well.
    if (aMethod != QLatin1String("get")) {
        OpenFormPage(aUrl, aParam, aTmpFileName);
    } else if (aParam.isEmpty()) {
        OpenWebUrl(aUrl);
    } else {
        // An address with "?" gets "&" before the parameters, one without gets "?": "/a?x=1" and
        // "y=2" give "/a?x=1&y=2".
        OpenWebUrl(aUrl + (aUrl.contains(u'?') ? u'&' : u'?') + aParam);
    }
    // The user may just have read something.
    FGWCountChkTimers.PulseAll();
}

void TOrgChartMgr::RequestReqDirPage(const QString& aUrl, const QString& aParam)
{
    // Queued before the signal, so the woken worker finds the request.
    FReqDirRequests.Push(std::make_unique<TReqDirPage>(TReqDirPage { aUrl, aParam, {} }));
    // The thread is created at the first such page and then reused, waiting between requests.
    if (!FReqDirWorker.Running())
        FReqDirWorker.Start([this] { ReqDirLoop(); });
    FReqDirWorker.SendSignal();
}

// The page worker: asks for the pages in the order they were opened.
void TOrgChartMgr::ReqDirLoop()
{
    while (!FReqDirWorker.StopRequested()) {
        while (std::unique_ptr<TReqDirPage> page = FReqDirRequests.Pop()) {
            // Blocks this worker, not the main thread. The exit flag lets the destructor cut the
            // request short.
            page->Answer = getReqDirUrl(page->Url, page->Param, &FReqDirWorker.ExitFlag()).trimmed();
            // An answer obtained during shutdown is dropped, since the main thread is waiting for
            // this worker to end.
            if (FReqDirWorker.StopRequested())
                return;
            // Pushed before the call is posted, so ReqDirAnswered has something to take when it
            // runs.
            FReqDirAnswers.Push(std::move(page));
            FReqDirDone->Post();
        }
        FReqDirWorker.Event().WaitFor();
    }
}

void TOrgChartMgr::ReqDirAnswered()
{
    // One at a time: a message box shown for one may take the next answers
    // in its own loop, and they keep their order.
    while (const std::unique_ptr<TReqDirPage> page = FReqDirAnswers.Pop()) {
        // An empty answer covers a failed request as well as a reply without an address; both show
        // the same message.
        if (page->Answer.isEmpty())
            ShowMessage(QString::fromUtf8(kPageFailedMsg));
        else
            OpenWebUrl(page->Answer);
        // The counts are refreshed after a failure too.
        FGWCountChkTimers.PulseAll();
    }
}

void TOrgChartMgr::OpenWebUrl(const QString& aUrl)
{
    const QUrl url(aUrl, QUrl::TolerantMode);
    // Addresses come from the chart or a server reply, and the host's browser call also opens
    // local files, so anything but http and https stops here. The log gets the scheme and not the
    // address, which may carry credential values.
    if (!IsWebScheme(url)) {
        AddLog(lolWarn,
            QStringLiteral("TOrgChartMgr.openGWWebPage / refused a URL of scheme \"%1\"").arg(url.scheme()));
        return;
    }
    FOwner.OpenInBrowser(url);
}

// Writes a small page that posts the parameters by itself once loaded, and opens it in the
// browser. Nothing is opened if a check or the write fails.
void TOrgChartMgr::OpenFormPage(const QString& aUrl, const QString& aParam, const QString& aTmpFileName)
{
    if (!IsWebScheme(QUrl(aUrl, QUrl::TolerantMode))) {
        AddLog(lolWarn,
            QStringLiteral("TOrgChartMgr.openGWWebPage / refused a form action of scheme \"%1\"")
                .arg(QUrl(aUrl).scheme()));
        return;
    }
    // The host may appear anywhere in the address. An empty FWebMailHost is tested first because
    // contains() is true for an empty text.
    const bool isWebMail = !FWebMailHost.isEmpty() && aUrl.contains(FWebMailHost);
    QString page
        = QStringLiteral("<html><body onload=\"Quenza.submit();\"><form name=\"Quenza\" method=\"post\" "
                         "action=\"%1\">")
              .arg(HtmlEncode(aUrl));
    for (const QString& item : aParam.split(u'&', Qt::SkipEmptyParts)) {
        // The split is at the first "=", so "a=b=c" gives the name "a" and the value "b=c". An
        // item without "=" is sent with an empty value.
        const qsizetype eq = item.indexOf(u'=');
        QString name = eq < 0 ? item : item.left(eq);
        const QString value = eq < 0 ? QString() : item.mid(eq + 1);
        if (isWebMail && name == QLatin1String("user_id"))
            name = QStringLiteral("wms_email");
        else if (isWebMail && name == QLatin1String("user_pw"))
            name = QStringLiteral("wms_passwd");
        // Encoding keeps quotes and angle brackets from ending the attribute. Both texts go in
        // with one arg call, so a "%2" inside the name is not replaced.
        page += QStringLiteral("<input type=\"hidden\" name=\"%1\" value=\"%2\">")
                    .arg(HtmlEncode(name), HtmlEncode(value));
    }
    page += QStringLiteral("</form></body></html>");

    // Only a plain file name of our own folder; never an existing file.
    const QString fileName = QFileInfo(aTmpFileName).fileName();
    QFile file(FPrivateDir.filePath(fileName));
    // NewOnly makes open fail when the name is taken, so callers must pass a new name for each
    // page.
    if (fileName.isEmpty() || fileName.startsWith(u'.') || !FPrivateDir.isValid()
        || !file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        AddLog(lolWarn, QStringLiteral("TOrgChartMgr.openGWWebPage / cannot write %1").arg(fileName));
        return;
    }
    // Access is limited to the owner before the content, which may hold credential values, is
    // written.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray bytes = page.toUtf8();
    const bool written = file.write(bytes) == bytes.size();
    file.close();
    // A partly written form is removed and never opened.
    if (!written) {
        file.remove();
        AddLog(lolWarn, QStringLiteral("TOrgChartMgr.openGWWebPage / cannot write %1").arg(fileName));
        return;
    }
    FHtmlFileList.push_back({ Now(), file.fileName() });
    // Starting again restarts the interval, so opening another page postpones the next clean-up. A
    // page is deleted there once it is older than kHtmlFileKeepSeconds, which leaves the browser
    // time to load it.
    FHtmlFileDeleteTimer.start();
    FOwner.OpenInBrowser(QUrl::fromLocalFile(file.fileName()));
}

void TOrgChartMgr::onDeleteHtmlFileTimer()
{
    FHtmlFileDeleteTimer.stop();
    const QDateTime now = Now();
    // Going backwards keeps the remaining indexes right after an erase. An entry whose file could
    // not be deleted stays for the next round.
    for (auto i = FHtmlFileList.size(); i-- > 0;) {
        if (FHtmlFileList[i].FSavedDate.secsTo(now) > kHtmlFileKeepSeconds
            && deleteHtmlFile(FHtmlFileList[i].FFileName))
            FHtmlFileList.erase(FHtmlFileList.begin() + qsizetype(i));
    }
    // The timer runs on only while entries are left.
    if (!FHtmlFileList.empty())
        FHtmlFileDeleteTimer.start();
}

bool TOrgChartMgr::deleteHtmlFile(const QString& aFileName)
{
    return QFile::exists(aFileName) && QFile::remove(aFileName);
}

// Asks the messaging server for a page address and blocks until it answers. It is called from the
// page worker and the poller threads, so each call has its own client. Every failure gives an
// empty text, and callers need no exception handling.
QString TOrgChartMgr::getReqDirUrl(
    const QString& aReqUrl, const QString& aReqParam, const std::atomic<bool>* aAbort) const
{
    try {
        TAgentRestClient client(FTalkHost, FRestPort, QStringLiteral("/talkex/getgwitemurl"));
        client.BindToSetting(FClientSetting);
        client.SetAbortFlag(aAbort);
        const TJson reply = client.Request(
            TTalkJsonSpec::MakeRequestPluginUrl(FTalkID, FUserId, StationId(), aReqUrl, aReqParam));
        // JsonResultExists is given this variable to fill; a reply without a result code ends
        // here, one with a code other than srOk just below.
        int code = srNoReply;
        if (!JsonResultExists(reply, code)) {
            AddLog(lolInfo, QStringLiteral("getReqDirUrl failed. ret_j is null"));
            return {};
        }
        if (code != srOk) {
            AddLog(lolInfo, QStringLiteral("Get Plugin ReqUrl failed. ret_code=%1").arg(code));
            return {};
        }
        return TextOf(reply, "url");
    } catch (const std::exception& e) {
        AddLog(lolWarn, QStringLiteral("TOrgChartMgr.getReqDirUrl / Exception : ") + e.what());
        return {};
    }
}

// ---- counts and notices ------------------------------------------------------------------

bool TOrgChartMgr::ProcessNotiClick(const QString& aRID)
{
    QString caption;
    int index = 0;
    if (!ParseGWPluginRoomID(aRID, caption, index))
        return false;
    // The item may be gone after a new chart. The click is still reported as handled, because the
    // id was a plug-in's. The random name satisfies OpenFormPage, which refuses a file that
    // exists.
    if (const TGWPlugInItem* item = FGWPluginList.FindObjByMenuIndex(index))
        openGWWebPage(item->PluginUrl, item->PluginParamStr, RandomHexaString(16) + QStringLiteral(".html"),
            item->PluginReqDir == 0, item->PluginMethod);
    return true;
}

void TOrgChartMgr::RcvNotiCountSig(int aMenuIndex)
{
    AddLog(lolDebug, QStringLiteral("TOrgChartMgr.RcvNotiCountSig / aMenuIndex : %1").arg(aMenuIndex));
    // Index 0 stands for all menus, which also covers the pollers that found no plug-in.
    if (aMenuIndex == 0)
        FGWCountChkTimers.PulseAll();
    else
        FGWCountChkTimers.SendSig(aMenuIndex);
}

void TOrgChartMgr::removeMsgCount()
{
    // Clears the stored count and tells the listener at once, without waiting for the next poll.
    FMsgCount.GWMailCnt = 0;
    if (FOnGWMsgCountEvent)
        FOnGWMsgCountEvent(0);
}

void TOrgChartMgr::CedarGWCountRecevied(
    int, const QString&, const nlohmann::ordered_json* aMenuJson, const nlohmann::ordered_json* aMenuJarr)
{
    try {
        // Marks must come from this reply alone, or an older rise would raise its notice again.
        FGWPluginList.ClearCountUpdated();
        bool changed = false;
        if (aMenuJarr)
            changed = FGWPluginList.UpdateCountInfoList(*aMenuJarr);
        else if (aMenuJson)
            changed = FGWPluginList.UpdateCountInfo(*aMenuJson);
        // An unchanged reply does not redraw the items, but notices are still gone through below.
        if (changed && FOnGWPlugInItemUpdate)
            FOnGWPlugInItemUpdate(FGWPluginList);
        // The counts shown at start raise no notices.
        if (!FIsFirstStart)
            MakeGWPluginMenuNoti();
    } catch (const std::exception& e) {
        AddLog(lolError, QStringLiteral("TOrgChartMgr.CedarGWCountRecevied / Exception : ") + e.what());
    }
    // Cleared again even after an exception. The first reply also ends the silent start whether or
    // not it could be applied.
    FGWPluginList.ClearCountUpdated();
    FIsFirstStart = false;
}

// A badge going from 2 to 5 raises a notice, from 5 to 3 leaves an open one alone, and down to 0
// or below closes it.
void TOrgChartMgr::MakeGWPluginMenuNoti()
{
    for (int i = 0; i < FGWPluginList.Count(); ++i) {
        const TGWPlugInItem& item = *FGWPluginList.GetItemObjects(i);
        const QString roomId = MakeGWPluginRoomID(item.PluginCaption, item.PluginIndex);
        if (item.CountUpdated) {
            // Without a saved option, mail plug-ins give notices and the others do not.
            const bool allowed = item.PluginIsEmail ? AppOption().getBoolOption(aotGWPluginEmailNoti, true)
                                                    : AppOption().getBoolOption(aotGWPluginEtcNoti, false);
            if (allowed)
                FOwner.AddNotiMsg(
                    ntNotice, roomId, item.PluginCaption, item.PluginNotiMsg, Now(), NoticePicture());
        } else if (item.BadgeCount < 1) {
            // The id is built from caption and index just as when the notice was raised, so it
            // finds the same one.
            FOwner.CloseMsgNoti(roomId);
        }
    }
}
