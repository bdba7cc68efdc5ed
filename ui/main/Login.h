#pragma once
// The sign-in screen: the e-mail address, and for a stored legacy account the
// password and the auto-login box. It only lays out and passes keys on; the
// main form checks the input and signs in.
#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TfmLogin : public QWidget {
public:
    using TMailInputKeyDownEvent = std::function<void()>;

    explicit TfmLogin(QWidget* aParent = nullptr);

    bool Legacy() const { return FLegacy; }
    // Shows the password rows for a legacy account, hides them otherwise.
    void setLegacy(bool aValue);
    bool IsLoginProcessing() const { return FIsLoginProcessing; }
    // While a sign-in runs, the processing layer replaces the rows.
    void setIsLoginProcessing(bool aValue);
    // Raised whenever the user edits the address.
    void setMailInputKeyDownEvent(TMailInputKeyDownEvent aValue)
    {
        FMailInputKeyDownEvent = std::move(aValue);
    }

    QLineEdit* edtEMail;
    QLineEdit* edtPassword;
    QLabel* lbPassword;
    QCheckBox* chkAutoLogin;
    QPushButton* btnLogin;

private:
    bool FLegacy = true; // the first setLegacy(false) lays the rows out
    bool FIsLoginProcessing = false;
    TMailInputKeyDownEvent FMailInputKeyDownEvent;
    QWidget* FLbItems;
    QWidget* FLyLoginProcessing;
    // Rows whose height depends on the mode: spacer, title, notice, address
    // label, password label, password, auto-login.
    QWidget* FRows[7];
};
