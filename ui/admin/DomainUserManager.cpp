/*
 * Lists the users of a domain and registers, removes or changes them through a TDomainAdmin that
 * works on a worker thread. init loads the managers first and the users after them, because a
 * row's role label is worked out from FManagerList as the row is built. A button click validates
 * the typed addresses and starts a request; its completion shows the outcome and, on success,
 * reloads the user list. Requests share FRequests, so the click handlers return early while Busy()
 * holds. Results pass from worker to completion in a shared_ptr that both lambdas hold.
 */
#include "ui/admin/DomainUserManager.h"

#include "core/buddy/Buddy.h"
#include "core/buddy/BuddyMgr.h"
#include "core/session/DomainAdmin.h"
#include "foundation/base/ShownText.h"
#include "foundation/platform/Syllable.h"
#include "foundation/settings/TalkClientSetting.h"
#include "ui/forms/FrameFormDefault.h"
#include "ui/forms/PlainText.h"
#include "ui/forms/SearchField.h"
#include "ui/forms/UiServices.h"

#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QSet>
#include <QSizeGrip>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// fromRgb ignores the alpha byte, so these values, whose top byte is zero, still give opaque
// colours.
const QColor kErrColor = QColor::fromRgb(0xFF0000);
const QColor kNormalColor = QColor::fromRgb(0x0000CD);
constexpr int kRowHeight = 40;

// The users of the domain as the listing requests gave them: address and
// date, each address once.
struct TUserListing {
    // Kept in the order the server sent them; the date is empty when the row had none or it was
    // not a string.
    std::vector<std::pair<QString, QString>> Rows;
    // The rows of earlier pages are kept, so a failed listing can still fill part of the list
    // while the caption reports the failure.
    bool Failed = false; // a page did not come
    // Tells a reply without the array from an empty array: the first is captioned as having no
    // members, the second as a count of 0.
    bool AnyItems = false; // a page had its "items"
};

// On the worker. One request of offset 0 and the page size; only a page that
// came back full asks for the next, so a domain of more users is still listed
// whole and one of fewer is never asked past its end. A page that brings no
// address not seen yet ends the list, so a server that ignores the offset
// cannot loop it.
TUserListing ListUsers(const TDomainAdmin& aAdmin, int aPageSize)
{
    TUserListing listing;
    QSet<QString> seen;
    // With a page size of 100 and 250 users, offsets 0, 100 and 200 are asked, and the third
    // page's 50 rows end the loop. With exactly 200 users the third page comes back empty and ends
    // it through added == 0.
    for (int offset = 0;; offset += aPageSize) {
        const auto body = aAdmin.doUserSelect(offset, aPageSize);
        if (!body) {
            listing.Failed = true;
            break;
        }
        // A reply without an "items" array ends the listing without marking it failed, also on a
        // later page.
        if (!body->contains("items") || !(*body)["items"].is_array())
            break;
        listing.AnyItems = true;
        int added = 0;
        const auto& items = (*body)["items"];
        for (const auto& row : items) {
            if (!row.is_array() || row.empty() || !row[0].is_string())
                continue;
            const QString userId = QString::fromStdString(row[0].get<std::string>());
            if (seen.contains(userId))
                continue;
            seen.insert(userId);
            ++added;
            listing.Rows.emplace_back(userId,
                row.size() > 1 && row[1].is_string() ? QString::fromStdString(row[1].get<std::string>())
                                                     : QString());
        }
        // items.size() counts the raw rows, including malformed and repeated ones that were
        // skipped. Comparing added with the page size instead would end the listing early at a
        // full page holding one bad row.
        if (added == 0 || items.size() < size_t(aPageSize))
            break;
    }
    return listing;
}

// Built on first use and shared by the dialogs that were given no prompt of their own. Being
// static, it outlives them, so they can keep a plain pointer to it.
IUserPrompt& SystemPrompt()
{
    static TMessageBoxPrompt prompt;
    return prompt;
}

