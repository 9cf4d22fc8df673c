// Directories of one bucket that writes resolved lately, kept open so that the next
// write into the same directory works relative to its descriptor at once.
//
// An entry is only as good as the directory it was opened on. A directory removed
// since (here, by another instance on a shared file system, or by hand) no longer
// takes new names: creating one in it fails with ENOENT (ESTALE over some network file
// systems), and the caller then drops the entry and resolves the path again (see
// Bucket::tempIn). A directory moved elsewhere by hand would keep taking names; an
// entry is therefore used for a short time only (`ttl`) before its path is resolved
// again. Removals made here drop their entries at once.
//
// Bounded: at most `capacity` descriptors, the least recently used going first.
// Thread-safe; a descriptor handed out stays open while its holder keeps it, after its
// entry went.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "storage/file.h"

namespace quarlo::storage {

class DirCache {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t DefaultCapacity = 64;
  static constexpr Clock::duration DefaultTtl = std::chrono::seconds(1);

  explicit DirCache(size_t capacity = DefaultCapacity, Clock::duration ttl = DefaultTtl)
      : capacity_(capacity), ttl_(ttl) {}

  // The descriptor of the directory `path` (relative to the bucket, as given to
  // insert), or null when there is none younger than the time to live.
  [[nodiscard]] std::shared_ptr<const File> find(std::string_view path);
  // Keeps `dir`, just opened on `path`, replacing what was kept for it.
  void insert(std::string_view path, std::shared_ptr<const File> dir);
  // Forgets `path` (removed, or found to be gone).
  void erase(std::string_view path);
  // Forgets everything (the bucket closes).
  void clear();

 private:
  struct Entry {
    std::shared_ptr<const File> dir;
    Clock::time_point opened;
    std::uint64_t used = 0;  // lastUse_ when last found
  };
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  const size_t capacity_;
  const Clock::duration ttl_;
  std::mutex mu_;
  std::unordered_map<std::string, Entry, Hash, std::equal_to<>> entries_;  // guarded by mu_
  std::uint64_t lastUse_ = 0;                                              // guarded by mu_
};

}  // namespace quarlo::storage
