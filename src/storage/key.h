// Object keys: validation, cleaning and the names reserved inside a bucket.
//
// Pure functions; thread-safe.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "util/error.h"

namespace quarlo::storage {

// The hidden top-level directories of every bucket. Keys may not enter them; the
// listing and usage walks skip them (only at the top level).
inline constexpr std::string_view metaDir = ".quarlo-meta";            // metadata records
inline constexpr std::string_view multipartDir = ".quarlo-multipart";  // multipart staging
inline constexpr std::array<std::string_view, 2> reservedDirs = {metaDir, multipartDir};

// Checks `key` and returns its cleaned form, the path of the object file relative to
// the bucket directory: runs of "/" collapsed, "." segments and a trailing "/" dropped,
// one leading "/" removed. Fails with ErrInvalidKey for the empty key, any ".."
// segment, a key that cleans to nothing, and keys inside `reservedDirs`; with the
// error of refusedKeyForm for a key of a refused form.
[[nodiscard]] util::Result<std::string> validateKey(std::string_view key);

// True when `key` names a folder marker: it ends in "/". Its cleaned form (validateKey)
// is the path of the folder's directory. "a/" and "a" are different keys; a bucket holds
// at most one of them, since "a" is either a directory or a file.
inline bool isFolderKey(std::string_view key) { return key.ends_with('/'); }

// True when `name`, an entry of the bucket directory itself, is one of `reservedDirs`.
bool isReservedDir(std::string_view name);

// True for a clean relative path as Root takes it: "/"-separated, non-empty segments,
// none of them "." or "..". Every key validateKey returns is one.
bool isCleanPath(std::string_view path);

// Why `key` is refused whatever the bucket holds: ErrNulInKey for a NUL byte,
// ErrTempNameKey for a segment shaped like a temporary upload file (isTempName);
// nullptr for any other key. validateKey refuses these first; the front end answers
// them with 400 before touching the bucket.
const util::Error* refusedKeyForm(std::string_view key);

// True for the name of a temporary upload file (contains ".uploading-", ends ".tmp").
bool isTempName(std::string_view name);

// The directory part of a clean relative path ("." when there is none).
std::string_view parentDir(std::string_view path);
// The last component of a clean relative path.
std::string_view baseName(std::string_view path);

}  // namespace quarlo::storage
