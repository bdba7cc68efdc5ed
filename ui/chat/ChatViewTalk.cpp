#include "ui/chat/ChatViewTalk.h"

#include "core/buddy/Buddy.h"
#include "core/buddy/BuddyMgr.h"
#include "core/room/ChatRoomMgr.h"
#include "core/store/DbJson.h"
#include "foundation/base/AppOption.h"
#include "foundation/base/Logger.h"
#include "foundation/base/PelkoDateUtil.h"
#include "foundation/client/ClientLib.h"
#include "ui/chat/ChatPage.h"
#include "ui/chat/MsgInput.h"
#include "ui/forms/UiServices.h"

#include <QDateTime>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// A number member that may be stored as a number or as its text.
std::optional<int> IntField(const nlohmann::ordered_json& aMsg, const char* aKey)
{
    const auto it = aMsg.find(aKey);
    if (it == aMsg.end())
        return std::nullopt;
    if (it->is_number_integer())
        return int(it->get<qint64>());
    if (it->is_string()) {
        bool ok = false;
        const int value = QString::fromStdString(it->get<std::string>()).toInt(&ok);
        if (ok)
            return value;
    }
    return std::nullopt;
}

// Kilobytes, rounded up, with "," between thousands (never the locale's).
QString KBSizeText(qint64 aBytes)
{
    const qint64 kb = aBytes / 1024 + (aBytes % 1024 ? 1 : 0);
    QString digits = QString::number(kb);
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, u',');
    return digits + QStringLiteral("KB");
}

} // namespace

