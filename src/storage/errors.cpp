/*
 * Defines the storage layer's sentinel errors, one shared object each, which recognition by
 * identity relies on. The header's extern declarations must come first: a namespace-scope const
 * would otherwise be local to this file.
 */
#include "storage/errors.h"

#include <cerrno>

namespace quarlo::storage {

const util::Error ErrNotFound = util::Error::Sentinel("object not found", ENOENT);
const util::Error ErrInvalidKey = util::Error::Sentinel("invalid object key");
const util::Error ErrNoSuchUpload = util::Error::Sentinel("no such upload");
const util::Error ErrInvalidPart = util::Error::Sentinel("invalid part");
const util::Error ErrPathEscapes = util::Error::Sentinel("path escapes from the bucket directory");
const util::Error ErrClosed = util::Error::Sentinel("bucket is closed");
const util::Error ErrTempNameKey = util::Error::Sentinel(
    "object key names a temporary upload file (a segment ending in .uploading-N.tmp)");
// The text is general; Bucket::pathConflict and Bucket::folderConflict attach this value as the
// cause beneath a message with the actual key and folder.
const util::Error ErrKeyConflict =
    util::Error::Sentinel("key conflicts with an object or folder of the bucket");
const util::Error ErrFolderContent = util::Error::Sentinel(
    "a key ending in \"/\" names a folder marker, which takes an empty body only");
const util::Error ErrFolderRename = util::Error::Sentinel(
    "a folder marker (a key ending in \"/\") can only be renamed to another folder key");
const util::Error ErrNulInKey = util::Error::Sentinel("object key contains a NUL byte");

}  // namespace quarlo::storage