// A row: the address in bold, its detail under it, the rights at the right.
class TUserRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The rows take the list's width, so only their height counts.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        return { 1, kRowHeight };
    }

    // Draws from the item's data alone: the address comes from the display role, the second line
    // from kRoleDetail and the label from kRoleButton. The painter is shared with the other rows,
    // so its pen, brush and font are put back by save and restore.
    void paint(
        QPainter* aPainter, const QStyleOptionViewItem& aOption, const QModelIndex& aIndex) const override
    {
        aPainter->save();
        const QRect r = aOption.rect;
        aPainter->fillRect(r, aOption.state & QStyle::State_Selected ? QColor(0xE3F0FB) : QColor(Qt::white));
        aPainter->setPen(QColor(0xE6E6E6));
        aPainter->drawLine(r.bottomLeft(), r.bottomRight());

        const QString button = aIndex.data(TfrmDomainUserManager::kRoleButton).toString();
        // In a 40 pixel row the 22 pixel box starts 9 pixels down, which centres it.
        const QRect buttonRect(r.right() - 56, r.top() + (r.height() - 22) / 2, 48, 22);
        // The label text itself is the manager flag. The same literal is written when the list is
        // filled and compared when a row is clicked, so the three places have to change together.
        const bool manager = button == QStringLiteral("관리자");
        aPainter->setPen(manager ? QColor(0x3295E6) : QColor(0xAAADB2));
        aPainter->setBrush(manager ? QColor(0xEAF4FD) : QColor(0xF8F8F8));
        aPainter->drawRoundedRect(buttonRect, 3, 3);
        aPainter->drawText(buttonRect, Qt::AlignCenter, button);

        QFont bold = aOption.font;
        bold.setBold(true);
        // The upper line begins 8 pixels in and ends 4 pixels before the button box. For a 40
        // pixel row it is 18 high and starts at 3; the detail line is the same rectangle moved
        // down by 18, so it covers 21 to 39.
        const QRect text(r.left() + 8, r.top() + 3, buttonRect.left() - r.left() - 12, r.height() / 2 - 2);
        aPainter->setFont(bold);
        aPainter->setPen(QColor(0x333333));
        aPainter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
            aPainter->fontMetrics().elidedText(
                ShownLine(aIndex.data(Qt::DisplayRole).toString()), Qt::ElideRight, text.width()));
        aPainter->setFont(aOption.font);
        aPainter->setPen(QColor(0x888888));
        aPainter->drawText(text.translated(0, r.height() / 2 - 2), Qt::AlignLeft | Qt::AlignVCenter,
            aIndex.data(TfrmDomainUserManager::kRoleDetail).toString());
        aPainter->restore();
    }
};

QPushButton* MakeButton(const QString& aText, const char* aName, QWidget* aParent)
{
    auto* button = new QPushButton(aText, aParent);
    button->setObjectName(QLatin1String(aName));
    button->setFixedHeight(26);
    return button;
}

} // namespace

