#pragma once
// Values built into the protocol that the messaging server knows as well.
// They are part of the wire: a different value breaks sign-in with every
// server. Kept here, in one place, and never logged.

// Mixed into the proof of a sign-in in the PC legacy mode.
inline constexpr char kLoginSalt[] = "$kettlebrookmirror7%";
