/*
 * Builds the set of callbacks through which a talk view opens its dialogs. Apart from RoomSetting,
 * which points straight at a function, each callback creates or fetches its window, fills it from
 * the arguments and shows it. The services are captured by value, so the callbacks do not need the
 * services struct to stay alive. The macros and the settings path are captured as functions and
 * read at each opening.
 */
#include "ui/chat/dialogs/ChatWindowDialogs.h"

#include "core/room/ChatRoom.h"
#include "ui/chat/dialogs/AttachImgViewer.h"
#include "ui/chat/dialogs/CapImgViewer.h"
#include "ui/chat/dialogs/InviteDialogs.h"
#include "ui/chat/dialogs/RoomDialogs.h"
#include "ui/forms/ModalDialog.h"

namespace {

void OpenAt(QDialog* aDialog, const QPoint& aPos)
{
    // QPoint::isNull is true for (0, 0), so that point means "no position given" and leaves the
    // placement alone.
    if (!aPos.isNull())
        aDialog->move(aPos);
    OpenModal(aDialog);
}

} // namespace

TTalkViewDialogs ChatWindowDialogs(const TChatWindowDialogServices& aServices)
{
    TTalkViewDialogs dialogs;
    dialogs.RoomSetting = &OpenRoomTitleEditor;
    dialogs.AddUser = [orgChart = aServices.OrgChart](QWidget* aOwner, TChatRoom& aRoom, const QPoint& aPos,
                          std::function<void(const QString&)> aInvite) {
        auto* dialog = new TfrmChatRoomAddUser(aOwner, orgChart);
        dialog->init(&aRoom);
        dialog->OnConfirmBtnClickEvent = std::move(aInvite);
        OpenAt(dialog, aPos);
    };
    dialogs.RoomInfo = [](QWidget* aOwner, TChatRoom& aRoom, const QPoint& aPos) {
        auto* dialog = new TfrmChatRoomInfo(aOwner);
        dialog->init(&aRoom);
        OpenAt(dialog, aPos);
    };
    dialogs.RoomMacro = [macros = aServices.MacroMgr](QWidget* aOwner, TChatRoom& aRoom, const QPoint& aPos) {
        auto* dialog = new TfrmChatRoomMacro(aOwner);
        dialog->init(&aRoom, macros());
        OpenAt(dialog, aPos);
    };
    dialogs.Forward = [](QWidget* aOwner, TChatRoom& aRoom, const QString& aMsgId, const QPoint& aPos) {
        auto* dialog = new TfrmChatRoomMsgForward(aOwner);
        dialog->ForwardMsgId = aMsgId;
        dialog->init(&aRoom);
        OpenAt(dialog, aPos);
    };
    dialogs.UserProfile = [directory = aServices.OrgChart.BuddyMgr](TBuddy& aBuddy, QWidget* aOwner) {
        auto* dialog = new TfrmUserProfileDetail(aOwner);
        dialog->init({ aBuddy, directory });
        OpenAt(dialog, {});
    };
    dialogs.PreviewImage = [settingPath = aServices.AppSettingPath](QWidget* aOwner, const QString& aPath) {
        TformAttachImgViewer* viewer = TformAttachImgViewer::GetformAttachImgViewer(aOwner, settingPath());
        viewer->AssignImgFile(aPath);
        viewer->show();
        viewer->raise();
    };
    dialogs.ConfirmCapture = [](QWidget* aOwner, const QImage& aImage, std::function<void()> aConfirmed) {
        auto* viewer = new TformCapImgViewer(aOwner);
        // Nobody keeps a pointer to the viewer, so it frees itself once it closes.
        viewer->setAttribute(Qt::WA_DeleteOnClose);
        viewer->setImage(aImage);
        viewer->setOnModalResult(
            [confirmed = std::move(aConfirmed)](TformCapImgViewer::EModalResult aResult) {
                // A cancel, whether by the user or by the countdown, ends here without a word to
                // the caller.
                if (aResult == TformCapImgViewer::mrOk)
                    confirmed();
            });
        viewer->ShowModal();
    };
    return dialogs;
}
