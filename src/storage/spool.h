// Streaming a body into a temporary file.
//
// The one copy loop of object and part uploads: blocks read straight into a buffer,
// written from there and hashed on the side (the MD5 of the ETag and whatever the
// upload's checks ask for, each on a helper thread of its own for long bodies); a body
// that can write itself (util::WriterTo: a file, or parts of files) copies itself in the
// kernel, and the digests, when asked for, are then read back from what it wrote.
// Thread-safe for distinct files.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "storage/file.h"
#include "storage/root.h"
#include "storage/upload_checks.h"
#include "util/reader.h"

namespace quarlo::storage {

struct Spooled {
  std::string tempPath;  // relative path of the temporary file
  BodyDigests digests;   // raw; each empty when it was not asked for
  std::int64_t size = 0;
  timespec stamp{};  // the version stamp set as the file's modification time
  File file;         // still open only with SpoolSync::Deferred
};

// How a spooled file reaches stable storage.
enum class SpoolSync {
  None,      // left to the kernel's write-back
  Now,       // write-back starts while the body arrives; fsync before the file is closed
  Deferred,  // as Now, but the file is left open in Spooled::file for the caller to
             // sync and close, so that it can start other writes first and one journal
             // commit can cover them all
};

// Copies `body` to its end into `tmp`, computing its MD5 when `md5` is set and the
// digests `checks` asks for, then passes them to `checks.verify` (when set), stamps the
// file with a fresh version stamp (durable.h) and, unless `sync` is Deferred, closes
// it. On any failure the temporary file is removed and the error returned; an error of
// `body` or of `checks.verify` comes back unchanged, so callers can recognise it.
[[nodiscard]] util::Result<Spooled> spool(const Root& root, TempFile tmp, util::Reader& body,
                                          bool md5, const UploadChecks& checks, SpoolSync sync);

// Renames the spooled file onto `target`; on failure removes it and returns the error.
[[nodiscard]] util::Status publish(const Root& root, const Spooled& s, std::string_view target);

}  // namespace quarlo::storage
