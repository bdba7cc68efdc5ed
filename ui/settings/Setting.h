#pragma once
// The settings dialog: the user's own profile, his macros and the
// application options. Every option is written to option.ini as soon as its
// control changes (there is no apply or cancel); the profile is sent only by
// its save button, on a worker so the dialog stays responsive.
#include "foundation/base/AppOption.h"
#include "foundation/thread/BackgroundTask.h"
#include "ui/forms/ElidedLineEdit.h"
#include "ui/forms/UiServices.h"

#include <QDialog>
#include <QWidget>

#include <atomic>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QTabWidget;
class QToolButton;
class TBuddy;
class TBuddyMgr;
class TFrameMacro;
class TMacroMgr;
class TOrgChartMgr;

// The profile fields the settings dialog sends.
struct TProfileFields {
    QString UserName, UserNic, UserTel;
    QString ImageBase64, ImagePath; // the picture as Base64 text, and its file when it was changed
    QString OfficeTel, OfficeExt;
};

// What the settings dialog reaches of the session; all unset without one.
struct TSettingSession {
    // Keeps the sent profile and stores it (main thread); true on success.
    using TApplyProfile = std::function<bool()>;
    // Uploads the picture and publishes the profile (a worker thread); a set
    // aAbort ends the uploads and the request at once.
    using TSendProfile = std::function<TApplyProfile(const std::atomic<bool>* aAbort)>;

    std::function<TBuddyMgr*()> BuddyMgr; // the user's own record
    std::function<TOrgChartMgr*()> OrgChartMgr; // the chart kind and the groupware
    std::function<TMacroMgr*()> MacroMgr;
    std::function<QString()> FileStorePath; // the download folder
    std::function<void(const QString& aFolder)> SetFileStorePath;
    // The first step of a profile save (main thread): empty when there is
    // no own record to update.
    std::function<TSendProfile(const TProfileFields& aFields)> PrepareProfileSave;
};

// The profile editor of the settings dialog.
class TFrameProfile : public QWidget {
public:
    explicit TFrameProfile(QWidget* aParent = nullptr);

    // Fills the fields from the user's own record (aChart: the chart in use),
    // once: later calls change nothing.
    void LoadOwnProfile(const TBuddy* aMe, const TOrgChartMgr* aChart);
    // A picture as Base64 PNG text; a blank or unchanged text changes nothing.
    void SetImgBase64(const QString& aValue);
    // Puts in a picture file: its centred square thumbnail; false (nothing
    // changed) when the file is no image.
    bool SetImageFile(const QString& aPath);
    const QString& ImgBase64() const { return FImgBase64; }
    bool UserImgChanged() const { return FUserImgChanged; }
    const QString& UserImgFilePath() const { return FUserImgFilePath; }

    QLabel* imgUserPic;
    QLabel* lbNoImage;
    QPushButton* btnEditPic;
    QLineEdit* edtUserName;
    QLineEdit* edtTel;
    QLineEdit* edtUserNic;
    QWidget* lyOffice;
    QLineEdit* edtOfficeTel;
    QLineEdit* edtOfficeExt;
    QPushButton* btnProfileSave;

private:
    bool FLoaded = false;
    QString FImgBase64;
    bool FUserImgChanged = false;
    QString FUserImgFilePath;
    bool FIsCustomOrgChartUser = true;
};

enum TRestartItem { ritD2DUse = 1, ritDisableRoomReuse = 2 };

class TfrmSetting : public QDialog {
public:
    explicit TfrmSetting(QWidget* aParent = nullptr);

    void setPrompt(IUserPrompt* aPrompt) { FPrompt = aPrompt; }
    // Fills every tab from the session and the options; the change handlers
    // write from then on.
    void init(TSettingSession aSession);
    bool RestartRequired() const { return FRestartItems != 0; }

    // Takes a download folder the user chose, when a file can be written in it.
    void ApplyFileStorePath(const QString& aFolder);
    // Sends the profile; the dialog shows the result and closes.
    void doProfileSave();
    // A profile save runs: the dialog stays open until its result is applied.
    bool Saving() const { return FSave.Busy(); }
    // Escape, the close button and the window manager: refused while a save runs.
    void reject() override;

    QTabWidget* tabs;
    TFrameProfile* FrameProfile1;
    TFrameMacro* FrameMacro1;
    QRadioButton* chkNoticeEnable;
    QRadioButton* chkNoticeDisable;
    QRadioButton* chkNoticeSoundEnable;
    QRadioButton* chkNoticeSoundDisable;
    QCheckBox* chkChatRoomPosSave;
    QCheckBox* chkChatRoomUseUrlParser;
    TElidedLineEdit* edtUserFileStorePath;
    QToolButton* btSearchFolder;
    QCheckBox* chkEnableMsgDel;
    QComboBox* cbIdleTime;
    QWidget* lyGWPluginNoti;
    QLabel* FLbGWPluginNoti;
    QCheckBox* chkGWPluginEmailNoti;
    QCheckBox* chkGWPluginEtcNoti;
    QCheckBox* chkEnableTestVersion;
    QCheckBox* chkClearFontUse;
    QCheckBox* chkD2DUse;
    QCheckBox* chkDX9Mode;

protected:
    void keyPressEvent(QKeyEvent* aEvent) override;

private:
    void Write(EAppOptionType aOption, bool aValue);
    void Write(EAppOptionType aOption, int aValue);
    void BindCheck(QCheckBox* aBox, EAppOptionType aOption);
    void BindPair(QRadioButton* aOn, EAppOptionType aOption);
    void ColourTabs();
    // Sizes the dialog so that the options page needs no scrolling where the screen has room.
    void FitToOptions();
    void btSearchFolderClick();
    void ProfileSaved(const TSettingSession::TApplyProfile& aApply);

    QScrollArea* FOptionsPage;
    TSettingSession FSession;
    IUserPrompt* FPrompt;
    bool FInited = false;
    int FRestartItems = 0;
    // Freeing the dialog (the program's end) cuts a save on its way short.
    TBackgroundTask FSave;
};
