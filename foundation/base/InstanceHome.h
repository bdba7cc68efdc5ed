#pragma once
// The home of a running program: its folder in the user's data folder. One
// program runs per home (the single-instance lock lies in it), so the home
// names the instance wherever instances share a place, such as the user's
// runtime folder.
#include <QString>

// "<data>/Pelko/Sondric/", in the XDG data folder of this process.
QString InstanceHomeFolder();
// A short key of InstanceHomeFolder(), fit for a file name; the same home
// reached through a symbolic link gives the same key.
QString InstanceHomeKey();
