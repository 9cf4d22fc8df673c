// Keys that showed a directory to hold a key, kept so that the delimiter listing can
// look up one name instead of reading the directory again.
//
// A hint is only a candidate: the caller looks the key up on the file system before it
// relies on it, so a hint that went out of date (the key deleted here or by another
// instance on the same directory) costs one failed lookup, never a wrong answer.
// Memory is bounded: two generations of at most half the byte budget each; when the
// newer one fills, the older is dropped, and a hint found in the older moves to the
// newer. Thread-safe.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quarlo::storage {

class ProbeHints {
 public:
  static constexpr size_t DefaultBudget = 4u << 20;

  explicit ProbeHints(size_t budgetBytes = DefaultBudget) : budget_(budgetBytes) {}

  // The key last remembered for the directory whose keys start with `dirKey` ("a/b/").
  [[nodiscard]] std::optional<std::string> find(const std::string& dirKey);
  // Remembers `key`, which starts with `dirKey`, as a key below that directory.
  void remember(const std::string& dirKey, const std::string& key);
  void forget(const std::string& dirKey);

 private:
  using Map = std::unordered_map<std::string, std::string>;
  static size_t cost(const std::string& dirKey, const std::string& key);
  void insert(std::string dirKey, std::string key);  // REQUIRES: mu_ held

  const size_t budget_;
  std::mutex mu_;
  Map newer_, older_;      // guarded by mu_
  size_t newerBytes_ = 0;  // guarded by mu_
};

}  // namespace quarlo::storage
