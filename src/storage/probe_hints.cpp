/*
 * Ages hints out by whole generations instead of tracking each entry's use. New and reused hints
 * enter through insert, which turns the newer map into the older one before its estimated cost
 * would pass half the budget. Public calls hold the mutex throughout.
 */
#include "storage/probe_hints.h"

namespace quarlo::storage {

size_t ProbeHints::cost(const std::string& dirKey, const std::string& key) {
  // The two strings and roughly what the map spends on a node.
  return dirKey.size() + key.size() + 2 * sizeof(std::string) + 32;
}

void ProbeHints::insert(std::string dirKey, std::string key) {
  const size_t c = cost(dirKey, key);
  if (c > budget_ / 2) return;
  if (newerBytes_ + c > budget_ / 2) {
    older_ = std::move(newer_);
    newer_ = Map();
    newerBytes_ = 0;
  }
  auto [it, added] = newer_.try_emplace(std::move(dirKey), std::move(key));
  if (added) {
    newerBytes_ += c;
  } else {
    // Replacing: the key's length may differ.
    const size_t old = cost(it->first, it->second);
    // try_emplace leaves its arguments unmoved when the name is already present, so `key` is still
    // intact.
    it->second = std::move(key);
    newerBytes_ = newerBytes_ - old + cost(it->first, it->second);
  }
}

std::optional<std::string> ProbeHints::find(const std::string& dirKey) {
  std::lock_guard lk(mu_);
  if (auto it = newer_.find(dirKey); it != newer_.end()) return it->second;
  auto it = older_.find(dirKey);
  if (it == older_.end()) return std::nullopt;
  // Copy and erase before insert, which may replace older_ and invalidate `it`.
  std::string key = it->second;
  older_.erase(it);
  insert(dirKey, key);
  return key;
}

void ProbeHints::remember(const std::string& dirKey, const std::string& key) {
  std::lock_guard lk(mu_);
  older_.erase(dirKey);
  insert(dirKey, key);
}

void ProbeHints::forget(const std::string& dirKey) {
  std::lock_guard lk(mu_);
  if (auto it = newer_.find(dirKey); it != newer_.end()) {
    newerBytes_ -= cost(it->first, it->second);
    newer_.erase(it);
  }
  // Both generations can hold this name after a turnover, so erasing only the newer hint would
  // expose the older.
  older_.erase(dirKey);
}

}  // namespace quarlo::storage
