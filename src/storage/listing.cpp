// Bucket::List: the sorted, pruned walk.
//
// Within one directory whose keys start with P, a file `n` holds the key P+n and a
// directory `d` holds only keys starting with P+d+"/". Sorting a directory's entries by
// name, with "/" appended to directory names, therefore visits all keys in ascending
// byte order, each subtree being one contiguous run. That lets the walk
//   - skip a subtree whose key range misses the prefix or lies at or before the marker,
//   - stop at the first key past the prefix range, or at the first object beyond max,
//   - fold a whole subtree into one common prefix without visiting it, once the
//     delimiter occurs inside P+d+"/" after the prefix: every key below it then has
//     its first delimiter at that same place. The prefix is still reported only if
//     at least one key below it sorts after the marker; finding one costs a lookup or
//     a few entries read, not the subtree (anyKeyAfter).
// A folder marker is the key P+d+"/" of its directory itself, which sorts before every
// key below it: it is taken when the walk reaches the directory, before going in.
// The result equals a full walk and sort of all keys followed by the page selection.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "storage/bucket.h"
#include "storage/dir_walk.h"
#include "storage/key.h"
#include "storage/probe_hints.h"
#include "storage/root.h"

namespace quarlo::storage {

namespace {

struct SortedEntry {
  std::string sortName;  // the name, with "/" appended for a directory
  bool isDir = false;
};

// A directory being visited: its handle, its entries in key order, and the key prefix
// of everything in it ("" at the top, else "a/b/").
struct Frame {
  File dir;
  std::vector<SortedEntry> entries;
  size_t next = 0;
  std::string keyPrefix;
};

// Pops finished frames; the next entry of the top frame, or nullptr when the walk is
// done. The entry stays valid until a frame is pushed.
const SortedEntry* advance(std::vector<Frame>& stack) {
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next < f.entries.size()) return &f.entries[f.next++];
    stack.pop_back();
  }
  return nullptr;
}

// Reads and sorts a directory. A directory that vanished yields no entries.
[[nodiscard]] util::Result<std::vector<SortedEntry>> sortedEntries(const File& dir,
                                                                   std::string_view path) {
  auto raw = readDir(dir, path);
  if (!raw) {
    if (raw.error().errnum() == ENOENT) return std::vector<SortedEntry>{};
    return util::Fail(raw.error());
  }
  std::vector<SortedEntry> out;
  out.reserve(raw->size());
  for (DirEntry& e : *raw) {
    if (e.isDir) e.name.push_back('/');
    out.push_back(SortedEntry{std::move(e.name), e.isDir});
  }
  // std::string compares bytes as unsigned values.
  std::sort(out.begin(), out.end(),
            [](const SortedEntry& a, const SortedEntry& b) { return a.sortName < b.sortName; });
  return out;
}

// Opens a subdirectory and makes its frame; nullopt when it vanished.
[[nodiscard]] util::Result<std::optional<Frame>> enter(const File& parent, const std::string& name,
                                                       std::string keyPrefix) {
  std::string path = keyPrefix.substr(0, keyPrefix.size() - 1);
  auto dir = openSubdir(parent, name, path);
  if (!dir) {
    if (dir.error().errnum() == ENOENT) return std::optional<Frame>();
    return util::Fail(dir.error());
  }
  auto entries = sortedEntries(*dir, path);
  if (!entries) return util::Fail(entries.error());
  return std::optional<Frame>(Frame{std::move(*dir), std::move(*entries), 0, std::move(keyPrefix)});
}

// True when `a` and `b` could share keys: one is a prefix of the other.
bool compatible(std::string_view a, std::string_view b) {
  return a.starts_with(b) || b.starts_with(a);
}

