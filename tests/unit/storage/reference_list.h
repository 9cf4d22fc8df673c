// The straightforward listing the pruned walk must match: walk the whole tree, sort
// every key, then select the page. Shared by the property test and the benchmark. A
// directory with a folder marker record (".quarlo-meta/<dir>/.json") is the key "<dir>/".
#pragma once

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "storage/bucket.h"

namespace quarlo::storage::testing {

// Walks with an explicit stack in no particular order; the sort afterwards is what makes paging by
// marker correct. A key whose Stat fails is left out and does not count towards max.
inline ListResult referenceList(Bucket& b, const std::string& root, const std::string& prefix,
                         const std::string& delim, const std::string& marker, int max) {
  std::vector<std::string> keys;
  std::vector<std::pair<std::filesystem::path, std::string>> todo{{root, ""}};
  while (!todo.empty()) {
    auto [dirPath, rel] = todo.back();
    todo.pop_back();
    for (const auto& e : std::filesystem::directory_iterator(dirPath)) {
      std::string name = e.path().filename().string();
      std::string key = rel.empty() ? name : rel + "/" + name;
      if (rel.empty() && (name == ".quarlo-meta" || name == ".quarlo-multipart")) continue;
      // The link itself is examined, not its target, so a symlink to a directory is listed as a
      // key and not walked, which also rules out endless loops.
      if (e.symlink_status().type() == std::filesystem::file_type::directory) {
        todo.push_back({e.path(), key});
        const auto record = std::filesystem::path(root) / ".quarlo-meta" / key / ".json";
        if (std::filesystem::symlink_status(record).type() == std::filesystem::file_type::regular) {
          keys.push_back(key + "/");
        }
      } else if (!(name.ends_with(".tmp") && name.find(".uploading-") != std::string::npos)) {
        keys.push_back(key);
      }
    }
  }
  std::sort(keys.begin(), keys.end());
  ListResult r;
  std::set<std::string> prefixes;
  int count = 0;
  for (const auto& key : keys) {
    if (!key.starts_with(prefix)) continue;
    if (!marker.empty() && key <= marker) continue;
    std::string rest = key.substr(prefix.size());
    // With prefix "a/" and delimiter "/", key "a/b/c" leaves "b/c" and is folded into "a/b/".
    // Folded keys do not count towards max.
    if (size_t pos; !delim.empty() && (pos = rest.find(delim)) != std::string::npos) {
      prefixes.insert(prefix + rest.substr(0, pos + delim.size()));
      continue;
    }
    // Tested before adding, so the page is truncated only when a further unfolded key exists.
    // Prefixes sorting after that key are not collected.
    if (count >= max) {
      r.Truncated = true;
      break;
    }
    if (auto info = b.Stat(key)) {
      r.Objects.push_back(*info);
      ++count;
    }
  }
  r.CommonPrefixes.assign(prefixes.begin(), prefixes.end());
  return r;
}

}  // namespace quarlo::storage::testing
