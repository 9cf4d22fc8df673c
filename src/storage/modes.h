// The permission bits the bucket code creates its directories and metadata records
// with (the process umask applies on top). Constants only.
#pragma once

#include <sys/types.h>

namespace quarlo::storage {

inline constexpr mode_t kDirMode = 0755;
inline constexpr mode_t kRecordMode = 0644;

}  // namespace quarlo::storage
