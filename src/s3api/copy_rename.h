// Helpers of CopyObject, UploadPartCopy and RenameObject, whose handlers are members of
// Server. Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "s3api/conditions.h"
#include "storage/object_info.h"

namespace quarlo::s3api {

// The bucket and key an "x-amz-copy-source" value names.
struct copySourceName {
  std::string bucket;
  std::string key;
};

// The source of an "x-amz-copy-source" value ("[/]bucket/percent-encoded-key[?...]"):
// one leading "/" and everything from the first "?" dropped, then the bucket up to the
// first "/" and the key after it, each query-decoded ("+" is a space; kept as sent when
// an escape is malformed). nullopt when no "/" follows the bucket part or nothing
// follows that "/".
std::optional<copySourceName> parseCopySource(std::string_view value);

// True when the version `source` of a copy's source meets the x-amz-copy-source-if-*
// preconditions `c`: any that does not hold fails the copy, a would-be "not modified"
// included.
bool copySourceMeets(const readConditions& c, const storage::ObjectInfo& source);

}  // namespace quarlo::s3api
