#pragma once
// What the room manager needs of a chat window. The chat window itself lives
// in the user interface; it registers a factory with the manager, which makes
// one window per room, keeps it by room id and shows it. The manager does not
// own its windows: a window frees itself when the user closes it, or when the
// manager asks it to, and then reports OnChatRoomDestroy. Main thread only.
#include "foundation/base/TalkTypes.h"

#include <QString>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

class TChatRoom;

class IChatRoomForm {
public:
    using TJson = nlohmann::ordered_json;

    virtual ~IChatRoomForm() = default;

    // The session's settings folder: the window keeps its position file there.
    virtual void setAppSettingPath(const QString& aPath) = 0;
    // Builds the view for the room and binds it to the room's events; null
    // unbinds them and sets the room not shown. The window holds the room
    // until it is handed another one or null.
    virtual void setChatRoom(std::shared_ptr<TChatRoom> aChatRoom) = 0;
    virtual TChatRoom* getChatRoom() const = 0;
    virtual void Show() = 0;
    // An open window shown again: brought to the front, un-minimised and
    // active, its view at the latest message.
    virtual void ShowByNotiClicked() = 0;
    // The window is the active window of the desktop.
    virtual bool IsActive() const = 0;
    // Sends a text, or with aFileAttach the file at the path aText, as if the user had.
    virtual void doMsgSend(const QString& aText, bool aFileAttach) = 0;
    virtual void doEmoticonSend(const TJson& aEmoticon) = 0;
    // Queued while the view is not ready, then sent in order.
    virtual void ReserveForwardTextMsg(const QString& aText) = 0;
    virtual void ReserveForwardAttachMsg(const QString& aFilePath) = 0;
    virtual void ReserveForwardEmoticonMsg(TJson aEmoticon) = 0;
    virtual void updateDomainPolicy() = 0;
    // The emoticon catalogue arrived: emoticons shown without their picture
    // and an open emoticon picker take the catalogue's pictures.
    virtual void EmoticonListSynced() = 0;
    // Frees the window once the current event is handled.
    virtual void Release() = 0;
    // Frees the window at once; it reports OnChatRoomDestroy while it goes.
    virtual void CloseNow() = 0;

    // Raised while the window is destroyed, after its view let go of the room.
    std::function<void(const QString& aRoomID)> OnChatRoomDestroy;
};

// Makes the (visible) window of a room; registered by the user interface.
using TChatRoomFormFactory = std::function<IChatRoomForm*(const QString& aRoomId, ERoomType aRoomType)>;
