#pragma once
// Host names whose lookups a test decides, for a name server that cannot run
// here: the program or test binary that links NameLookups.cpp takes over
// getaddrinfo. A name under kUnansweredDomain is looked up as if the name
// server never answered: the lookup waits (until UnansweredFor has passed or
// the test ends the waiting lookups) and then fails; every other name is
// looked up as usual. The domain is under ".test", which no real name server
// answers.
#include <chrono>

namespace testsupport::lookups {

inline constexpr char kUnansweredDomain[] = ".unanswered.test";

// How long an unanswered lookup waits before it fails; ten minutes unless set.
void SetUnansweredFor(std::chrono::milliseconds aWait);
// The lookups of unanswered names waiting now.
int Waiting();
// Waits until at least aCount lookups of unanswered names wait; false when
// aTimeout passed first.
bool WaitForWaiting(int aCount, std::chrono::milliseconds aTimeout);
// Fails the unanswered lookups waiting now and waits until they have returned.
void EndWaiting();

} // namespace testsupport::lookups
