/*
 * Gives each fixed verification failure one shared value, which verifiers return as it is or, as
 * sigv2.cpp does with ErrAccessDenied and ErrExpiresTooLong, set as the cause of an error with its
 * own text.
 */
#include "auth/errors.h"

namespace quarlo::auth {

// A const at namespace scope has internal linkage unless declared extern first, so including
// errors.h is what lets other sources link to these.
const util::Error ErrNoSignature = util::Error::Sentinel("no sigv4 signature present");
const util::Error ErrSignatureMismatch = util::Error::Sentinel("signature does not match");
const util::Error ErrRequestExpired = util::Error::Sentinel("request expired");
const util::Error ErrChunkSignatureMismatch =
    util::Error::Sentinel("chunk signature does not match");
const util::Error ErrInvalidSessionToken =
    util::Error::Sentinel("session token expired or invalid");
const util::Error ErrExpiresTooLong = util::Error::Sentinel("presigned URL lifetime too long");
const util::Error ErrUnknownAccessKey = util::Error::Sentinel("access key ID unknown");
const util::Error ErrAccessDenied = util::Error::Sentinel("access denied");
const util::Error ErrUnexpectedEOF = util::Error::Sentinel("unexpected EOF");

}  // namespace quarlo::auth
