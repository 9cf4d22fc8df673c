// Error values of the storage layer.
//
// Callers recognise these by identity (util::Error::Is), also when wrapped. Every
// operating-system error whose errno is ENOENT matches `ErrNotFound`.
// Thread-safe: the values are immutable.
#pragma once

#include "util/error.h"

namespace quarlo::storage {

// An object does not exist (or the key names a directory). Never shown to clients.
extern const util::Error ErrNotFound;
// `validateKey` rejected a key: "invalid object key".
extern const util::Error ErrInvalidKey;
// An upload ID names no upload of this bucket: "no such upload".
extern const util::Error ErrNoSuchUpload;
// A completion named a part that is not recorded or whose ETag differs: "invalid part".
extern const util::Error ErrInvalidPart;
// A path would resolve outside the bucket directory.
extern const util::Error ErrPathEscapes;
// The bucket was closed; no operation reaches its directory any more.
extern const util::Error ErrClosed;
// `validateKey` refused a key with a segment shaped like a temporary upload file
// (isTempName): such names are the server's own and never objects.
extern const util::Error ErrTempNameKey;
// A key's path collides with what the bucket holds: a folder it needs is an object
// ("a/b" or "a/" while "a" is an object), or the key names a folder that is not empty
// ("a" while "a/" or "a/b" exist). Comes wrapped with a text that names both sides.
extern const util::Error ErrKeyConflict;
// A folder marker (a key ending in "/") was given content: markers are empty.
extern const util::Error ErrFolderContent;
// A rename between a folder marker and an object key.
extern const util::Error ErrFolderRename;
// `validateKey` refused a key holding a NUL byte: the kernel would cut the name there
// and act on another file.
extern const util::Error ErrNulInKey;

}  // namespace quarlo::storage
