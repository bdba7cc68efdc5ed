#pragma once
// Loads the web module (ui/web/WebModule.h) when the first web view is made.
#include "ui/web/WebModule.h"

// The web module, loaded on the first call; null when it cannot be loaded
// (the reason is logged once). Main thread, after the application exists.
IWebModule* LoadedWebModule();
