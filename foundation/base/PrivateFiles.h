#pragma once
// The user's own files (the store, its backups, sync markers, settings and
// logs) are readable by the user alone, whatever the umask: their folders are
// made 0700 and the files 0600.
#include <QByteArray>
#include <QString>

// Creates aPath with its parents; the folders it creates and aPath itself are
// made 0700 (existing parents keep their modes). True when aPath is a folder.
bool MakePrivateFolder(const QString& aPath);
// Creates aPath empty with mode 0600 when it does not exist, else makes it
// 0600. True when it exists with that mode.
bool MakePrivateFile(const QString& aPath);
// Appends aBytes to aPath, creating it with mode 0600; true when all were written.
bool AppendPrivateFile(const QString& aPath, const QByteArray& aBytes);
