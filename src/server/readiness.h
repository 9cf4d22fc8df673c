// Readiness: whether the server can serve now, as the readiness probe of the metrics
// listener reports it. The server is ready while it serves on every configured listener
// (none failed since) and the directory of every bucket is reachable.
// Thread-safe: pure functions of their arguments and the file system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarlo::server {

// Why the bucket `name` cannot be served from `dir` now, or nullopt when it can: the
// directory must exist, be a directory, and allow reading, writing and searching. The
// text names the bucket, never the host path ("bucket \"data\": directory unreachable:
// No such file or directory").
std::optional<std::string> bucketDirProblem(std::string_view name, const std::string& dir);

}  // namespace quarlo::server
