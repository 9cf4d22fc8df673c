// What a write is checked against before anything is stored: the digests of its body
// (computed while it streams, beside the MD5 of its ETag) and a condition on the
// version now at its key.
//
// Plain values and callbacks; a write calls them on its own thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "storage/object_info.h"
#include "util/checksum.h"
#include "util/error.h"

namespace quarlo::storage {

// Raw digests of an upload body; each is empty when it was not asked for.
struct BodyDigests {
  std::string md5;
  std::string sha256;
  std::string checksum;  // of UploadChecks::checksum
};

struct UploadChecks {
  bool sha256 = false;                              // compute the body's SHA-256
  std::optional<util::ChecksumAlgorithm> checksum;  // compute it and record it with the object
  // Called once the body has been read to its end, with its digests. A failure ends the
  // write: nothing is stored and the error comes back unchanged.
  std::function<util::Status(const BodyDigests&)> verify;
};

// A condition on the object at the key (nullptr when there is none), decided under the
// key's stripe right before the new version is published, so that two conditional
// writers of one key are decided one after the other. A failure ends the write: nothing
// is stored and the error comes back unchanged.
using WriteCondition = std::function<util::Status(const ObjectInfo* current)>;

}  // namespace quarlo::storage
