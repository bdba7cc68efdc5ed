#pragma once
// The custom organisation chart editor: the chart tree in make mode on the
// left, the user's contact list in make mode on the right (the user included,
// the memo pad left out); contacts are put into departments,
// nodes reordered and removed, the position titles edited, and the chart
// published to the domain ("공유") as a custom chart file.
//
// The chart is written and sent on a worker of the editor while the window
// goes on; closing the window ends the sending.
#include "foundation/thread/BackgroundTask.h"
#include "ui/buddy/UserList.h"
#include "ui/orgchart/OrgChart.h"
#include "ui/orgchart/OrgChartServices.h"

#include <QDialog>
#include <QTemporaryDir>

class QPushButton;
class TBuddy;
class TOrgChartTreeViewItem;
class TFrameFormSubDefault;

// What the chart editor reaches of the session.
struct TOrgChartEditorSession {
    TOrgChartSession Chart; // the tree's managers; the editor uses them too
    TUserListServices Contacts;
    // Uploads a chart file (which is gone afterwards) and announces it; true
    // on success. Runs on any thread; a set stop flag (may be null) ends it.
    using TSendOrgChart = std::function<bool(const QString& aPath, const std::atomic<bool>* aStop)>;
    // Makes the send of version aVersion ready (main thread); empty without a session.
    std::function<TSendOrgChart(int aVersion)> PrepareOrgChartSend;
};

class TfrmOrgChartManager : public QDialog {
public:
    explicit TfrmOrgChartManager(QWidget* aOwner, const TOrgChartServices& aServices = {});
    ~TfrmOrgChartManager() override;

    // Creates the tree and the contact list and loads the chart in use into
    // the tree, read on a worker; the buttons wait for it.
    void init(TOrgChartEditorSession aSession);
    void updateBuddyProfile(TBuddy* aBuddy);
    // A share of a sync's changes: the contact list takes it in one pass, as
    // the main window's buddy list does.
    void beginBuddyChanges();
    void endBuddyChanges();

    // The buttons' work.
    void doAddUser(); // "<<"
    void doRemove(); // ">>"
    void doMoveUp(); // "∧"
    void doMoveDown(); // "∨"
    void doPositions(); // "직급"
    void doPublish(); // "공유"
    // Builds the chart file from the tree, then writes and sends it on the
    // editor's worker; aDone hears the outcome here, unless the window closed.
    void publishChart(std::function<void(bool aSent)> aDone);
    // A chart is on its way: "공유" and "직급" wait for it.
    bool Publishing() const { return FPublish.Busy(); }

    TfmOrgChart* FrameOrgChart() const { return FFrameOrgChart; }
    TfmUserList* FrameUserList() const { return FFrameUserList; }
    QPushButton* btnUp;
    QPushButton* btnDown;
    QPushButton* btnAddUser;
    QPushButton* btnRemove;
    QPushButton* btnPos;
    QPushButton* btnShare;

private:
    // Puts a user node of aContact into aDepart, after its users.
    void addContactNode(TOrgChartTreeViewItem& aDepart, const TBuddy& aContact);
    // The chart's position titles as text, to tell a change; empty without any.
    std::string PositionsText() const;
    void setTreeButtonsEnabled(bool aValue);
    void setPublishButtonsEnabled(bool aValue);
    void relayout();
    void Message(const QString& aText);

    TOrgChartEditorSession FSession;
    TOrgChartServices FServices;
    TFrameFormSubDefault* FChrome;
    bool FInited = false;
    TfmOrgChart* FFrameOrgChart = nullptr;
    TfmUserList* FFrameUserList = nullptr;
    QTemporaryDir FFileDir; // private to the user: the chart file waits here for its upload
    TBackgroundTask FPublish; // after the folder: its worker is joined before the folder goes
};
