#pragma once
// The one way a file name that came from a peer or a server becomes part of a
// local path: only its last component survives, so the file lands inside the
// folder the caller chose, whatever the sender wrote.
#include <QString>

// The most bytes a file name may have on the usual file systems.
inline constexpr qsizetype kMaxFileNameBytes = 255;

// The base name of aName: the text after its last "/" or "\", without control
// characters and without the bidirectional marks that make a name show
// another extension, cut to aMaxBytes (UTF-8, whole characters) keeping its
// extension; a caller that adds to the name passes what is left for it.
// Empty when nothing usable is left ("", "." or "..").
QString SanitizeFileName(const QString& aName, qsizetype aMaxBytes = kMaxFileNameBytes);
