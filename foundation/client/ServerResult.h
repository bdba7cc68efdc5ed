#pragma once
// The "result" numbers of the server's replies. The numbers stand only here
// and where a reply is read or written; everything else names them. Some
// addresses give one number different meanings, so some names share a number.
enum TServerResult : int {
    srNoReply = -1, // no reply, or one without a numeric "result"
    srOk = 0,
    srTempSession = 1, // sign-in, first step: a temporary session is held as well
    srSeqReset = 2, // message sync: the sequence starts again
    srNoData = 2, // asynchronous requests: the server has nothing for this one
    srServiceStopped = 7, // sign-in, first step
    srNoMembership = 7, // sign-in, code step
    srAccountNotFound = 8, // sign-in, first step
    srWrongCode = 8, // sign-in, code step
    srWrongPassword = 11, // sign-in, code step: password or code
    srCodeExpired = 12, // sign-in, code step
    srTooManyTries = 13, // sign-in, code step
    srUnknownAccount = 18, // sign-in, first step
    srUnauthorized = 97, // also what an HTTP 401 is reported as
    srAuthChanged = 98, // legacy sign-in
    srProtocolMismatch = 99,
};