// Builds the widgets and connects them but requests nothing; the list stays empty until init
// brings the services.
TfrmDomainUserManager::TfrmDomainUserManager(QWidget* aOwner, IUserPrompt* aPrompt)
    : QDialog(aOwner, Qt::Dialog | Qt::FramelessWindowHint)
    , FPrompt(aPrompt ? aPrompt : &SystemPrompt())
{
    setObjectName(QStringLiteral("frmDomainUserManager"));
    resize(410, 460);
    setMinimumSize(410, 460);
    FChrome = new TFrameFormSubDefault(this);
    FChrome->init(QStringLiteral("도메인 사용자 관리"));
    QWidget* content = FChrome->ContentArea();

    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(12, 10, 12, 4);
    layout->setSpacing(6);

    auto* head = new QHBoxLayout;
    txtRegUserCaption = new QLabel(content);
    txtRegUserCaption->setObjectName(QStringLiteral("txtRegUserCaption"));
    head->addWidget(txtRegUserCaption, 1);
    chkNameMatch = new QCheckBox(QStringLiteral("이름매핑"), content);
    chkNameMatch->setObjectName(QStringLiteral("chkNameMatch"));
    head->addWidget(chkNameMatch);
    imgRefresh = new QToolButton(content);
    imgRefresh->setObjectName(QStringLiteral("imgRefresh"));
    imgRefresh->setText(QStringLiteral("⟳"));
    imgRefresh->setAutoRaise(true);
    imgRefresh->setCursor(Qt::PointingHandCursor);
    head->addWidget(imgRefresh);
    layout->addLayout(head);

    edtSearch = new QLineEdit(content);
    edtSearch->setObjectName(QStringLiteral("edtSearch"));
    edtSearch->setPlaceholderText(QStringLiteral("검색"));
    edtSearch->setClearButtonEnabled(true);
    ClearSearchOnEscape(*edtSearch);
    layout->addWidget(edtSearch);
    lvUserList = new QListWidget(content);
    lvUserList->setObjectName(QStringLiteral("lvUserList"));
    // setItemDelegate does not take ownership, so the list is made the delegate's parent to have
    // it freed along with the list.
    lvUserList->setItemDelegate(new TUserRowDelegate(lvUserList));
    // Holds because sizeHint gives the same size for every row; rows of differing height would be
    // laid out wrongly with this set.
    lvUserList->setUniformItemSizes(true);
    lvUserList->setFrameShape(QFrame::NoFrame);
    lvUserList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(lvUserList, 1);

    auto* editRow = new QHBoxLayout;
    auto* email = new QLabel(QStringLiteral("이메일"), content);
    email->setObjectName(QStringLiteral("lbEmail"));
    editRow->addWidget(email);
    edtUserId = new QLineEdit(content);
    edtUserId->setObjectName(QStringLiteral("edtUserId"));
    // The filter hides the message popup when the user comes back to this field.
    edtUserId->installEventFilter(this);
    editRow->addWidget(edtUserId, 1);
    btnClearUserId = new QToolButton(content);
    btnClearUserId->setObjectName(QStringLiteral("btnClearUserId"));
    btnClearUserId->setText(QStringLiteral("✕"));
    btnClearUserId->setAutoRaise(true);
    editRow->addWidget(btnClearUserId);
    chkManager = new QCheckBox(QStringLiteral("관리자"), content);
    chkManager->setObjectName(QStringLiteral("chkManager"));
    editRow->addWidget(chkManager);
    layout->addLayout(editRow);

    auto* buttons = new QHBoxLayout;
    btnRegister = MakeButton(QStringLiteral("등록"), "btnRegister", content);
    btnChange = MakeButton(QStringLiteral("변경"), "btnChange", content);
    btnRemove = MakeButton(QStringLiteral("제거"), "btnRemove", content);
    buttons->addStretch(1);
    buttons->addWidget(btnRegister);
    buttons->addWidget(btnChange);
    buttons->addWidget(btnRemove);
    layout->addLayout(buttons);

    popError = new QFrame(content);
    popError->setObjectName(QStringLiteral("popError"));
    popError->setStyleSheet(
        QStringLiteral("#popError { background: #FFFFFF; border: 1px solid #C8C8C8; border-radius: 4px; }"));
    auto* pop = new QVBoxLayout(popError);
    // Carries the server's words.
    txtErrMsg = NewPlainLabel(popError);
    txtErrMsg->setObjectName(QStringLiteral("txtErrMsg"));
    txtErrMsg->setWordWrap(true);
    pop->addWidget(txtErrMsg);
    // Part of the layout rather than floating over it: while hidden it takes no room, and showing
    // it makes the list above give up some height.
    layout->addWidget(popError);
    popError->hide();

    auto* grip = new QSizeGrip(content);
    grip->setObjectName(QStringLiteral("imgResize"));
    layout->addWidget(grip, 0, Qt::AlignRight | Qt::AlignBottom);

    tmPopTimer = new QTimer(this);
    tmPopTimer->setSingleShot(true);

    connect(tmPopTimer, &QTimer::timeout, popError, &QWidget::hide);
    connect(btnClearUserId, &QToolButton::clicked, this, [this] {
        edtUserId->clear();
        popError->hide();
    });
    connect(btnRegister, &QPushButton::clicked, this, [this] { btnRegisterClick(); });
    connect(btnChange, &QPushButton::clicked, this, [this] { btnChangeClick(); });
    connect(btnRemove, &QPushButton::clicked, this, [this] { btnRemoveClick(); });
    connect(chkNameMatch, &QCheckBox::toggled, this, [this] { chkNameMatchChange(); });
    connect(lvUserList, &QListWidget::itemClicked, this,
        [this](QListWidgetItem* aItem) { lvUserListItemClick(aItem); });
    connect(edtSearch, &QLineEdit::textChanged, this, [this] { ApplySearch(); });
    // A refresh during a running request is dropped, not queued. The scroll is passed as the
    // continuation because the new rows exist only once the listing has finished.
    connect(imgRefresh, &QToolButton::clicked, this, [this] {
        if (Busy())
            return;
        getDomainUserList([this] {
            if (lvUserList->count() > 0)
                lvUserList->scrollToTop();
        });
    });
}

