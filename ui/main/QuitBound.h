#pragma once
// The last bound of the program's end. Once its event loop has ended (the
// windows are gone), the program ends within kQuitTimeLimit, whatever its end
// still waits for: a wait that finding and bounding missed leaves a line in
// the day's log file and on stderr rather than a program that runs on unseen. What must
// be kept is saved as it changes (the settings, the sync markers, the
// store's transactions), so an end cut short loses no more than a crash.
#include <chrono>

// Longer than every wait a quit makes on purpose (kSignOutWaitAtQuit comes
// before the event loop ends) and than a session's end on a loaded machine.
inline constexpr std::chrono::seconds kQuitTimeLimit { 20 };

// Ends the process with aExitCode once aLimit has passed, unless it has ended
// before. Call it once, as main() leaves the event loop.
void BoundTheProgramEnd(int aExitCode, std::chrono::milliseconds aLimit = kQuitTimeLimit);
