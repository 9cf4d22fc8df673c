// Helpers of CopyObject and RenameObject, whose handlers are members of Server.
#pragma once

#include <string>
#include <string_view>

namespace quarlo::s3api {

// The source key of an "x-amz-copy-source" value ("[/]bucket/percent-encoded-key[?...]"):
// one leading "/" and everything from the first "?" dropped, the bucket part ignored,
// the rest query-decoded ("+" is a space; kept as sent when an escape is malformed).
// "" when no "/" follows the bucket part or nothing follows that "/".
std::string parseCopySource(std::string_view value);

}  // namespace quarlo::s3api
