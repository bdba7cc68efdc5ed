#pragma once
// The domain user manager: administrators of a domain register its users by
// e-mail address, remove them and grant or take away administrator rights.
// Every request is synchronous on the main thread.
#include <QDialog>
#include <QStringList>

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
class TFrameFormSubDefault;
class TTalkMgr;

class TfrmDomainUserManager : public QDialog {
public:
    // Users asked for per listing request; the list is fetched page by page.
    static constexpr int kUserPageSize = 2000;
    static constexpr int kErrMsgMs = 5000;
    static constexpr int kNormalMsgMs = 2000;

    // aPrompt asks the removal question (message boxes when null).
    explicit TfrmDomainUserManager(QWidget* aOwner, IUserPrompt* aPrompt = nullptr);

    // Keeps the session (not owned), loads the administrators, then the users.
    void init(TTalkMgr* aTalkMgr);

    // The addresses of the e-mail edit in alphabetical order, or nothing after
    // showing what is wrong with them.
    std::optional<QStringList> ParseEmail();
    void getManagerList();
    void getDomainUserList();
    void ShowErrMsg(const QString& aMsg);
    void ShowNormalMsg(const QString& aMsg);

    const QStringList& ManagerList() const { return FManagerList; }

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
    void keyPressEvent(QKeyEvent* aEvent) override;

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

    IUserPrompt* FPrompt;
    TTalkMgr* FTalkMgr = nullptr;
    bool FInited = false;
    QStringList FManagerList;
    TFrameFormSubDefault* FChrome;
};