TfrmDomainUserManager::~TfrmDomainUserManager() = default;

// The user listing is chained behind the manager request. Started the other way round, rows would
// be labelled from a manager list that had not been loaded yet.
void TfrmDomainUserManager::init(TDomainUserServices aServices)
{
    FServices = std::move(aServices);
    FInited = true;
    getManagerList([this] { getDomainUserList(); });
}

// The event is only observed and then passed on, so the field still gets its focus.
bool TfrmDomainUserManager::eventFilter(QObject* aWatched, QEvent* aEvent)
{
    if (aWatched == edtUserId && aEvent->type() == QEvent::FocusIn)
        popError->hide();
    return QDialog::eventFilter(aWatched, aEvent);
}

// Replaces FManagerList from the server's reply, then runs aThen. aThen also runs when no admin is
// available or no reply came, so a failure here does not keep init from going on to the users.
void TfrmDomainUserManager::getManagerList(std::function<void()> aThen)
{
    std::unique_ptr<TDomainAdmin> admin = NewAdmin();
    if (!admin) {
        if (aThen)
            aThen();
        return;
    }
    // The optional tells "no reply" from "no managers": without a reply the old FManagerList
    // stays, while a reply with an empty or missing "body" array empties it.
    auto managers = std::make_shared<std::optional<QStringList>>();
    StartRequest(
        std::move(admin),
        [managers](TDomainAdmin& aAdmin) {
            const auto reply = aAdmin.getDomainManagerList(QString());
            if (!reply)
                return;
            QStringList list;
            if (reply->contains("body") && (*reply)["body"].is_array())
                for (const auto& manager : (*reply)["body"])
                    if (manager.is_string())
                        list.append(QString::fromStdString(manager.get<std::string>()));
            *managers = std::move(list);
        },
        [this, managers, aThen = std::move(aThen)] {
            if (*managers)
                FManagerList = std::move(**managers);
            if (aThen)
                aThen();
        });
}

// The second line of a row: the date, or with name matching on, the buddy's name. An address that
// is not among the buddies then gets an empty line, not its date.
QString TfrmDomainUserManager::RowDetail(const QString& aUserId, const QString& aDate) const
{
    if (!chkNameMatch->isChecked())
        return aDate;
    TBuddyMgr* buddies = FServices.BuddyMgr ? FServices.BuddyMgr() : nullptr;
    TBuddy* buddy = buddies ? buddies->getBuddyByUserId(aUserId) : nullptr;
    return buddy ? buddy->getUserName() : QString();
}

// Reloads the rows and the caption. aThen runs after the rows are in, also when a page failed, but
// not when there is no admin to ask.
void TfrmDomainUserManager::getDomainUserList(std::function<void()> aThen)
{
    // RowDetail reads this checkbox while the rows are built. Unchecking it and keeping it
    // disabled until the listing is done means new rows start with their dates. If it was checked,
    // the uncheck also fires toggled, which puts the dates back on the old rows.
    chkNameMatch->setEnabled(false);
    chkNameMatch->setChecked(false);
    std::unique_ptr<TDomainAdmin> admin = NewAdmin();
    if (!admin) {
        txtRegUserCaption->setText(QStringLiteral("로딩 실패!!!"));
        chkNameMatch->setEnabled(true);
        return;
    }
    auto listing = std::make_shared<TUserListing>();
    StartRequest(
        std::move(admin), [listing](TDomainAdmin& aAdmin) { *listing = ListUsers(aAdmin, kUserPageSize); },
        [this, listing, aThen = std::move(aThen)] {
            // Holds back repainting while the rows are replaced, so the half-filled list is not
            // drawn; it is switched on again after the filter has run.
            lvUserList->setUpdatesEnabled(false);
            lvUserList->clear();
            for (const auto& [userId, date] : listing->Rows) {
                // Passing the list to the constructor both inserts the item and gives the list
                // ownership; the clear above deletes the previous items.
                auto* item = new QListWidgetItem(userId, lvUserList);
                item->setData(kRoleUserId, userId);
                item->setData(kRoleDate, date);
                item->setData(kRoleDetail, RowDetail(userId, date));
                item->setData(kRoleButton,
                    FManagerList.contains(userId) ? QStringLiteral("관리자") : QStringLiteral("일반"));
            }
            // New items start visible, so a search text still in the field has to be applied to
            // them again.
            ApplySearch();
            lvUserList->setUpdatesEnabled(true);
            if (listing->Failed)
                txtRegUserCaption->setText(QStringLiteral("로딩 실패!!!"));
            else if (!listing->AnyItems)
                txtRegUserCaption->setText(QStringLiteral("가입자 없음"));
            else
                txtRegUserCaption->setText(QStringLiteral("가입자 수 : %1 명").arg(lvUserList->count()));
            chkNameMatch->setEnabled(true);
            if (aThen)
                aThen();
        });
}

