#pragma once
// The main window's services on a test's seams: its message boxes, desktop
// and clock, and sessions against the stand-in server.
#include "core/session/TalkMgr.h"
#include "tests/core/session/SessionTestSupport.h"
#include "tests/support/StandInServer.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/main/MainForm.h"

#include <memory>

namespace uitest {

inline TMainFormServices MainFormServicesOn(TScriptedPrompt& aPrompt, TFakeDesktop& aDesktop,
    TFakeClock& aClock, const testsupport::StandInServer& aServer)
{
    TMainFormServices services;
    services.Prompt = &aPrompt;
    services.Desktop = &aDesktop;
    services.Clock = aClock.Clock();
    services.MakeTalkMgr
        = [&aServer] { return std::make_unique<TTalkMgr>(sessiontest::EndpointsOf(aServer)); };
    return services;
}

} // namespace uitest
