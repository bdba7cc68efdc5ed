#pragma once
// The one way a file name that came from a peer or a server becomes part of a
// local path: only its last component survives, so the file lands inside the
// folder the caller chose, whatever the sender wrote.
#include <QString>

// The base name of aName: the text after its last "/" or "\", without control
// characters and without the bidirectional marks that make a name show
// another extension, cut to the file system's 255 bytes (UTF-8, whole
// characters) keeping its extension. Empty when nothing usable is left ("",
// "." or "..").
QString SanitizeFileName(const QString& aName);
