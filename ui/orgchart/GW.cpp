/*
 * Fills the groupware tab with plug-in buttons, keeps their addresses and badges current and opens
 * the page of the selected one. PluginUpdate rebuilds the list through addPlugin, while
 * UpdateAllItems refreshes the buttons that are there, matched by caption. A mouse click reaches
 * doShowGW through a short timer, the Enter key and clickButton reach it directly. From there a
 * page goes either to the chart manager or, for attendance, to a web view in Panel1, which is made
 * on first use. Rows and buttons belong together one to one, which Button relies on.
 */
#include "ui/orgchart/GW.h"

#include "core/orgchart/GWPlugInItem.h"
#include "core/orgchart/OrgChartMgr.h"
#include "foundation/base/Logger.h"
#include "foundation/client/ClientLib.h"
#include "foundation/crypto/PelkoCryptoFmx.h"
#include "foundation/platform/QtImgLib.h"
#include "ui/forms/PlainText.h"
#include "ui/forms/WebModuleLoad.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {

constexpr int kButtonHeight = 43;
constexpr int kButtonSpacing = 4;

bool IsMailCaption(const QString& aCaption)
{
    // A match anywhere in the caption counts, so "webmail" is a mail button too. The answer
    // decides which button gets the message count and whether opening it calls removeMsgCount.
    return aCaption.contains(QStringLiteral("메일")) || aCaption.contains(QLatin1String("mail"));
}

QString BadgeTextOf(int aCount)
{
    return aCount >= 100 ? QStringLiteral("99+") : QString::number(aCount);
}

bool IsWebUrl(const QUrl& aUrl)
{
    // An address without a scheme, such as "page.html", fails this test as well.
    const QString scheme = aUrl.scheme().toLower();
    return aUrl.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// The groupware's page is the server's: it stays on the web pages the tab
// gave it (and their redirects and frames). A link the user clicks to
// anywhere else goes to the desktop's opener, which takes web and mail
// addresses only; the engine never hands a URL to the desktop itself.
bool AcceptGWNavigation(const QUrl& aUrl, TWebNavigation aKind, bool aIsMainFrame)
{
    // The kinds that count as given by the tab or as following from such a page; a clicked link is
    // not among them.
    const bool given = aKind == TWebNavigation::Typed || aKind == TWebNavigation::Redirect
        || aKind == TWebNavigation::Reload || aKind == TWebNavigation::BackForward;
    // Frames inside the page may load web addresses by any kind of navigation; the page itself
    // moves only by the given kinds.
    if (IsWebUrl(aUrl) && (given || !aIsMainFrame))
        return true;
    // Returning false keeps the tab on its page while the link opens outside: a clicked https link
    // in the main frame ends here, not in the view.
    if (aIsMainFrame && aKind == TWebNavigation::LinkClicked) {
        ShellURLOpen(aUrl.toString(QUrl::FullyEncoded));
        return false;
    }
    // Only the scheme is logged, which keeps the address and its parameters out of the log.
    AddLog(lolWarn,
        QStringLiteral("TfmGW / refused a navigation of scheme \"%1\"").arg(aUrl.scheme().toLower()));
    return false;
}

} // namespace

