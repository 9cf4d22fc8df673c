/*
 * Keeps open directory descriptors by path under one mutex, with a fixed lifetime and an eviction
 * order taken from a shared counter. Methods that drop entries move the descriptors into a local
 * declared before the lock guard; locals die in reverse order, so the mutex is free again before a
 * last reference goes.
 */
#include "storage/dir_cache.h"

#include <algorithm>
#include <utility>

namespace quarlo::storage {

std::shared_ptr<const File> DirCache::find(std::string_view path) {
  std::shared_ptr<const File> expired;  // closed once the lock is released
  std::lock_guard lk(mu_);
  auto it = entries_.find(path);
  if (it == entries_.end()) return nullptr;
  // Age counts from insert and a hit does not renew it, so a busy entry expires too.
  if (Clock::now() - it->second.opened >= ttl_) {
    expired = std::move(it->second.dir);
    entries_.erase(it);
    return nullptr;
  }
  it->second.used = ++lastUse_;
  return it->second.dir;
}

void DirCache::insert(std::string_view path, std::shared_ptr<const File> dir) {
  if (capacity_ == 0) return;
  std::shared_ptr<const File> dropped;
  std::lock_guard lk(mu_);
  auto it = entries_.find(path);
  if (it == entries_.end()) {
    if (entries_.size() >= capacity_) {
      // Scans all entries for the smallest `used`: with 5, 3 and 9, the one at 3 goes.
      auto oldest = std::min_element(
          entries_.begin(), entries_.end(),
          [](const auto& a, const auto& b) { return a.second.used < b.second.used; });
      dropped = std::move(oldest->second.dir);
      entries_.erase(oldest);
    }
    it = entries_.emplace(std::string(path), Entry{}).first;
  } else {
    dropped = std::move(it->second.dir);
  }
  it->second = Entry{std::move(dir), Clock::now(), ++lastUse_};
}

void DirCache::erase(std::string_view path) {
  std::shared_ptr<const File> dropped;
  std::lock_guard lk(mu_);
  auto it = entries_.find(path);
  if (it == entries_.end()) return;
  dropped = std::move(it->second.dir);
  entries_.erase(it);
}

void DirCache::clear() {
  decltype(entries_) dropped;
  std::lock_guard lk(mu_);
  dropped.swap(entries_);
}

}  // namespace quarlo::storage
