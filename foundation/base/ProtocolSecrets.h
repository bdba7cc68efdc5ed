#pragma once
// Values built into the protocol that the messaging server (or files written
// by earlier versions) know as well. They are part of the wire: a different
// value breaks sign-in, message bodies, files or the settings file. Kept here,
// in one place, and never logged.
#include <cstdint>

// Mixed into the proof of a sign-in in the PC legacy mode.
inline constexpr char kLoginSalt[] = "$kettlebrookmirror7%";

// Mixed with the device UUID into the key of setting.json.
inline constexpr char kSettingFileSalt[] = "8619";

// Mixed with the message id into the per-message body key.
inline constexpr char kMessageKeySalt[] = "Qm7rTz2vKp4wXn8L";

// XORed over the last, partial block of an encrypted file, unless option.ini
// names the deployment's own value (FileTailXorByte).
inline constexpr uint8_t kFileTailXorByte = 0x5A;

// Mixed with the room id and the device UUID into the key under which a secret
// room's key is stored in the local database.
inline constexpr char kRoomKeyStorageSalt[] = "Wk8pLs3nVq6dRt1y";
