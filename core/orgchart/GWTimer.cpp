/*
 * Runs the periodic groupware requests: count polls, check-in reminders and the leave-office
 * request. A timer handler does the blocking HTTP work on its own thread, wraps the answer in a
 * message and passes it to Deliver; ProcessRcvObj then hands it to the owner or its host on the
 * main thread. FAbort is shared by both sides: handlers test it before starting and requests watch
 * it while running. A failed request is logged and delivers nothing, so what the user sees stays
 * as it was. The leave-office timer has no result to deliver and keeps its own state instead.
 */
#include "core/orgchart/GWTimer.h"

#include "core/orgchart/GWPlugInItem.h"
#include "core/orgchart/OrgChartHost.h"
#include "foundation/base/Logger.h"
#include "foundation/client/ClientLib.h"
#include "foundation/crypto/PelkoCryptoFmx.h"
#include "foundation/net/CurlHttpClient.h"

#include <QBuffer>

namespace {

// Text as a Boolean the way the groupware answers: "true"/"false" in any
// letter case or a number (not 0 is true); anything else is false.
bool TextToBoolDef(const QString& aText)
{
    if (aText.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    bool isNumber = false;
    const long long number = aText.toLongLong(&isNumber);
    return isNumber && number != 0;
}

// The hour as a number, or aDefault when the text is not one.
int NumberOr(const QString& aText, int aDefault)
{
    bool ok = false;
    const int value = aText.trimmed().toInt(&ok);
    return ok ? value : aDefault;
}

// The groupware's check-in answer on its way from the timer thread to ProcessRcvObj.
struct TAlarmResult : TPMsgObj {
    bool CheckedIn = false;
};

} // namespace

// ---- TGWTimer ----------------------------------------------------------------

void TGWTimer::Prepare(THttpCurl& aHttp) const
{
    // The request keeps a pointer to the flag, so it must not outlive this timer. The handlers
    // meet this by using a local THttpCurl.
    aHttp.getHttp().SetAbortFlag(&FAbort);
}

TGWResultTimer::TGWResultTimer(TCreateKey aKey, IGWTimerOwner& aOwner)
    : TGWTimer(aKey, aOwner)
{
    FProcQueue.SetActive(true);
    // Runs on the main thread and gives the derived class a reference; the message is destroyed
    // when the call returns.
    FProcQueue.SetOnReceive([this](std::unique_ptr<TPMsgObj> aObj) {
        if (aObj)
            ProcessRcvObj(*aObj);
    });
}

// ---- count pollers -------------------------------------------------------------

TGWCountCheckTimer::TGWCountCheckTimer(
    TCreateKey aKey, IGWTimerOwner& aOwner, const QString& aUrl, int aIntervalMinutes)
    : TGWResultTimer(aKey, aOwner)
    , FUrl(aUrl)
{
    // The random start keeps pollers enabled together from sending their first requests at the
    // same moment.
    SetFirstInterval(TPelkoCryptoFmx::GetRandomRange(1000, 2499));
    // Minutes to milliseconds: 30 gives 1800000. After a run the wait comes from GetNextInterval
    // instead.
    SetInterval(uint32_t(aIntervalMinutes > 0 ? aIntervalMinutes : 1) * 60000);
    SetOnTimer([this](TThreadTimer*) {
        if (!FAbort)
            CountCheckTimer();
    });
}

// After a pulse the waits are 5, 10, 30, 60, 120, 300, 600 and 1800 seconds, and then 1800 again
// and again. kLastStep must stay the last index of kStepSeconds.
uint32_t TGWCountCheckTimer::GetNextInterval()
{
    int step = FNextStepNo;
    const uint32_t wait = kStepSeconds[step] * 1000;
    // A pulse meanwhile has set the step back to 0; it is not overwritten.
    if (step < kLastStep)
        FNextStepNo.compare_exchange_strong(step, step + 1);
    return wait;
}

void TGWCountCheckTimer::Pulsh()
{
    // A pulse does not start a poller that is disabled.
    if (!GetEnabled())
        return;
    FNextStepNo = 0; // before the run the pulse starts, which reads it
    TGWResultTimer::Pulsh();
}

void TGWPelkoCountCheckTimer::CountCheckTimer()
{
    if (FUrl.trimmed().isEmpty())
        return;
    // The three values go in with one arg call, so a "%" followed by a digit in one of them is not
    // taken for a placeholder.
    const QString param
        = QStringLiteral("value=%1&md5_id=%2&md5_pw=%3")
              .arg(getDomainByUserID(FOwner.UserId()), FOwner.UserIdMD5(), FOwner.UserPwMD5());
    // Blocks this timer thread while the messaging server answers; FAbort lets the main thread cut
    // the wait short.
    const QString url = FOwner.getReqDirUrl(FUrl, param, &FAbort).trimmed();
    if (url.isEmpty() || FAbort)
        return;
    THttpCurl http;
    Prepare(http);
    http.setURL(url);
    try {
        auto obj = std::make_unique<TGWProcObj>();
        // A body that is not a whole number is delivered as a count of 0.
        obj->TagObj = TGWMsgCount { NumberOr(http.Get(QStringConverter::Utf8), 0) };
        Deliver(std::move(obj));
    } catch (const std::exception& e) {
        AddLog(lolWarn, QStringLiteral("TGWPelkoCountCheckTimer.CountCheckTimer / Exception  : ") + e.what());
    }
}

void TGWPelkoCountCheckTimer::ProcessRcvObj(TPMsgObj& aObj)
{
    // The cast and std::get rely on CountCheckTimer of this class delivering a TGWProcObj that
    // holds a TGWMsgCount.
    const auto& count = std::get<TGWMsgCount>(static_cast<TGWProcObj&>(aObj).TagObj);
    if (FOwner.OnGWMsgCountEvent())
        FOwner.OnGWMsgCountEvent()(count.GWMailCnt);
}

void TGWCedarCountCheckTimer::CountCheckTimer()
{
    if (FUrl.trimmed().isEmpty())
        return;
    THttpCurl http;
    Prepare(http);
    http.setURL(FillUrlTokens(FUrl.trimmed(), { FOwner.UserId() }));
    try {
        QBuffer body;
        body.open(QIODevice::ReadWrite);
        http.Get(body);
        // Another status ends the run without a result, so the counts already shown remain.
        if (http.getHttp().ResponseCode() != 200)
            return;
        nlohmann::ordered_json reply = ParseOutsideJson(body.data(), "groupware reply");
        if (!reply.is_object())
            return;
        auto obj = std::make_unique<TGWProcObj>();
        obj->TagObj = std::move(reply);
        Deliver(std::move(obj));
    } catch (const std::exception& e) {
        AddLog(lolWarn, QStringLiteral("TGWCedarCountCheckTimer.CountCheckTimer / Exception  : ") + e.what());
    }
}

void TGWCedarCountCheckTimer::ProcessRcvObj(TPMsgObj& aObj)
{
    const auto& reply = std::get<nlohmann::ordered_json>(static_cast<TGWProcObj&>(aObj).TagObj);
    // The default makes a missing status a JSON null, which differs from "SUCCESS" just as a wrong
    // one does. value() needs an object, which CountCheckTimer checked before delivery.
    if (reply.value("status", nlohmann::ordered_json()) != "SUCCESS" || !reply.contains("menu"))
        return;
    // The owner gets a pointer into this message, valid during the call. An array goes in the last
    // argument, a single object in the one before it, and other kinds are ignored.
    const nlohmann::ordered_json& menu = reply["menu"];
    if (menu.is_array())
        FOwner.CedarGWCountRecevied(MenuIndex(), MenuCaption(), nullptr, &menu);
    else if (menu.is_object())
        FOwner.CedarGWCountRecevied(MenuIndex(), MenuCaption(), &menu, nullptr);
}

void TGWCountCheckTimerList::PulseAll()
{
    for (auto& timer : FItems)
        timer->Pulsh();
}

void TGWCountCheckTimerList::SendSig(int aMenuIndex)
{
    // Pollers may share an index, so the search goes on after a match.
    for (auto& timer : FItems)
        if (timer->MenuIndex() == aMenuIndex)
            timer->Pulsh();
}

// ---- attendance alarm ------------------------------------------------------------

TAlarmCheckTimer::TAlarmCheckTimer(TCreateKey aKey, IGWTimerOwner& aOwner, int aID)
    : TGWResultTimer(aKey, aOwner)
    , AlarmID(aID)
{
    SetFirstInterval(TPelkoCryptoFmx::GetRandomRange(5000, 9999));
    SetOnTimer([this](TThreadTimer*) {
        if (!FAbort)
            CheckAlaramHandler();
    });
}

void TAlarmCheckTimer::CheckAlaramHandler()
{
    if (!IsAllTime) {
        // With 7 and 9 the check runs from 7:00 to 8:59. StartTime must be below EndTime, or no
        // hour passes.
        const int hour = FOwner.Now().time().hour();
        if (hour < StartTime || hour >= EndTime)
            return;
    }
    QString param = ParamStr;
    // A copy is changed, since ParamStr is needed again at the next tick. Separators are replaced
    // before the values go in, so the values are not altered.
    param.replace(u'|', u'&');
    param = FillUrlTokens(param, { FOwner.UserIdMD5(), FOwner.UserPwMD5() });
    THttpCurl http;
    Prepare(http);
    // The parameters are joined with "&", so URL and ExtURL together must already have opened the
    // query.
    http.setURL(URL + ExtURL + u'&' + param);
    try {
        auto result = std::make_unique<TAlarmResult>();
        result->CheckedIn = TextToBoolDef(http.Post(param, QStringConverter::Utf8).trimmed());
        Deliver(std::move(result));
    } catch (const std::exception& e) {
        // The notice stays as it is.
        AddLog(lolWarn, QStringLiteral("TAlarmCheckTimer.CheckAlaramHandler / Exception : ") + e.what());
    }
}

void TAlarmCheckTimer::ProcessRcvObj(TPMsgObj& aObj)
{
    IOrgChartHost& host = FOwner.Host();
    // The same notice id is used at each answer, so a later yes closes the notice an earlier no
    // put up.
    if (static_cast<TAlarmResult&>(aObj).CheckedIn)
        host.CloseMsgNoti(NotiId());
    else
        host.AddNotiMsg(
            ntAlarm, NotiId(), QString::fromUtf8(kNotiTitle), msg, FOwner.Now(), FOwner.NoticePicture());
}

// ---- automatic leave-office ----------------------------------------------------------

TAutoLeaveOfficeTimer::TAutoLeaveOfficeTimer(TCreateKey aKey, IGWTimerOwner& aOwner)
    : TGWTimer(aKey, aOwner)
{
    SetInterval(TPelkoCryptoFmx::GetRandomRange(30000, 59999));
    SetOnTimer([this](TThreadTimer*) {
        if (!FAbort)
            OfficeTimerTimer();
    });
}

QDateTime TAutoLeaveOfficeTimer::SendDate() const
{
    // The date is written on the timer thread and may be read from another one.
    std::lock_guard<std::mutex> lock(FSendDateLock);
    return FOfficeAuthLeaveSendDate;
}

void TAutoLeaveOfficeTimer::OfficeTimerTimer()
{
    const QDateTime now = FOwner.Now();
    if (SendDate().isValid() && SendDate().date() == now.date())
        return;
    const QDateTime leaveTime(now.date(), QTime(0, 0).addSecs(qint64(NumberOr(LeaveHour, 18)) * 3600));
    if (now < leaveTime) {
        // Before the leave hour the idle baseline is dropped, so each day takes a new one.
        FOfficeAutoLeaveCheckStart = false;
        FOfficeAutoLeaveTickSecond = 0;
        return;
    }
    // With 600 idle seconds at the first tick past the leave hour and a lag of 1, the request goes
    // out once idle time exceeds 4200 seconds.
    if (!FOfficeAutoLeaveCheckStart)
        FOfficeAutoLeaveTickSecond = FOwner.IdleSeconds();
    FOfficeAutoLeaveCheckStart = true;
    if (FOwner.IdleSeconds() - FOfficeAutoLeaveTickSecond <= NumberOr(TimeLag, 1) * 3600)
        return;
    THttpCurl http;
    Prepare(http);
    http.setURL(QStringLiteral("%1&user_id=%2&user_pw=%3&attend_type=2")
                    .arg(ProcUrl, FOwner.UserIdMD5(), FOwner.UserPwMD5()));
    // Once a day whatever the answer: a refused request is logged, not sent
    // again at every tick while the machine stays idle.
    try {
        http.Get(QStringConverter::Utf8);
        if (const int status = http.getHttp().ResponseCode(); status != 200)
            AddLog(lolWarn, QStringLiteral("TAutoLeaveOfficeTimer.OfficeTimerTimer / HTTP %1").arg(status));
    } catch (const std::exception& e) {
        AddLog(lolWarn, QStringLiteral("TAutoLeaveOfficeTimer.OfficeTimerTimer / Exception : ") + e.what());
    }
    // Locked for the assignment alone, so SendDate does not wait for the request. An exception
    // above also arrives here and uses up the day.
    std::lock_guard<std::mutex> lock(FSendDateLock);
    FOfficeAuthLeaveSendDate = now;
}
