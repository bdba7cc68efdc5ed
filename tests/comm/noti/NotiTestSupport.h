#pragma once
// Helper of the tests that run a push-channel receiver against the stand-in.
#include "comm/noti/ClientNotiRcvAgent.h"
#include "tests/comm/agent/CommTestSupport.h"

namespace notitest {

// Signs aReceiver in as the session does: aUser's talk id and server token,
// and on each connect the authenticator and session key of aUser's settings.
inline void SignInAs(TClientNotiRcvAgent& aReceiver, const commtest::SignedInUser& aUser)
{
    aReceiver.setTalkID(aUser.account.talkId);
    aReceiver.setStID(aUser.account.stid);
    TTalkClientSetting* setting = aUser.setting.get();
    aReceiver.setOnRequireSessKey(
        [setting](TClientNotiRcvAgent*, QString& aAuthenticator, QString& aSessKey) {
            aAuthenticator = setting->Authenticator();
            aSessKey = setting->getSessKey();
        });
}

} // namespace notitest
