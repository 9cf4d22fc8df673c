// Striped per-key locks.
//
// Writers of one key (or of one part of one upload) hold its stripe from the rename
// that publishes new content until the record describing it is written, so records
// are written in the order the contents were published and the record left behind
// always describes the surviving content. Never held while a body is copied.
// Thread-safe.
#pragma once

#include <array>
#include <bitset>
#include <functional>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

namespace quarlo::storage {

class KeyLocks {
 public:
  [[nodiscard]] std::unique_lock<std::mutex> lock(std::string_view key) {
    return std::unique_lock<std::mutex>(stripes_[index(key)]);
  }

  // Both stripes, in a fixed order (one lock when they coincide).
  [[nodiscard]] std::pair<std::unique_lock<std::mutex>, std::unique_lock<std::mutex>> lockTwo(
      std::string_view a, std::string_view b) {
    size_t i = index(a), j = index(b);
    if (i == j) return {std::unique_lock<std::mutex>(stripes_[i]), std::unique_lock<std::mutex>()};
    if (i > j) std::swap(i, j);
    std::unique_lock<std::mutex> first(stripes_[i]);
    return {std::move(first), std::unique_lock<std::mutex>(stripes_[j])};
  }

  // The stripes of all `keys`, each once, in a fixed order.
  template <class Range>
  [[nodiscard]] std::vector<std::unique_lock<std::mutex>> lockMany(const Range& keys) {
    std::bitset<kStripes> want;
    for (std::string_view k : keys) want.set(index(k));
    std::vector<std::unique_lock<std::mutex>> held;
    for (size_t i = 0; i < kStripes; ++i) {
      if (want.test(i)) held.emplace_back(stripes_[i]);
    }
    return held;
  }

 private:
  static constexpr size_t kStripes = 64;
  static size_t index(std::string_view key) { return std::hash<std::string_view>{}(key) % kStripes; }

  std::array<std::mutex, kStripes> stripes_;
};

}  // namespace quarlo::storage