// True when `path` below `dir` names something that is not a directory, reached
// through real directories only.
bool holdsNonDir(const File& dir, const std::string& path) {
  int fd = openBeneath(dir.fd(), path, O_PATH | O_NOFOLLOW, 0, true);
  if (fd < 0) return false;
  File f(fd);
  struct stat st;
  return ::fstat(f.fd(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Whether the subtree `dirName` of `parent` (keys starting with `keyPrefix`) holds a
// key that sorts after `marker` (any key when the marker is empty).
//
// The key found last time, when `hints` has one, is looked up first: one lookup by
// name, whatever the size of the directory. Otherwise order does not matter here, so
// the search goes depth first through the directories unsorted, a few entries per
// read, and stops at the first key it meets: its cost follows the entries passed over,
// not the size of the subtree. `hasMarker(dir)` tells whether a directory has a folder
// marker; it is asked only of directories holding no key of their own.
[[nodiscard]] util::Result<bool> anyKeyAfter(
    const File& parent, const std::string& dirName, const std::string& keyPrefix,
    std::string_view marker, const std::function<bool(std::string_view dir)>& hasMarker,
    ProbeHints& hints) {
  // A key's path below `parent`: dirName, "/", the rest of the key.
  const size_t below = keyPrefix.size() - dirName.size() - 1;
  const std::optional<std::string> hint = hints.find(keyPrefix);
  if (hint && hint->starts_with(keyPrefix) && (marker.empty() || *hint > marker) &&
      holdsNonDir(parent, hint->substr(below))) {
    return true;
  }
  // The directories being read, each below the one before it.
  struct Level {
    File dir;
    DirReader reader;
    std::string keyPrefix;
  };
  std::vector<Level> stack;
  // Opens a directory and starts reading it; false when it vanished.
  auto descend = [&](const File& from, const std::string& name,
                     std::string prefix) -> util::Result<bool> {
    std::string path = prefix.substr(0, prefix.size() - 1);
    auto dir = openSubdir(from, name, path);
    if (!dir) {
      if (dir.error().errnum() == ENOENT) return false;
      return util::Fail(dir.error());
    }
    DirReader reader(*dir, std::move(path), DirReader::SearchChunk);
    stack.push_back(Level{std::move(*dir), std::move(reader), std::move(prefix)});
    return true;
  };
  if (auto top = descend(parent, dirName, keyPrefix); !top) return util::Fail(top.error());
  std::string key;
  while (!stack.empty()) {
    Level& cur = stack.back();
    auto e = cur.reader.next();
    if (!e) {
      if (e.error().errnum() != ENOENT) return util::Fail(e.error());
      stack.pop_back();  // removed while being read
      continue;
    }
    if (!*e) {
      // No key below; the directory's own marker is the key `keyPrefix` itself.
      std::string_view path = std::string_view(cur.keyPrefix).substr(0, cur.keyPrefix.size() - 1);
      if ((marker.empty() || cur.keyPrefix > marker) && hasMarker(path)) return true;
      stack.pop_back();
      continue;
    }
    const auto [name, isDir] = **e;
    key.assign(cur.keyPrefix).append(name);
    if (isDir) key.push_back('/');
    // Every key here sorts at or before the marker.
    if (!marker.empty() && key <= marker && !(isDir && marker.starts_with(key))) continue;
    if (!isDir) {
      if (isTempName(name)) continue;
      hints.remember(keyPrefix, key);  // the first real key
      return true;
    }
    // `cur` is not used past this point: descending may move it.
    if (auto in = descend(cur.dir, std::string(name), key); !in) return util::Fail(in.error());
  }
  hints.forget(keyPrefix);
  return false;
}

}  // namespace

util::Result<ListResult> Bucket::List(std::string_view prefix, std::string_view delimiter,
                                      std::string_view marker, int max) {
  ListResult page;
  auto top = root.open(".", O_RDONLY | O_DIRECTORY);
  if (!top) {
    if (top.error().errnum() == ENOENT) return page;
    return util::Fail(top.error());
  }
  auto topEntries = sortedEntries(*top, ".");
  if (!topEntries) return util::Fail(topEntries.error());
  std::vector<Frame> stack;
  stack.push_back(Frame{std::move(*top), std::move(*topEntries), 0, ""});

  int count = 0;
  auto addPrefix = [&](std::string cp) {
    if (page.CommonPrefixes.empty() || page.CommonPrefixes.back() != cp) {
      page.CommonPrefixes.push_back(std::move(cp));
    }
  };

  while (const SortedEntry* next = advance(stack)) {
    Frame& f = stack.back();
    const SortedEntry& e = *next;
    const bool atTop = stack.size() == 1;
    if (atTop &&
        isReservedDir(e.isDir ? std::string_view(e.sortName).substr(0, e.sortName.size() - 1)
                              : std::string_view(e.sortName))) {
      continue;
    }
    // For a directory, `key` is the common start of every key below it ("a/b/").
    std::string key = f.keyPrefix + e.sortName;
    if (!compatible(key, prefix) || (!e.isDir && !key.starts_with(prefix))) {
      if (key > prefix) break;  // past the run of keys that start with the prefix
      continue;
    }
    if (!marker.empty() && key <= marker && !(e.isDir && marker.starts_with(key))) continue;

    if (!e.isDir) {
      if (isTempName(e.sortName)) continue;
      std::string_view rest = std::string_view(key).substr(prefix.size());
      if (size_t pos; !delimiter.empty() && (pos = rest.find(delimiter)) != rest.npos) {
        addPrefix(std::string(prefix).append(rest.substr(0, pos + delimiter.size())));
        continue;
      }
      if (count >= max) {
        page.Truncated = true;
        break;
      }
      // A key that vanished or no longer names a file is skipped silently.
      if (auto info = Stat(key)) {
        page.Objects.push_back(std::move(*info));
        ++count;
      }
      continue;
    }

    std::string name = e.sortName.substr(0, e.sortName.size() - 1);
    if (!delimiter.empty() && key.starts_with(prefix)) {
      std::string_view rest = std::string_view(key).substr(prefix.size());
      if (size_t pos = rest.find(delimiter); pos != rest.npos) {
        std::string cp = std::string(prefix).append(rest.substr(0, pos + delimiter.size()));
        if (!page.CommonPrefixes.empty() && page.CommonPrefixes.back() == cp) continue;
        auto found = anyKeyAfter(
            f.dir, name, key, marker, [this](std::string_view dir) { return hasFolderMarker(dir); },
            probeHints);
        if (!found) return util::Fail(found.error());
        if (*found) addPrefix(std::move(cp));
        continue;
      }
    }
    // The folder's marker, the key of the directory itself.
    if (key.starts_with(prefix) && (marker.empty() || key > marker)) {
      if (auto folder = folderMarker(key.substr(0, key.size() - 1), key)) {
        if (count >= max) {
          page.Truncated = true;
          break;
        }
        page.Objects.push_back(std::move(*folder));
        ++count;
      }
    }
    auto sub = enter(f.dir, name, std::move(key));
    if (!sub) return util::Fail(sub.error());
    if (*sub) stack.push_back(std::move(**sub));
  }
  // Prefixes arrive in ascending order already (a key's common prefix never sorts
  // after that of a later key); keep the result exact regardless.
  std::sort(page.CommonPrefixes.begin(), page.CommonPrefixes.end());
  page.CommonPrefixes.erase(std::unique(page.CommonPrefixes.begin(), page.CommonPrefixes.end()),
                            page.CommonPrefixes.end());
  return page;
}

}  // namespace quarlo::storage
