// The multipart uploads in progress as a listing shows them, and the selection of one
// page of them: prefix, delimiter, key and upload-ID markers and a maximum, as S3's
// ListMultipartUploads pages them.
//
// Pure values and functions: safe on any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "storage/object_info.h"
#include "util/timefmt.h"

namespace quarlo::storage {

// One upload in progress.
struct UploadInfo {
  std::string Key;  // the destination key (cleaned)
  std::string UploadID;
  util::Timestamp Initiated;  // when the upload was created
  ObjectChecksum Checksum;    // Algorithm and Type the upload asked for; may be empty

  bool operator==(const UploadInfo&) const = default;
};

struct UploadQuery {
  std::string_view Prefix;          // only keys that begin with it
  std::string_view Delimiter;       // keys holding it after the prefix fold into prefixes
  std::string_view KeyMarker;       // when set: only what sorts after it ...
  std::string_view UploadIDMarker;  // ... or, with it, the key's uploads after this one
  int Max = 1000;                   // uploads and common prefixes together; <= 0: none
};

struct UploadPage {
  std::vector<UploadInfo> Uploads;          // in listing order
  std::vector<std::string> CommonPrefixes;  // ascending, each once
  bool Truncated = false;                   // at least one more entry would follow
  // Where the next page starts (the last entry of a truncated page): a key and the
  // upload's ID, or a common prefix and "". Both empty when not truncated, or when a
  // truncated page holds nothing.
  std::string NextKeyMarker;
  std::string NextUploadIDMarker;
};

// Sorts uploads into listing order: by key (bytes), then initiation time, then ID.
void sortUploads(std::vector<UploadInfo>& uploads);

// One page of `sorted` (in listing order). An entry is an upload, or the common prefix
// (prefix up to and including the first delimiter after it) that its key folds into.
// The key marker skips every upload whose key sorts before it, and every common
// prefix at or before it; an upload whose key equals it is skipped too, unless an
// upload-ID marker is given: then the key's uploads listed after that upload follow
// (all of them when no upload of the key has that ID, so none is missed).
UploadPage selectUploads(const std::vector<UploadInfo>& sorted, const UploadQuery& q);

}  // namespace quarlo::storage
