// Striped per-key locks.
//
// Writers of one key (or of one part of one upload) hold its stripe from the rename
// that publishes new content until the record describing it is written, so records
// are written in the order the contents were published and the record left behind
// always describes the surviving content. Never held while a body is copied.
//
// Thread-safety: KeyLocks is safe for concurrent use. A `Held` belongs to the thread
// that took it and releases its stripes when destroyed there.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string_view>
#include <utility>

namespace quarlo::storage {

class KeyLocks {
  static constexpr size_t kStripes = 64;

 public:
  // The stripes one caller holds. Whoever writes a record takes one and asserts that it
  // covers the record's key.
  class Held {
   public:
    Held(Held&& other) noexcept
        : owner_(other.owner_), stripes_(std::exchange(other.stripes_, {})) {}
    Held& operator=(Held&&) = delete;
    ~Held() {
      for (size_t i = 0; i < kStripes; ++i) {
        if (stripes_.test(i)) owner_->stripes_[i].unlock();
      }
    }

    // True when the stripe of `key` is among those held.
    bool covers(std::string_view key) const { return stripes_.test(index(key)); }

   private:
    friend class KeyLocks;
    explicit Held(KeyLocks& owner) : owner_(&owner) {}

    KeyLocks* owner_;
    std::bitset<kStripes> stripes_;
  };

  [[nodiscard]] Held lock(std::string_view key) { return lockMany(std::array{key}); }

  // Both stripes (one lock when they coincide).
  [[nodiscard]] Held lockTwo(std::string_view a, std::string_view b) {
    return lockMany(std::array{a, b});
  }

  // The stripes of all `keys`, each once, taken in ascending stripe order so that two
  // callers never wait for each other in a cycle.
  template <class Range>
  [[nodiscard]] Held lockMany(const Range& keys) {
    std::bitset<kStripes> want;
    for (std::string_view k : keys) want.set(index(k));
    Held held(*this);
    for (size_t i = 0; i < kStripes; ++i) {
      if (!want.test(i)) continue;
      stripes_[i].lock();
      held.stripes_.set(i);
    }
    return held;
  }

 private:
  static size_t index(std::string_view key) {
    return std::hash<std::string_view>{}(key) % kStripes;
  }

  std::array<std::mutex, kStripes> stripes_;
};

}  // namespace quarlo::storage
