#pragma once
// Base64 (RFC 4648 section 4) and Base64url (section 5) over ASCII byte arrays.
// No line breaks are written or accepted. The decoders never fail: malformed
// input yields an empty, shortened or zero-filled result, and damage is caught
// one level up (AES unpadding, JSON parsing).
#include <QByteArray>

QByteArray syn_Base64Encode(const QByteArray& data, bool padding);
QByteArray syn_Base64URLEncode(const QByteArray& data, bool padding);

// Empty unless the length is a multiple of 4. The first character outside the
// alphabet ("=" included) ends decoding; the result is then cut to 1 or 2 bytes
// short of the full size 3*(length/4), counted from the full size.
QByteArray syn_Base64Decode(const QByteArray& text);
// As above with "-" and "_", but any length: only whole groups of four are read
// and 1 to 3 trailing characters are ignored.
QByteArray syn_Base64URLDecode(const QByteArray& text);
