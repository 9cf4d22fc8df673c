// The fixed error values of request verification. Callers recognise them with
// util::Error::Is, never by their text; the verifiers return them unwrapped, all but
// ErrExpiresTooLong and ErrAccessDenied, whose texts vary.
// Every other verification failure is a plain error whose text is the whole message
// shown to the client. Thread-safe: the values are immutable.
#pragma once

#include "util/error.h"

namespace quarlo::auth {

// "no sigv4 signature present": neither a presigned query nor an Authorization header.
extern const util::Error ErrNoSignature;
// "signature does not match": unknown access key ID, or the signature differs.
extern const util::Error ErrSignatureMismatch;
// "request expired": request time too far from the clock, or a presigned URL outside
// its window.
extern const util::Error ErrRequestExpired;
// "chunk signature does not match": a chunk of a streaming body failed verification.
extern const util::Error ErrChunkSignatureMismatch;
// "session token expired or invalid": the request presents a session token that is
// unknown, expired, or was issued for another bucket or another access key ID.
extern const util::Error ErrInvalidSessionToken;
// "presigned URL lifetime too long": X-Amz-Expires beyond the operator's limit, or so
// long that the URL would never expire. Returned wrapped (WithCause) in an error whose
// text is the message for the client.
extern const util::Error ErrExpiresTooLong;
// "access key ID unknown": a Signature V2 request names a key ID the bucket does not
// have (Signature V4 reports that as ErrSignatureMismatch).
extern const util::Error ErrUnknownAccessKey;
// "access denied": a Signature V2 request refused outright (expired URL, no usable
// date, missing query parameters). Returned wrapped (WithCause) in an error whose text
// is the message for the client.
extern const util::Error ErrAccessDenied;
// "unexpected EOF": a streaming body ended before its final chunk.
extern const util::Error ErrUnexpectedEOF;

}  // namespace quarlo::auth