// Works from the address and date stored in each item, so switching between names and dates needs
// no new request.
void TfrmDomainUserManager::chkNameMatchChange()
{
    for (int i = 0; i < lvUserList->count(); ++i) {
        QListWidgetItem* item = lvUserList->item(i);
        item->setData(
            kRoleDetail, RowDetail(item->data(kRoleUserId).toString(), item->data(kRoleDate).toString()));
    }
}

// Hides the rows whose address and second line both lack the search text, ignoring case. The
// second line is whatever is shown at the time, so names can be found while name matching is on
// and dates while it is off. A blank search shows every row.
void TfrmDomainUserManager::ApplySearch()
{
    const QString text = edtSearch->text().trimmed();
    for (int i = 0; i < lvUserList->count(); ++i) {
        QListWidgetItem* item = lvUserList->item(i);
        item->setHidden(!text.isEmpty() && !item->text().contains(text, Qt::CaseInsensitive)
            && !item->data(kRoleDetail).toString().contains(text, Qt::CaseInsensitive));
    }
}

// Copies the row into the edit fields, from where the change and remove buttons take their
// address; they do not look at the list's selection.
void TfrmDomainUserManager::lvUserListItemClick(QListWidgetItem* aItem)
{
    edtUserId->setText(aItem->data(kRoleUserId).toString());
    chkManager->setChecked(aItem->data(kRoleButton).toString() == QStringLiteral("관리자"));
}

// Splits the field at semicolons into trimmed, lower-case addresses. The first bad one shows its
// error and rejects the whole input, so no request starts with part of a list. A returned list has
// at least one entry, which the callers' front() relies on.
std::optional<QStringList> TfrmDomainUserManager::ParseEmail()
{
    const TTalkClientSetting* setting = FServices.ClientSetting ? FServices.ClientSetting() : nullptr;
    const QString myId = setting ? setting->getUserId().toLower() : QString();
    const QString domain = setting ? setting->GetDomain() : QString();
    QStringList addresses;
    const QStringList parts = edtUserId->text().trimmed().split(u';');
    for (const QString& part : parts) {
        const QString address = part.trimmed().toLower();
        // Empty parts are passed over, so a trailing semicolon does no harm. It also means that an
        // empty myId, when there is no setting, cannot match an address below.
        if (address.isEmpty())
            continue;
        QString problem;
        if (address == myId)
            problem = QStringLiteral("자신의 e-mail은 관리할 수 없습니다.");
        else if (!ValidEmail(address))
            problem = QStringLiteral("잘못된 e-mail입니다.");
        else if (!TDomainAdmin::IsOfDomain(address, domain))
            problem = QStringLiteral("잘못된 도메인입니다.");
        else if (addresses.contains(address))
            problem = QStringLiteral("중복된 e-mail입니다.");
        if (!problem.isEmpty()) {
            ShowErrMsg(problem + QStringLiteral("\ne-mail : ") + address);
            return std::nullopt;
        }
        addresses.append(address);
    }
    if (addresses.isEmpty()) {
        ShowErrMsg(QStringLiteral("e-mail을 입력해주세요. 다수입력은 세미콜론(;)으로 구분합니다."));
        return std::nullopt;
    }
    // Sorted, so requests go out in alphabetical order and the removal question names the
    // alphabetically first address, whatever the typing order.
    addresses.sort();
    return addresses;
}

