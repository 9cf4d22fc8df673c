#include "storage/meta_cache.h"

#include <functional>
#include <map>

namespace quarlo::storage {

namespace {

// What malloc takes for a block of `n` bytes: an 8-byte header, 16-byte granules,
// 32 bytes at least (glibc on 64-bit machines).
constexpr std::size_t mallocBlock(std::size_t n) {
  std::size_t b = (n + 8 + 15) & ~std::size_t{15};
  return b < 32 ? 32 : b;
}

// The heap a string holds beyond its own object: none while it fits inline.
std::size_t heapOf(const std::string& s) {
  return s.capacity() > 15 ? mallocBlock(s.capacity() + 1) : 0;
}
std::size_t heapOf(std::string_view s) { return s.size() > 15 ? mallocBlock(s.size() + 1) : 0; }

// A red-black tree node: three links and the colour, then the value.
constexpr std::size_t kMapNodeHeader = 32;

std::size_t heapOf(const ObjectMeta& m) {
  std::size_t n = heapOf(m.ETag) + heapOf(m.ContentType) + heapOf(m.Checksum.Algorithm) +
                  heapOf(m.Checksum.Type) + heapOf(m.Checksum.Value) +
                  heapOf(m.Headers.CacheControl) + heapOf(m.Headers.ContentDisposition) +
                  heapOf(m.Headers.ContentEncoding) + heapOf(m.Headers.ContentLanguage) +
                  heapOf(m.Headers.Expires);
  for (const auto& [name, value] : m.UserMetadata) {
    n += mallocBlock(kMapNodeHeader + sizeof(MetaMap::value_type)) + heapOf(name) + heapOf(value);
  }
  return n;
}

// The list node (two links and the entry), the index node (a link, the reference, the
// list position and the cached hash) and the index's bucket slot (the table is kept
// at most one entry per slot, and it may be up to twice as large).
constexpr std::size_t kListNode = 2 * sizeof(void*);
constexpr std::size_t kIndexNode = sizeof(void*) + 24 + sizeof(void*) + sizeof(std::size_t);
constexpr std::size_t kIndexSlots = 2 * sizeof(void*);

}  // namespace

std::size_t MetaCache::Charge(std::string_view key, const ObjectMeta& meta) {
  return mallocBlock(kListNode + sizeof(Entry)) + mallocBlock(kIndexNode) + kIndexSlots +
         heapOf(key) + heapOf(meta);
}

std::size_t MetaCache::RefHash::operator()(const Ref& r) const noexcept {
  return std::hash<std::string_view>{}(r.key) ^ (r.owner * 0x9e3779b97f4a7c15ull);
}

MetaCache::MetaCache(std::size_t budgetBytes, std::size_t shardCount)
    : shards(shardCount), budget(0) {
  SetBudget(budgetBytes);
}

const std::shared_ptr<MetaCache>& MetaCache::Process() {
  static const std::shared_ptr<MetaCache> cache = std::make_shared<MetaCache>();
  return cache;
}

std::uint64_t MetaCache::NewOwner() {
  std::lock_guard lk(budgetMu);
  return nextOwner++;
}

MetaCache::Shard& MetaCache::shardOf(const Ref& r) {
  // The high bits: the low ones pick the index's slot within the shard.
  return shards[(RefHash{}(r) >> 48) % shards.size()];
}

std::optional<ObjectMeta> MetaCache::Find(std::uint64_t owner, std::string_view key,
                                          const timespec& stamp, std::uint64_t* generation) {
  const Ref r{owner, key};
  Shard& s = shardOf(r);
  std::lock_guard lk(s.mu);
  if (auto it = s.index.find(r); it != s.index.end()) {
    Entry& e = *it->second;
    if (e.stamp.tv_sec == stamp.tv_sec && e.stamp.tv_nsec == stamp.tv_nsec) {
      s.order.splice(s.order.begin(), s.order, it->second);
      return e.meta;
    }
  }
  *generation = s.generation;
  return std::nullopt;
}

bool MetaCache::Holds(std::uint64_t owner, std::string_view key) {
  const Ref r{owner, key};
  Shard& s = shardOf(r);
  std::lock_guard lk(s.mu);
  return s.index.contains(r);
}

void MetaCache::InsertRead(std::uint64_t owner, std::string_view key, const ObjectMeta& meta,
                           const timespec& stamp, std::uint64_t generation) {
  const Ref r{owner, key};
  Shard& s = shardOf(r);
  std::lock_guard lk(s.mu);
  // A record written or removed meanwhile may be newer than what was read.
  if (generation == s.generation) store(s, r, meta, stamp);
}

void MetaCache::Put(std::uint64_t owner, std::string_view key, const ObjectMeta& meta,
                    const timespec& stamp) {
  const Ref r{owner, key};
  Shard& s = shardOf(r);
  std::lock_guard lk(s.mu);
  store(s, r, meta, stamp);
  ++s.generation;
}

void MetaCache::Erase(std::uint64_t owner, std::string_view key) {
  const Ref r{owner, key};
  Shard& s = shardOf(r);
  std::lock_guard lk(s.mu);
  if (auto it = s.index.find(r); it != s.index.end()) remove(s, it);
  ++s.generation;
}

void MetaCache::DropOwner(std::uint64_t owner) {
  for (Shard& s : shards) {
    std::lock_guard lk(s.mu);
    for (auto it = s.order.begin(); it != s.order.end();) {
      auto next = std::next(it);
      if (it->owner == owner) remove(s, s.index.find(Ref{it->owner, it->key}));
      it = next;
    }
  }
}

void MetaCache::store(Shard& s, const Ref& r, const ObjectMeta& meta, const timespec& stamp) {
  if (auto it = s.index.find(r); it != s.index.end()) remove(s, it);
  const std::size_t charge = Charge(r.key, meta);
  if (charge > s.budget) return;
  s.order.push_front(Entry{r.owner, std::string(r.key), meta, stamp, charge});
  // The index refers to the key inside the list node, which never moves.
  s.index.emplace(Ref{r.owner, s.order.front().key}, s.order.begin());
  s.bytes += charge;
  evictOver(s);
}

void MetaCache::remove(Shard& s, std::unordered_map<Ref, Order::iterator, RefHash>::iterator it) {
  Order::iterator e = it->second;
  s.bytes -= e->charge;
  s.index.erase(it);
  s.order.erase(e);
}

void MetaCache::evictOver(Shard& s) {
  while (s.bytes > s.budget && !s.order.empty()) {
    const Entry& last = s.order.back();
    remove(s, s.index.find(Ref{last.owner, last.key}));
  }
}

void MetaCache::SetBudget(std::size_t budgetBytes) {
  std::lock_guard lk(budgetMu);
  budget = budgetBytes;
  for (Shard& s : shards) {
    std::lock_guard slk(s.mu);
    s.budget = budgetBytes / shards.size();
    evictOver(s);
    // Let the index give back the slots of what was evicted.
    if (s.index.empty()) s.index.rehash(0);
  }
}

std::size_t MetaCache::Budget() const {
  std::lock_guard lk(budgetMu);
  return budget;
}

std::size_t MetaCache::Bytes() const {
  std::size_t n = 0;
  for (const Shard& s : shards) {
    std::lock_guard lk(s.mu);
    n += s.bytes;
  }
  return n;
}

std::size_t MetaCache::Entries() const {
  std::size_t n = 0;
  for (const Shard& s : shards) {
    std::lock_guard lk(s.mu);
    n += s.order.size();
  }
  return n;
}

}  // namespace quarlo::storage
