#pragma once
// What the session tells the interface: the handlers the main form sets on
// the session, kept in one place so that the session's components raise them
// without reaching into the session. All are raised on the main thread; an
// empty handler is skipped.
#include <QString>

#include <functional>

class TBuddy;
class TLoginRestClient;

struct TSessionEvents {
    using TNotifyEvent = std::function<void()>;
    using TRequestAuthNumber = std::function<void(TLoginRestClient* aSender)>;
    using TBuddyProfileUpdateEvent = std::function<void(TBuddy* aBuddy, bool aIsSelfDevice)>;
    using TBuddyUpdateEvent = std::function<void(TBuddy* aBuddy)>;
    using TConfirmSecretRoomInviteEvent = std::function<void(const QString& aMsg, const QString& aRoomId,
        const QString& aFromTalkId, const QString& aFromName, const QString& aFromUserId)>;
    using TConfirmSecretRoomInviteCancelEvent = std::function<void(const QString& aRoomId)>;
    using TTalkMgrActiveEvent = std::function<void(bool aActive)>;
    using TNotiMgrStatusEvent = std::function<void(bool aConnected)>;
    // The session cannot go on: the program shows the text and ends.
    using TFatalErrorEvent = std::function<void(const QString& aMessage)>;
    // The store's writes began to fail (aFailing) or succeed again.
    using TStoreWriteStateEvent = std::function<void(bool aFailing)>;

    TRequestAuthNumber OnRequestAuthNumber;
    TBuddyProfileUpdateEvent OnBuddyProfile;
    TBuddyUpdateEvent OnBuddyState;
    // Around each share of a sync's contact changes: the windows may gather
    // what the share's events change and show it once at its end.
    TNotifyEvent OnBuddyChangesBegin;
    TNotifyEvent OnBuddyChangesEnd;
    TConfirmSecretRoomInviteEvent OnConfirmSecretRoomInvite;
    TConfirmSecretRoomInviteCancelEvent OnConfirmSecretRoomInviteCancel;
    TTalkMgrActiveEvent OnTalkMgrActive;
    TNotifyEvent NoUserNameNotify;
    TNotifyEvent OnDomainPolicyUpdate;
    TNotifyEvent OnProtocolDismatch;
    TNotifyEvent OnUnauthorized;
    TNotiMgrStatusEvent OnNotiMgrStatus;
    TFatalErrorEvent OnFatalError;
    TStoreWriteStateEvent OnStoreWriteState;
    // The notification companion reported that it runs: the main window is shown.
    TNotifyEvent OnNotiAppActive;
    // Another program holds every port of the desktop notices' link: this
    // session shows no desktop notice.
    TNotifyEvent OnNotiLinkUnavailable;
};