// Runs inside a request's completion and starts the next request from there. It leaves the popup
// alone, so the success message shown just before stays up during the reload.
void TfrmDomainUserManager::ResetEdit()
{
    edtUserId->clear();
    getDomainUserList();
}

// Gives null when the service is unset or supplies nothing. The admin keeps a pointer to the flag
// inside FRequests, so it must not be used after the dialog is gone.
std::unique_ptr<TDomainAdmin> TfrmDomainUserManager::NewAdmin() const
{
    std::unique_ptr<TDomainAdmin> admin = FServices.NewDomainAdmin ? FServices.NewDomainAdmin() : nullptr;
    if (admin)
        admin->SetAbortFlag(&FRequests.AbortFlag());
    return admin;
}

// aWork runs on the worker and must not touch widgets; aDone runs afterwards and may.
void TfrmDomainUserManager::StartRequest(std::unique_ptr<TDomainAdmin> aAdmin,
    std::function<void(TDomainAdmin&)> aWork, std::function<void()> aDone)
{
    // The unique_ptr becomes a shared_ptr to keep the lambda copyable, as std::function requires
    // of what it holds. The lambda owns the admin, which therefore lives as long as the work does.
    FRequests.Start(
        [admin = std::shared_ptr<TDomainAdmin>(std::move(aAdmin)), work = std::move(aWork)] { work(*admin); },
        std::move(aDone));
}

// Adds the addresses one after another and stops at the first refusal. With three addresses and
// the second refused, the first has been accepted already and the third is not sent. The field
// keeps its text after a refusal.
void TfrmDomainUserManager::btnRegisterClick()
{
    if (Busy())
        return;
    const auto addresses = ParseEmail();
    if (!addresses)
        return;
    std::unique_ptr<TDomainAdmin> admin = NewAdmin();
    if (!admin)
        return;
    // The first refusal, and what the server said.
    auto refusal = std::make_shared<std::optional<QString>>();
    StartRequest(
        std::move(admin),
        [addresses = *addresses, refusal](TDomainAdmin& aAdmin) {
            for (const QString& address : addresses) {
                const TDomainAdmin::TUserManageResult added = aAdmin.doUserManage(umtAdd, address);
                if (!added.Ok) {
                    *refusal = added.ErrorMsg;
                    return;
                }
            }
        },
        [this, count = int(addresses->size()), refusal] {
            if (*refusal) {
                ShowErrMsg(QStringLiteral("등록 실패 : ") + **refusal);
                return;
            }
            // The count was cast to int to match %d, since a list's size is a wider type in some
            // Qt versions.
            ShowNormalMsg(QString::asprintf("%d 명을 등록했습니다.", count));
            ResetEdit();
        });
}

// Changes the manager right of a single user. FManagerList decides whether there is anything to
// do, so a request goes out only when the checkbox differs from what is known locally.
void TfrmDomainUserManager::btnChangeClick()
{
    if (Busy())
        return;
    const auto addresses = ParseEmail();
    if (!addresses)
        return;
    if (addresses->size() > 1) {
        ShowErrMsg(QStringLiteral("변경/삭제 작업은 1명씩 가능합니다."));
        return;
    }
    const QString address = addresses->front();
    const bool isManager = FManagerList.contains(address);
    const bool wantManager = chkManager->isChecked();
    if (isManager == wantManager) {
        if (isManager)
            ShowNormalMsg(address + QStringLiteral("는 이미 관리자 권한을 가지고 있습니다."));
        else
            ShowErrMsg(address + QStringLiteral("는 관리자가 아닙니다."));
        return;
    }
    std::unique_ptr<TDomainAdmin> admin = NewAdmin();
    if (!admin)
        return;
    // The address and the wanted right are captured by value: both fields stay editable while the
    // request runs, and the completion has to report on what was sent.
    auto ok = std::make_shared<bool>(false);
    StartRequest(
        std::move(admin),
        [address, wantManager, ok](TDomainAdmin& aAdmin) {
            *ok = aAdmin.doUserManage(wantManager ? umtAddOp : umtRemoveOp, address).Ok;
        },
        [this, address, wantManager, ok] {
            if (!*ok) {
                ShowErrMsg(wantManager
                        ? QStringLiteral("관리자 등록에 실패 하였습니다. 다시 시도해 주세요.")
                        : QStringLiteral("관리자 제거에 실패 하였습니다. 다시 시도해 주세요."));
                return;
            }
            if (wantManager) {
                ShowNormalMsg(QStringLiteral("관리자로 등록되었습니다."));
                // Updated by hand because ResetEdit reloads the users but not the managers.
                // Without this the reloaded row would still carry its old label.
                FManagerList.append(address);
            } else {
                ShowNormalMsg(QStringLiteral("관리자에서 제거되었습니다."));
                FManagerList.removeAll(address);
            }
            ResetEdit();
        });
}