TPluginBtn::TPluginBtn(QWidget* aParent)
    : QWidget(aParent)
    , FPluginIcon(new QLabel(this))
    , FPluginLabel(NewPlainLabel(this))
    , FBadgeLabel(new QLabel(QStringLiteral("1"), this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(20, 0, 20, 1);
    layout->setSpacing(7);
    FPluginIcon->setFixedWidth(40);
    FPluginIcon->setAlignment(Qt::AlignCenter);
    FPluginIcon->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(FPluginIcon);
    layout->addWidget(FPluginLabel, 1);
    // The badge sits on the icon's upper right.
    FBadgeLabel->setParent(FPluginIcon);
    // Ends flush with the 40 px wide icon (18 + 22 = 40); the corner radius of 8 is half the
    // height of 16, which gives round ends.
    FBadgeLabel->setGeometry(18, 5, 22, 16);
    FBadgeLabel->setAlignment(Qt::AlignCenter);
    FBadgeLabel->setStyleSheet(QStringLiteral(
        "background-color:#F25A4A; color:white; border-radius:8px; font-size:10px; font-weight:bold;"));
    FBadgeLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    FBadgeLabel->hide();
    setStyleSheet(QStringLiteral("TPluginBtn { border-bottom: 1px solid #E8E8E8; }"));
    setAttribute(Qt::WA_StyledBackground);
}

QString TPluginBtn::PluginName() const
{
    return FPluginLabel->text();
}
void TPluginBtn::setPluginName(const QString& aValue)
{
    FPluginLabel->setText(aValue);
}

void TPluginBtn::setPluginHint(const QString& aValue)
{
    FPluginHint = aValue;
    setToolTip(PlainToolTip(aValue));
}

void TPluginBtn::setPluginUrl(const QString& aValue)
{
    FPluginUrl = aValue;
    // Drawn anew even when the address is unchanged, so a refresh by UpdateAllItems also changes
    // the file name that the next opening passes on.
    FEncFileName = RandomHexaString(16) + QStringLiteral(".html");
}

void TPluginBtn::setIcon(const QString& aBase64)
{
    if (aBase64.isEmpty())
        return;
    QImage image;
    // Text that does not decode to an image is logged and leaves the former icon in place.
    if (!image.loadFromData(TQtImgLib::Base64ToImageStream(aBase64))) {
        AddLog(lolError, QStringLiteral("Plugin Icon SetPicBase64Img Exception : not an image"));
        return;
    }
    // Fits the picture into 32 by 32 without distorting it: one of 64 by 32 becomes 32 by 16.
    FPluginIcon->setPixmap(
        QPixmap::fromImage(image.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void TPluginBtn::setBadgeCount(int aCount)
{
    if (aCount < 1) {
        FBadgeLabel->hide();
        return;
    }
    FBadgeLabel->setText(BadgeTextOf(aCount));
    FBadgeLabel->show();
}

bool TPluginBtn::BadgeVisible() const
{
    // Asks for the badge's own state: isVisible would also be false whenever the tab around it is
    // not shown.
    return !FBadgeLabel->isHidden();
}
QString TPluginBtn::BadgeText() const
{
    return FBadgeLabel->text();
}

TfmGW::TfmGW(QWidget* aOwnerForm, TGWServices aServices, QWidget* aParent)
    : TFrameTabBase(aParent)
    , FServices(std::move(aServices))
    , tmShowGW(new QTimer(this))
{
    setOwnerForm(aOwnerForm);
    setObjectName(QStringLiteral("fmGW"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 18, 0, 15);
    lbPluginList = new QListWidget(this);
    lbPluginList->setObjectName(QStringLiteral("lbPluginList"));
    lbPluginList->setFrameShape(QFrame::NoFrame);
    lbPluginList->setSpacing(0);
    lbPluginList->setStyleSheet(QStringLiteral("QListWidget { background: transparent; }"));
    // Key events go to the list, which has the focus, so the tab has to watch them there;
    // eventFilter picks out the Enter keys.
    lbPluginList->installEventFilter(this);
    layout->addWidget(lbPluginList);

    // Laid over the whole tab, not in the layout.
    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    new QVBoxLayout(Panel1);
    Panel1->layout()->setContentsMargins(0, 0, 0, 0);
    Panel1->hide();

    tmShowGW->setSingleShot(true);
    tmShowGW->setInterval(50);
    connect(tmShowGW, &QTimer::timeout, this, &TfmGW::doShowGW);
    // Starting a running timer begins its 50 ms again, so clicks that follow each other faster
    // than that open one page.
    connect(lbPluginList, &QListWidget::itemClicked, this, [this] { tmShowGW->start(); });
}

void TfmGW::setUserId(const QString& aValue)
{
    // An equal value skips the hashing; otherwise value and digest are written together, so they
    // stay a pair.
    if (aValue == FUserId)
        return;
    FUserId = aValue;
    FUserIdMD5 = TPelkoCryptoFmx::MD5_toString(aValue);
}

void TfmGW::setUserPw(const QString& aValue)
{
    if (aValue == FUserPw)
        return;
    FUserPw = aValue;
    FUserPwMD5 = TPelkoCryptoFmx::MD5_toString(aValue);
}

void TfmGW::resizeEvent(QResizeEvent* aEvent)
{
    TFrameTabBase::resizeEvent(aEvent);
    // No layout manages Panel1, so it has to follow the tab's size by hand.
    Panel1->setGeometry(rect());
}

int TfmGW::ButtonCount() const
{
    return lbPluginList->count();
}

TPluginBtn* TfmGW::Button(int aRow) const
{
    // The cast holds because addPlugin gives its rows a TPluginBtn. The row must lie between 0 and
    // ButtonCount() - 1.
    return static_cast<TPluginBtn*>(lbPluginList->itemWidget(lbPluginList->item(aRow)));
}

bool TfmGW::ButtonVisible(int aRow) const
{
    return !lbPluginList->item(aRow)->isHidden();
}

void TfmGW::PluginUpdate(const TGWPlugInItemList& aList)
{
    lbPluginList->setUpdatesEnabled(false);
    // Clearing also disposes of the buttons, so a TPluginBtn pointer taken earlier must not be
    // used after an update.
    lbPluginList->clear();
    try {
        for (int i = 0; i < aList.Count(); ++i)
            addPlugin(*aList.GetItemObjects(i));
    } catch (const std::exception& e) {
        AddLog(lolInfo, QStringLiteral("Plugin List Update Exception : ") + QString::fromUtf8(e.what()));
    }
    // Stands after the catch so that the list paints again even when an item failed; the buttons
    // added before the failure stay.
    lbPluginList->setUpdatesEnabled(true);
    // Needed besides the call in addPlugin, which does not run for an empty list.
    Panel1->hide();
}

void TfmGW::addPlugin(const TGWPlugInItem& aItem)
{
    auto* button = new TPluginBtn(lbPluginList);
    button->setPluginName(aItem.PluginCaption);
    button->setIcon(aItem.PluginIcon);
    button->setPluginHint(aItem.PluginCaption);
    button->setPluginUrl(aItem.PluginUrl);
    button->setPluginUrlParam(aItem.PluginParamStr);
    button->setPluginIndex(aItem.PluginIndex);
    button->setReqDir(aItem.PluginReqDir);
    // Sorted by index; equal indexes keep their order of arrival.
    int row = 0;
    // Walks past equal indexes too. With rows of index 1, 3, 3 a new 3 lands at row 3, behind its
    // equals, and a new 2 at row 1. This relies on the rows being sorted already.
    while (row < ButtonCount() && Button(row)->PluginIndex() <= aItem.PluginIndex)
        ++row;
    auto* item = new QListWidgetItem;
    // A row is 47 px tall (43 + 4), as the list's own spacing is 0.
    item->setSizeHint(QSize(0, kButtonHeight + kButtonSpacing));
    lbPluginList->insertItem(row, item);
    // The item must be in the list first, since the widget is attached to its place there.
    lbPluginList->setItemWidget(item, button);
    Panel1->hide();
}

// Neither adds nor reorders rows. A button whose caption is not in the list is hidden, not
// removed, so a later refresh can show it again.
void TfmGW::UpdateAllItems(const TGWPlugInItemList& aList)
{
    for (int row = 0; row < ButtonCount(); ++row) {
        TPluginBtn* button = Button(row);
        const TGWPlugInItem* item = aList.FindObjByMenuName(button->PluginName());
        if (!item) {
            lbPluginList->item(row)->setHidden(true);
            continue;
        }
        button->setPluginUrl(item->PluginUrl);
        button->setBadgeCount(item->BadgeCount);
        // A negative count hides the whole row; 0 keeps the row without a badge, and 5 shows it
        // with "5".
        lbPluginList->item(row)->setHidden(item->BadgeCount < 0);
    }
    lbPluginList->viewport()->update();
}

TPluginBtn* TfmGW::MailButton() const
{
    for (int row = 0; row < ButtonCount(); ++row)
        if (IsMailCaption(Button(row)->PluginName()))
            return Button(row);
    return nullptr;
}

void TfmGW::GWMsgCountEvent(int aCount)
{
    if (TPluginBtn* mail = MailButton())
        mail->setBadgeCount(aCount);
}

void TfmGW::clickButton(int aRow)
{
    lbPluginList->setCurrentRow(aRow);
    doShowGW();
}

bool TfmGW::eventFilter(QObject* aWatched, QEvent* aEvent)
{
    if (aWatched == lbPluginList && aEvent->type() == QEvent::KeyRelease && lbPluginList->currentItem()) {
        const int key = static_cast<QKeyEvent*>(aEvent)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter)
            doShowGW();
    }
    // The event is passed on after the page was opened, so the list's own key handling still takes
    // place.
    return TFrameTabBase::eventFilter(aWatched, aEvent);
}

void TfmGW::doShowGW()
{
    const int row = lbPluginList->currentRow();
    if (row < 0)
        return;
    const TPluginBtn* button = Button(row);
    // Asked for at each opening, as the session may have no manager at the moment; ordinary pages
    // then do not open, while the attendance page does not need one.
    TOrgChartMgr* charts = FServices.OrgChartMgr ? FServices.OrgChartMgr() : nullptr;
    if (!button->PluginUrl().contains(QLatin1String(kAttendPage))) {
        if (charts)
            charts->openGWWebPage(button->PluginUrl(), button->PluginUrlParam(), button->EncFileName(),
                button->ReqDir() == 0, QStringLiteral("get"));
    } else {
        // Joining with '&' presupposes that the address already has a query, as in "page?a=1"
        // followed by "b=2".
        showAttendPage(button->PluginUrl() + u'&' + button->PluginUrlParam());
    }
    if (IsMailCaption(button->PluginName()) && charts)
        charts->removeMsgCount();
}

QWebEngineView* TfmGW::WebBrowser1() const
{
    return FWebBrowser1 ? FWebBrowser1->View() : nullptr;
}

void TfmGW::showAttendPage(const QString& aUrl)
{
    // The plug-in list comes from the chart: only web pages are shown.
    const QUrl url(aUrl);
    if (!IsWebUrl(url)) {
        AddLog(
            lolWarn, QStringLiteral("TfmGW / refused a page of scheme \"%1\"").arg(url.scheme().toLower()));
        return;
    }
    // The view is made once, on the first attendance page, and reused; later calls only give it a
    // new address.
    if (!FWebBrowser1) {
        // Without the engine (the reason is in the log) the buttons stay.
        IWebModule* web = LoadedWebModule();
        if (!web)
            return;
        TWebViewHandlers handlers;
        // Set before the first SetUrl, so that the first load already passes through the
        // navigation rule.
        handlers.OnNavigation = AcceptGWNavigation;
        FWebBrowser1 = web->NewWebView(Panel1, std::move(handlers));
        FWebBrowser1->Widget()->setObjectName(QStringLiteral("WebBrowser1"));
        Panel1->layout()->addWidget(FWebBrowser1->Widget());
    }
    FWebBrowser1->SetUrl(url);
    Panel1->setGeometry(rect());
    // Panel1 and the button list are siblings, so the panel has to be lifted to cover the buttons.
    Panel1->raise();
    Panel1->show();
}