TFrameChatViewTalk::TFrameChatViewTalk(const TChatViewServices& aServices, QWidget* aParent)
    : TFrameChatView(aParent)
    , FServices(aServices)
    , FWb(new TFrmWebBrowser(*aServices.Prompt, this, aServices.TemplateFolder))
    , FFrmMsgInput(new TFrmMsgInput(this))
    , FTmScrollSendDelay(new QTimer(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(FWb, 1);
    FFrmMsgInput->setFixedHeight(5 * TFrmMsgInput::GetFrameDefaultSize());
    layout->addWidget(FFrmMsgInput);

    FWb->OnWebProfileloading = [this] { onWBProfileLoading(); };
    FWb->OnTemplateFailed = [this] { onTemplateFailed(); };
    FWb->OnWebCmdCall = [this](const QString& aUrl, bool aIsCmd) { onWBCmdCall(aUrl, aIsCmd); };
    FWb->OnFileInputComplete = [this](const QString& aText, bool aFileAttach, const QString& aMacFilePath) {
        doMsgSend(aText, aFileAttach, aMacFilePath);
    };
    FFrmMsgInput->OnInputComplete = [this](const QString& aText, bool aFileAttach, bool aIsEmoticon) {
        onInputComplete(aText, aFileAttach, aIsEmoticon);
    };
    FFrmMsgInput->OnFileInputComplete = FWb->OnFileInputComplete;

    FTmScrollSendDelay->setSingleShot(true);
    FTmScrollSendDelay->setInterval(100);
    connect(FTmScrollSendDelay, &QTimer::timeout, this, [this] { FWb->ScrollIntoViewBottom(); });
}

TFrameChatViewTalk::~TFrameChatViewTalk() = default;

void TFrameChatViewTalk::setChatRoom(std::shared_ptr<TChatRoom> aValue)
{
    TFrameChatView::setChatRoom(std::move(aValue));
    if (!FChatRoom)
        return;
    if (FChatRoom->GetChatRoomType() == rtSecret && FChatRoom->SecretKey().isEmpty()) {
        FFrmMsgInput->setInputEnable(false);
        FFrmMsgInput->Memo()->setPlainText(QStringLiteral("상대방의 비밀대화 수락을 기다리고 있습니다."));
    } else {
        FFrmMsgInput->SetFocusAfterDelay();
    }
    FWb->Init();
    UpdateTitle();
}

void TFrameChatViewTalk::onWBProfileLoading()
{
    if (!FChatRoom)
        return;
    FWb->InitScript(FChatRoom->MyBuddy().TalkId());
    const int zoom = ZoomLevel ? ZoomLevel() : 0;
    FWb->InitZoomLevel(zoom);
    FFrmMsgInput->SetZoomLevel(zoom);
    for (const auto& [talkId, user] : FChatRoom->TalkUserList())
        FWb->insertUserProfileCSS(talkId, FChatRoom->getUserCSSPic(talkId));
    FChatRoom->setShow(true);
    FWb->setUseUrlSummary(AppOption().getIntOption(aotUseUrlSummary, 1));
    FChatRoom->init();
    DoInitComplete();
    FWb->ActiveScrollEvent();
}

void TFrameChatViewTalk::onTemplateFailed()
{
    if (!FChatRoom)
        return;
    FChatRoom->setShow(true);
    DoInitComplete();
}

void TFrameChatViewTalk::onWBCmdCall(const QString& aUrl, bool aIsCmd)
{
    if (!aIsCmd) {
        if (FServices.Desktop)
            FServices.Desktop->openUrl(QUrl::fromEncoded(aUrl.toUtf8()));
        return;
    }
    const std::optional<chatpage::TPageCommand> command = chatpage::ParseWebCall(aUrl);
    if (!command || !FChatRoom)
        return;
    if (command->Cmd == QLatin1String("loadprev"))
        FChatRoom->showOldMsg();
}

void TFrameChatViewTalk::onInputComplete(const QString& aText, bool aFileAttach, bool aIsEmoticon)
{
    if (!aIsEmoticon)
        doMsgSend(aText, aFileAttach, QString());
}

void TFrameChatViewTalk::doMsgSend(const QString& aText, bool aFileAttach, const QString& aMacFilePath)
{
    if (!FChatRoom)
        return;
    // A secret room without its key would send readable text.
    if (FChatRoom->GetChatRoomType() == rtSecret && FChatRoom->SecretKey().isEmpty())
        return;
    TChatRoom::TOptJson sent;
    FChatRoom->trySendMsg(aText, sent, aFileAttach, aMacFilePath);
    if (!sent)
        return;
    addWRMsg(msTrySend, *sent, swBottom);
    doScroll(true, true);
}

void TFrameChatViewTalk::doEmoticonSend(const QString& aEmoticonId)
{
    if (!FChatRoom || (FChatRoom->GetChatRoomType() == rtSecret && FChatRoom->SecretKey().isEmpty()))
        return;
    TChatRoom::TOptJson sent;
    FChatRoom->trySendEmoticon(aEmoticonId, sent);
    if (!sent)
        return;
    addWRMsg(msTrySend, *sent, swBottom);
    doScroll(true, true);
}

void TFrameChatViewTalk::Deinit()
{
    FTmScrollSendDelay->stop();
    FWb->Deinit();
}

void TFrameChatViewTalk::FormActivate()
{
    if (FChatRoom)
        FChatRoom->setFormActivate(true);
}

void TFrameChatViewTalk::FormDeactivate()
{
    if (FChatRoom)
        FChatRoom->setFormActivate(false);
}

void TFrameChatViewTalk::UpdateTitle()
{
    if (FChatRoom) {
        QString caption;
        FCaptionTitle = FChatRoom->getChatRoomTitle(caption);
    }
    TFrameChatView::UpdateTitle();
}

void TFrameChatViewTalk::doScroll(bool aBottom, bool aForce)
{
    if (!aBottom)
        FWb->ScrollIntoViewTop();
    else if (aForce || FIsScrollEnd)
        FTmScrollSendDelay->start();
}

void TFrameChatViewTalk::onChatRoomNewMsgEvent(TKeyedMsgList& aMsgList, EShowWay aShowWay)
{
    if (!FChatRoom)
        return;
    std::vector<const TKeyedMsg*> sorted;
    for (const TKeyedMsg& entry : aMsgList)
        sorted.push_back(&entry);
    std::stable_sort(
        sorted.begin(), sorted.end(), [](const TKeyedMsg* a, const TKeyedMsg* b) { return a->Key < b->Key; });
    if (aShowWay == swTop)
        std::reverse(sorted.begin(), sorted.end());
    const bool oneToOne = FChatRoom->GetChatRoomType() == rtOneNOne;
    for (const TKeyedMsg* entry : sorted) {
        const QString scmd = dbjson::Text(entry->Msg, "scmd");
        const bool shown = scmd == QLatin1String("wr")
            || (!oneToOne && (scmd == QLatin1String("iv") || scmd == QLatin1String("ex")));
        if (shown)
            addWRMsg(EMsgStatus(IntField(entry->Msg, "msgstate").value_or(msSendOK)), entry->Msg, aShowWay);
    }
    if (aShowWay == swBottom)
        doScroll(true, false);
    UpdateTitle();
}

void TFrameChatViewTalk::addWRMsg(EMsgStatus aMsgStatus, const TJson& aJsonMsg, EShowWay aShowWay)
{
    if (!FChatRoom || !aJsonMsg.contains("body"))
        return;
    chatpage::TTalkMessage m;
    m.BodyText = HtmlEncode(DecryptJsonBodyField(aJsonMsg, FChatRoom->SecretKey()));
    const QString from = dbjson::Text(aJsonMsg, "from");
    m.MsgType = dbjson::Text(aJsonMsg, "type");
    if (m.MsgType.isEmpty())
        m.MsgType = QStringLiteral("TEXT");
    const QString fromName = dbjson::Text(aJsonMsg, "fromn");
    m.TalkUserName = fromName.isEmpty() ? from : fromName;
    if (m.MsgType == QLatin1String("GWLINK") && !dbjson::Text(aJsonMsg, "writer").isEmpty())
        m.TalkUserName = dbjson::Text(aJsonMsg, "writer");
    m.MsgID = dbjson::Text(aJsonMsg, "id");
    m.SubCMD = dbjson::Text(aJsonMsg, "scmd");
    m.Date = dbjson::Text(aJsonMsg, "date");
    if (m.Date.isEmpty())
        m.Date = TPelkoDateUtil::FullDatetimeToStr(QDateTime::currentDateTime());
    m.ReadCnt = FChatRoom->IsBotChatRoom()
        ? 0
        : IntField(aJsonMsg, "readcnt").value_or(IntField(aJsonMsg, "rcnt").value_or(0));
    m.DLFlag = QStringLiteral("Y");
    m.Wid = m.Hei = 120;
    if (m.MsgType == QLatin1String("IMG") || m.MsgType == QLatin1String("BIN")) {
        if (aMsgStatus == msTrySend)
            m.DLFlag = QStringLiteral("N");
        m.FileName = dbjson::Text(aJsonMsg, "attach");
        m.FileKBSize = KBSizeText(IntField(aJsonMsg, "attachsz").value_or(0));
    } else if (m.MsgType == QLatin1String("GWLINK")) {
        m.FileName = dbjson::Text(aJsonMsg, "title");
        if (m.FileName.isEmpty())
            m.FileName = QStringLiteral("Birch 알림");
        m.FileKBSize = dbjson::Text(aJsonMsg, "url");
    } else if (m.MsgType == QLatin1String("EMOTICON")) {
        m.Wid = m.Hei = 60;
        const auto emoticon = aJsonMsg.find("emoticon");
        auto* manager = dynamic_cast<TChatRoomMgr*>(&FChatRoom->ChatRoomMgr());
        if (emoticon != aJsonMsg.end() && emoticon->is_object() && manager)
            m.BodyText
                = manager->getEmoticonBase64(dbjson::Text(*emoticon, "dir"), dbjson::Text(*emoticon, "name"));
        else
            m.BodyText = QStringLiteral("none");
    }
    m.TalkID = from.section(u'#', 0, 0);
    m.ShowWay = aShowWay;
    m.MsgStatus = aMsgStatus;
    FWb->AddTalkMessage(m);
    if (m.SubCMD != QLatin1String("ex") && m.SubCMD != QLatin1String("iv") && OnChatViewNewMsg)
        OnChatViewNewMsg();
}

void TFrameChatViewTalk::onChatRoomMsgReadEvent(
    const QString&, const QDateTime& aFromDate, const QDateTime& aToDate)
{
    FWb->DecBulkReadCount(
        TPelkoDateUtil::FullDatetimeToStr(aFromDate), TPelkoDateUtil::FullDatetimeToStr(aToDate));
}

void TFrameChatViewTalk::onChatRoomMsgPubComplete(
    const QString& aMsgId, const QDateTime& aDate, EMsgStatus aMsgStatus)
{
    if (aMsgStatus == msSendOK)
        FWb->UpdateMsgDate(aMsgId, TPelkoDateUtil::FullDatetimeToStr(aDate));
    FWb->UpdateSentFlag(aMsgId, int(aMsgStatus));
}

void TFrameChatViewTalk::onChatRoomFileUploadStatusEvent(const THttpFileStatusMsgObj& aMsgObj)
{
    if (aMsgObj.WorkStatus == hwtBegin)
        FWb->UpdateFileDLFlag(aMsgObj.MsgID, QStringLiteral("N"));
    FWb->UpdateFileProgressBar(aMsgObj.MsgID, aMsgObj.Progress);
}

void TFrameChatViewTalk::onChatRoomFileDownloadStatusEvent(const THttpFileStatusMsgObj& aMsgObj)
{
    FWb->UpdateFileProgressBar(aMsgObj.MsgID, aMsgObj.Progress);
    if (aMsgObj.WorkStatus == hwtEnd && !aMsgObj.Success)
        FWb->UpdateFileProgressBar(aMsgObj.MsgID, 100);
}

void TFrameChatViewTalk::onChatRoomMoreUnreadMsgEvent(bool aMoreUnreadMsg)
{
    FWb->setIsMoreMsg(aMoreUnreadMsg);
}

void TFrameChatViewTalk::onChatRoomAssignSecretKey(bool)
{
    FFrmMsgInput->setInputEnable(true);
}

void TFrameChatViewTalk::OnChatRoomAddManualMsgEvent(const TJson& aJsonMsg, EShowWay)
{
    addWRMsg(msTrySend, aJsonMsg, swBottom);
    doScroll(true, true);
}

void TFrameChatViewTalk::onChatRoomTalkUserInOutEvent(const QString& aTalkId, bool aIsAdd)
{
    if (!aIsAdd)
        FWb->deleteUserProfileCSS(aTalkId);
    else if (FChatRoom && FChatRoom->getTalkUser(aTalkId))
        FWb->insertUserProfileCSS(aTalkId, FChatRoom->getUserCSSPic(aTalkId));
    UpdateTitle();
}

void TFrameChatViewTalk::OnChatRoomUpdateBudyProfile(TBuddy& aBuddy)
{
    UpdateTitle();
    FWb->deleteUserProfileCSS(aBuddy.TalkId());
    if (FChatRoom)
        FWb->insertUserProfileCSS(aBuddy.TalkId(), FChatRoom->getUserCSSPic(aBuddy.TalkId()));
}

void TFrameChatViewTalk::OnChatRoomTitleUpdateEvent(TChatRoom&)
{
    UpdateTitle();
}