// Removes the addresses after one question for them all. Unlike registering, it carries on after a
// refusal and counts the successes.
void TfrmDomainUserManager::btnRemoveClick()
{
    if (Busy())
        return;
    const auto addresses = ParseEmail();
    if (!addresses)
        return;
    // For three addresses the question names the first and says 2 more.
    const QString question = addresses->size() == 1
        ? addresses->front() + QStringLiteral(" 를 제거하시겠습니까?")
        : addresses->front() + QStringLiteral("외 %1명을 제거하시겠습니까?").arg(addresses->size() - 1);
    if (FPrompt->ShowMessage(this, mtInformation, question, mbYesNo) != mrYes)
        return;
    std::unique_ptr<TDomainAdmin> admin = NewAdmin();
    if (!admin)
        return;
    struct TRemoval {
        int Succeeded = 0;
        QString ErrMsg; // of the last request
    };
    auto removal = std::make_shared<TRemoval>();
    StartRequest(
        std::move(admin),
        [this, addresses = *addresses, removal](TDomainAdmin& aAdmin) {
            for (const QString& address : addresses) {
                // Checked between addresses so that closing the dialog does not start further
                // removals. The worker reads it through this, so the dialog has to outlive the
                // worker.
                if (FRequests.AbortFlag())
                    return;
                const TDomainAdmin::TUserManageResult removed = aAdmin.doUserManage(umtRemove, address);
                removal->ErrMsg = removed.ErrorMsg;
                if (removed.Ok)
                    ++removal->Succeeded;
            }
        },
        [this, count = int(addresses->size()), removal] {
            // A single address reports the server's message and stays in the field when it fails.
            // Several report a tally, such as 2 / 3 in the error colour, and reload the list even
            // after failures, since some users may be gone.
            if (count == 1) {
                if (removal->Succeeded == 0) {
                    ShowErrMsg(QStringLiteral("삭제 실패. 오류메시지 : ") + removal->ErrMsg);
                    return;
                }
                ShowNormalMsg(QStringLiteral("삭제되었습니다"));
            } else {
                const QString text
                    = QString::asprintf("%d / %d 명을 삭제했습니다", removal->Succeeded, count);
                if (removal->Succeeded == count)
                    ShowNormalMsg(text);
                else
                    ShowErrMsg(text);
            }
            ResetEdit();
        });
}

void TfrmDomainUserManager::ShowErrMsg(const QString& aMsg)
{
    ShowMsg(aMsg, kErrColor, kErrMsgMs);
}

void TfrmDomainUserManager::ShowNormalMsg(const QString& aMsg)
{
    ShowMsg(aMsg, kNormalColor, kNormalMsgMs);
}

// Both kinds of message share one label and one timer, so a new message replaces the old one.
void TfrmDomainUserManager::ShowMsg(const QString& aMsg, const QColor& aColor, int aMs)
{
    txtErrMsg->setText(aMsg);
    // A QLabel draws its text in the WindowText colour; the rest of the palette is kept.
    QPalette palette = txtErrMsg->palette();
    palette.setColor(QPalette::WindowText, aColor);
    txtErrMsg->setPalette(palette);
    popError->show();
    tmPopTimer->setInterval(aMs);
    // start() on a running timer begins anew, so a message that follows another closely gets its
    // full time instead of being hidden at the earlier one's deadline.
    tmPopTimer->start();
}
