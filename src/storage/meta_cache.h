// The metadata cache: records of objects recently read or written, kept in memory so
// that describing an object costs no record read. One cache serves the whole process
// (every bucket, through the owner ID each bucket draws), bounded by one byte budget:
// each entry is charged its key, its record's strings and an estimate of the
// bookkeeping around them, and the least recently used entries are evicted to stay
// within the budget. A miss costs the caller one record read.
//
// The entries are split into shards by the hash of owner and key, each with its own
// lock, least-recently-used list and an equal share of the budget, so threads working
// on different keys rarely wait for one another; eviction is least-recently-used
// within a shard.
//
// An entry describes one version of an object: it is found only by the stamp (the
// modification time) of that version. A record read from disk enters the cache only
// when no write or removal of a key of its shard happened since the reader looked
// (the generation the failed lookup handed out): a read racing a record write never
// caches what the write replaced.
//
// Thread-safety: every method may be called from many threads at once.
#pragma once

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "storage/object_info.h"

namespace quarlo::storage {

class MetaCache {
 public:
  static constexpr std::size_t kDefaultBudget = std::size_t{64} << 20;

  static constexpr std::size_t kShards = 16;

  // A cache holding at most `budgetBytes` (charged as above) in `shards` shards; 0
  // bytes caches nothing. REQUIRES: shards >= 1.
  explicit MetaCache(std::size_t budgetBytes = kDefaultBudget, std::size_t shards = kShards);
  MetaCache(const MetaCache&) = delete;
  MetaCache& operator=(const MetaCache&) = delete;

  // The cache of this process, shared by every bucket that is given no other.
  static const std::shared_ptr<MetaCache>& Process();

  // A new owner ID, never handed out before by this cache: one per bucket.
  std::uint64_t NewOwner();

  // The record cached for `key` of `owner` when it describes the version `stamp`;
  // otherwise nullopt, and `*generation` is set for a later InsertRead.
  std::optional<ObjectMeta> Find(std::uint64_t owner, std::string_view key,
                                 const timespec& stamp, std::uint64_t* generation);
  // Whether some version of `key` of `owner` is cached: the key was read or written
  // here lately, and was not removed here since.
  bool Holds(std::uint64_t owner, std::string_view key);
  // Caches `meta`, read from disk for the version `stamp`, unless a write or removal
  // (Put, Erase) of the shard happened since the Find that handed out `generation`.
  void InsertRead(std::uint64_t owner, std::string_view key, const ObjectMeta& meta,
                  const timespec& stamp, std::uint64_t generation);
  // A record was written: caches it for the version `stamp`.
  void Put(std::uint64_t owner, std::string_view key, const ObjectMeta& meta,
           const timespec& stamp);
  // A record was removed: forgets the key.
  void Erase(std::uint64_t owner, std::string_view key);
  // Forgets every entry of `owner` (a bucket going away).
  void DropOwner(std::uint64_t owner);

  // Changes the budget; entries over the new one are evicted at once.
  void SetBudget(std::size_t budgetBytes);
  std::size_t Budget() const;
  // Bytes charged for the entries now cached, and their number.
  std::size_t Bytes() const;
  std::size_t Entries() const;

  // What one entry of this key and record is charged.
  static std::size_t Charge(std::string_view key, const ObjectMeta& meta);

 private:
  struct Entry {
    std::uint64_t owner;
    std::string key;
    ObjectMeta meta;
    timespec stamp;
    std::size_t charge;
  };
  using Order = std::list<Entry>;  // most recently used first
  struct Ref {
    std::uint64_t owner;
    std::string_view key;  // the entry's own key, or the one looked up
    bool operator==(const Ref&) const = default;
  };
  struct RefHash {
    std::size_t operator()(const Ref& r) const noexcept;
  };
  struct Shard {
    mutable std::mutex mu;
    Order order;                                             // guarded by mu
    std::unordered_map<Ref, Order::iterator, RefHash> index;  // guarded by mu
    std::size_t bytes = 0;                                   // guarded by mu
    std::size_t budget = 0;                                  // guarded by mu
    std::uint64_t generation = 0;                            // guarded by mu
  };
  Shard& shardOf(const Ref& r);
  // Caches the entry in `s` (replacing one of its key) and evicts over the budget.
  // REQUIRES: s.mu is held.
  static void store(Shard& s, const Ref& r, const ObjectMeta& meta, const timespec& stamp);
  // REQUIRES: s.mu is held.
  static void remove(Shard& s, std::unordered_map<Ref, Order::iterator, RefHash>::iterator it);
  static void evictOver(Shard& s);

  std::vector<Shard> shards;  // never resized: a Shard does not move
  mutable std::mutex budgetMu;
  std::size_t budget;  // guarded by budgetMu
  std::uint64_t nextOwner = 1;  // guarded by budgetMu
};

}  // namespace quarlo::storage
