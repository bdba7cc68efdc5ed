#pragma once
// The domain user manager: administrators of a domain register its users by
// e-mail address, remove them and grant or take away administrator rights.
// The requests of each action run on a worker thread of the dialog, one
// action at a time; the answer is taken on the main thread. A click on an
// action while one runs is ignored; "이름매핑" is disabled while the users
// load. Freeing the dialog cuts a running request short.
#include "foundation/thread/BackgroundTask.h"

#include <QDialog>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class IUserPrompt;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTimer;
class QToolButton;
class TBuddyMgr;
class TDomainAdmin;
class TFrameFormSubDefault;
class TTalkClientSetting;

// What the domain user manager reaches of the session; each getter answers
// null (or is unset) while the session has no settings store or managers.
struct TDomainUserServices {
    // A client of the domain administration requests.
    std::function<std::unique_ptr<TDomainAdmin>()> NewDomainAdmin;
    // The signed-in user's address and domain.
    std::function<const TTalkClientSetting*()> ClientSetting;
    // The contacts whose names the list can show.
    std::function<TBuddyMgr*()> BuddyMgr;
};

class TfrmDomainUserManager : public QDialog {
public:
    // Users asked for per listing request; only a full page asks for the next.
    static constexpr int kUserPageSize = 2000;
    static constexpr int kErrMsgMs = 5000;
    static constexpr int kNormalMsgMs = 2000;

    // aPrompt asks the removal question (message boxes when null).
    explicit TfrmDomainUserManager(QWidget* aOwner, IUserPrompt* aPrompt = nullptr);
    // Stops a running request and waits for its worker.
    ~TfrmDomainUserManager() override;

    // Keeps the services, loads the administrators, then the users.
    void init(TDomainUserServices aServices);

    // The addresses of the e-mail edit in alphabetical order, or nothing after
    // showing what is wrong with them.
    std::optional<QStringList> ParseEmail();
    // Each starts loading; aThen runs once the list is in.
    void getManagerList(std::function<void()> aThen = {});
    void getDomainUserList(std::function<void()> aThen = {});
    void ShowErrMsg(const QString& aMsg);
    void ShowNormalMsg(const QString& aMsg);

    const QStringList& ManagerList() const { return FManagerList; }
    // An action's requests are running.
    bool Busy() const { return FRequests.Busy(); }

    QLabel* txtRegUserCaption;
    QCheckBox* chkNameMatch;
    QToolButton* imgRefresh;
    QLineEdit* edtSearch;
    QListWidget* lvUserList;
    QLineEdit* edtUserId;
    QToolButton* btnClearUserId;
    QCheckBox* chkManager;
    QPushButton* btnRegister;
    QPushButton* btnChange;
    QPushButton* btnRemove;
    QFrame* popError;
    QLabel* txtErrMsg;
    QTimer* tmPopTimer;

    // Item data of a row.
    enum { kRoleUserId = 0x0100, kRoleDate, kRoleDetail, kRoleButton };

protected:
    bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

private:
    void btnRegisterClick();
    void btnChangeClick();
    void btnRemoveClick();
    void chkNameMatchChange();
    void lvUserListItemClick(QListWidgetItem* aItem);
    void ApplySearch();
    void ShowMsg(const QString& aMsg, const QColor& aColor, int aMs);
    QString RowDetail(const QString& aUserId, const QString& aDate) const;
    void ResetEdit();
    std::unique_ptr<TDomainAdmin> NewAdmin() const;
    // Runs aWork with aAdmin on the worker, then aDone here (it may start the
    // next action). Not while Busy.
    void StartRequest(std::unique_ptr<TDomainAdmin> aAdmin, std::function<void(TDomainAdmin&)> aWork,
        std::function<void()> aDone);

    IUserPrompt* FPrompt;
    TDomainUserServices FServices;
    bool FInited = false;
    QStringList FManagerList;
    TFrameFormSubDefault* FChrome;
    TBackgroundTask FRequests;
};
