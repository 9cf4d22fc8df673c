// A bucket: one configured directory whose regular files are the objects.
//
// Every object, metadata and multipart file operation resolves beneath one handle on
// the bucket directory (see root.h) and cannot leave it. Beside the objects, the
// bucket keeps a metadata record per object in ".quarlo-meta", stages multipart uploads
// in ".quarlo-multipart", caches records in a MetaCache (meta_cache.h), and counts object bytes read
// and written. The record layouts are internal to the storage layer.
//
// Thread-safety: every method may be called from many threads at once, `Close`
// included. After `Close`, operations fail (ErrClosed) and never reach another
// directory; operations in flight finish on the old handle, and files already handed
// out stay readable.
//
// Folder markers: a key ending in "/" ("photos/", as file-system clients and consoles
// create folders) is the directory itself with a record of its own (folder.cpp). It
// is read as an empty object, listed as its key, and can only be empty. A key whose
// path collides with what the bucket holds ("a/b" or "a/" while "a" is an object; "a"
// while "a/" or "a/b" exist) fails with ErrKeyConflict. An empty directory (no objects
// or markers at any depth, as deleting objects leaves them) is replaced by an object
// written at its path.
//
// Errors: filesystem failures come back as values whose texts name paths relative to
// the bucket directory; a missing object matches ErrNotFound (as does every ENOENT),
// a bad key ErrInvalidKey. A body's read error comes back unchanged.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/dir_cache.h"
#include "storage/dir_handle.h"
#include "storage/errors.h"
#include "storage/file.h"
#include "storage/key.h"
#include "storage/key_locks.h"
#include "storage/meta_cache.h"
#include "storage/object_info.h"
#include "storage/part_info.h"
#include "storage/probe_hints.h"
#include "storage/root.h"
#include "storage/upload_checks.h"
#include "storage/upload_page.h"
#include "util/error.h"
#include "util/reader.h"
#include "util/timefmt.h"

namespace quarlo::storage {

struct Spooled;

// An object opened for reading: a read-only descriptor at offset 0 (the caller owns
// it and may sendfile(2) from it) and its description.
struct OpenObject {
  File file;
  ObjectInfo info;
};

// A run of bytes of an object: `Length` bytes from `Offset`.
struct ByteSpan {
  std::int64_t Offset = 0;
  std::int64_t Length = 0;
};

struct PutResult {
  ObjectInfo info;
  std::int64_t size = 0;  // bytes read from the body and stored
};

// One page of a listing.
struct ListResult {
  std::vector<ObjectInfo> Objects;          // ascending by key
  std::vector<std::string> CommonPrefixes;  // ascending, each once
  bool Truncated = false;                   // at least one more object would follow
};

struct PartList {
  std::string Key;              // the upload's destination key (cleaned)
  std::vector<PartInfo> Parts;  // ascending by part number
  ObjectChecksum Checksum;      // Algorithm and Type the upload asked for; may be empty
};

struct BucketUsage {
  std::int64_t Objects = 0;
  std::int64_t Bytes = 0;
};

// What a bucket tells its owner about, for the log. Each member may be empty; each is
// called on the thread that saw the event, possibly several threads at once.
struct BucketEvents {
  // A metadata record that does not describe the object beside it (written for an
  // earlier version, or unreadable) was ignored and the object described from its
  // content. `key` is cleaned.
  std::function<void(std::string_view key)> StaleRecord;
  // The sweep removed a temporary file left by an interrupted write (`path` relative to
  // the bucket directory).
  std::function<void(std::string_view path)> RemovedTempFile;
  // The sweep removed a multipart upload without activity for longer than allowed.
  std::function<void(std::string_view uploadID, std::string_view key)> RemovedUpload;
};

struct BucketOptions {
  // Every write is on stable storage (files and directory entries, fsync(2)) before it
  // returns success. Off: the kernel writes back when it likes; a crash or power loss
  // can lose recent writes or leave them torn.
  bool Fsync = true;
  BucketEvents Events;
  // The cache of the bucket's records; none: the one of the process (MetaCache::Process).
  std::shared_ptr<MetaCache> Cache;
};

// What one sweep of leftovers did (see SweepLeftovers).
struct SweepResult {
  int TempFilesRemoved = 0;
  int UploadsRemoved = 0;
};

class Bucket {
 public:
  // REQUIRES: `root` came from Root::openDir on `dir`. Use OpenBucket.
  Bucket(std::string name, std::string dir, File root, BucketOptions options = {});
  // Forgets the bucket's cached records.
  ~Bucket();

  const std::string Name;  // the configured name
  const std::string Dir;   // the configured directory path (host path)

  // Closes the directory handle (see the thread-safety note above). Idempotent.
  [[nodiscard]] util::Status Close();

  // ---- Objects (bucket.cpp)

  // Describes the object. A directory yields ErrNotFound. Creates a missing metadata
  // record on first use (MD5 of the content, no content type).
  [[nodiscard]] util::Result<ObjectInfo> Stat(std::string_view key);
  // Opens the object read-only; size and time come from the open file. A folder marker
  // has no file to read: `file` is not valid, and its size is 0.
  [[nodiscard]] util::Result<OpenObject> Open(std::string_view key);
  // Stores `body` (read to its end) as the object, atomically replacing an earlier one,
  // with the given content type, user metadata and standard headers, once the body passed `checks` and
  // the object at the key `condition` (upload_checks.h). The checksum `checks` asks for
  // is recorded with the object. On failure before the rename the previous object is
  // unchanged and no temporary file remains. A folder key takes only an empty body:
  // the first byte of any other fails the write with ErrFolderContent.
  [[nodiscard]] util::Result<PutResult> Put(std::string_view key, util::Reader& body,
                                            std::string_view contentType,
                                            const MetaMap& userMetadata,
                                            const UploadChecks& checks = {},
                                            const WriteCondition& condition = {},
                                            const StandardHeaders& headers = {});
  // Removes a file or link and its record. A missing key succeeds, and so does a key
  // naming a directory: that holds no object, and only an empty one (no objects or
  // markers inside) is removed. A folder marker goes with its record; its directory
  // goes with it when nothing else is left below it.
  [[nodiscard]] util::Status Delete(std::string_view key);
  // Copies `src` of the bucket `from` (this one or another) onto `dst` of this one, in
  // the kernel where the file systems allow it. With `replace`, the copy gets the given
  // content type, user metadata and standard headers; otherwise the source's. The copy's
  // ETag is the MD5 of its content (the source's when that is one, computed from the
  // copy otherwise), and a whole-object checksum of the source describes the copy too.
  // `sourceCondition`, when set, is asked about exactly the version of the source being
  // copied; its failure ends the copy and comes back unchanged. A missing source matches
  // ErrNotFound.
  [[nodiscard]] util::Result<ObjectInfo> Copy(
      Bucket& from, std::string_view src, std::string_view dst, std::string_view contentType,
      const MetaMap& userMetadata, bool replace,
      const std::function<util::Status(const ObjectInfo&)>& sourceCondition = {},
      const StandardHeaders& headers = {});
  // Copy within this bucket.
  [[nodiscard]] util::Result<ObjectInfo> Copy(
      std::string_view src, std::string_view dst, std::string_view contentType,
      const MetaMap& userMetadata, bool replace,
      const std::function<util::Status(const ObjectInfo&)>& sourceCondition = {},
      const StandardHeaders& headers = {}) {
    return Copy(*this, src, dst, contentType, userMetadata, replace, sourceCondition, headers);
  }
  // Atomically moves `src` onto `dst` (replacing it); the record moves along, and a
  // record of the replaced destination never survives to describe the moved object.
  // A folder marker moves only onto another folder key (else ErrFolderRename), without
  // the objects below it.
  [[nodiscard]] util::Status Rename(std::string_view src, std::string_view dst);
  // True when the key is valid and names an existing non-directory, or an existing
  // folder marker.
  bool Exists(std::string_view key);

  // ---- Listing (listing.cpp)

  // One page: objects whose keys start with `prefix` and sort after `marker`
  // (when non-empty), at most `max` (none when max <= 0); keys holding `delimiter`
  // after the prefix fold into common prefixes. Folder markers are objects like the
  // others (key "a/", size 0). The values are not validated.
  [[nodiscard]] util::Result<ListResult> List(std::string_view prefix, std::string_view delimiter,
                                              std::string_view marker, int max);

  // ---- Multipart uploads (multipart.cpp). Malformed or unknown IDs: ErrNoSuchUpload.

  // `checksum` (Algorithm and Type, no Value) is the checksum the client asked for: every
  // part is then checksummed with that algorithm, and the object gets its checksum.
  // The object gets the content type, user metadata and `headers` given here.
  [[nodiscard]] util::Result<std::string> CreateMultipartUpload(
      std::string_view key, std::string_view contentType, const MetaMap& userMetadata,
      const ObjectChecksum& checksum = {}, const StandardHeaders& headers = {});
  // Stores one part (replacing an earlier one of that number) once its body passed
  // `checks`; the part's checksum is that of `checks.checksum`, or of the upload's
  // algorithm when the caller named none. REQUIRES: the caller checked the part number
  // (1 to 10000).
  [[nodiscard]] util::Result<PartInfo> WritePart(std::string_view uploadID, int partNumber,
                                                 util::Reader& body,
                                                 const UploadChecks& checks = {});
  // Stores part `partNumber` as a copy of bytes of `src` in the bucket `from` (this one
  // or another), copied in the kernel where the file systems allow it, and then exactly
  // as WritePart stores a part (its ETag the MD5 of the bytes copied, the upload's
  // checksum). `selectBytes`, when set, is asked about exactly the version of the
  // source being copied and names the bytes to copy (all of them when unset); its
  // failure ends the copy and comes back unchanged. A missing source matches
  // ErrNotFound. REQUIRES: as WritePart; the bytes named lie within the source.
  [[nodiscard]] util::Result<PartInfo> CopyPart(
      std::string_view uploadID, int partNumber, Bucket& from, std::string_view src,
      const std::function<util::Result<ByteSpan>(const ObjectInfo&)>& selectBytes = {});
  [[nodiscard]] util::Result<PartList> ListParts(std::string_view uploadID);
  // Assembles the listed parts, in list order, into the recorded key. A part that is
  // not recorded, whose ETag differs, or whose file no longer matches its recorded
  // digest yields ErrInvalidPart ("invalid part: part N") and no object. The result's
  // ETag is the multipart form "<md5 of the part digests>-<count>". When every listed
  // part has a checksum of one algorithm, the object gets the checksum of the whole:
  // combined from the parts' CRCs when the upload asked for FULL_OBJECT (or for
  // CRC64NVME), otherwise the COMPOSITE "<checksum of the part checksums>-<count>".
  // `condition` is decided as Put's.
  [[nodiscard]] util::Result<ObjectInfo> CompleteMultipartUpload(
      std::string_view uploadID, const std::vector<CompletedPart>& parts,
      const WriteCondition& condition = {});
  [[nodiscard]] util::Status AbortMultipartUpload(std::string_view uploadID);
  // One page of the uploads in progress (upload_page.h), read from the staging area
  // without taking the record lock: an upload created, completed or aborted meanwhile
  // may or may not be listed, and one whose record cannot be read is left out. Fails
  // only when the staging directory itself cannot be read.
  [[nodiscard]] util::Result<UploadPage> ListMultipartUploads(const UploadQuery& q);

  // ---- Leftovers (sweep.cpp)

  // Temporary files are never older than this while their write runs: a write makes
  // progress at least every few minutes or its connection is closed.
  static constexpr std::chrono::hours kStaleTempAge{1};

  // Removes what interrupted work left behind: with `temps`, every temporary file in
  // the bucket (objects, records, parts) last modified before `now - kStaleTempAge`;
  // and, when `uploadAge` is positive, every multipart upload whose directory and files
  // were all last modified before `now - uploadAge`. Reports each removal through the
  // events. Stops early, between entries, once `stop` returns true. Safe to run beside
  // every other operation; one sweep at a time per bucket.
  [[nodiscard]] util::Result<SweepResult> SweepLeftovers(util::TimePoint now, bool temps,
                                                         std::chrono::seconds uploadAge,
                                                         const std::function<bool()>& stop);

  // ---- Usage and traffic counters (usage.cpp)

  void AddRead(std::int64_t n) { readBytes.fetch_add(n, std::memory_order_relaxed); }
  void AddWritten(std::int64_t n) { writtenBytes.fetch_add(n, std::memory_order_relaxed); }
  std::int64_t ReadBytes() const { return readBytes.load(std::memory_order_relaxed); }
  std::int64_t WrittenBytes() const { return writtenBytes.load(std::memory_order_relaxed); }
  // Object count and bytes of the whole tree (reserved top-level directories excluded;
  // links count with their own size; temporary files count; a folder marker counts as
  // one object of 0 bytes). The tree is walked at
  // most once per `maxAge`: a result younger than that is returned again (zero: always
  // walk). One walk at a time; callers meanwhile wait for it and share its result.
  [[nodiscard]] util::Result<BucketUsage> Usage(std::chrono::seconds maxAge = {}) const;
  // Bytes available to unprivileged users on the bucket's file system.
  [[nodiscard]] util::Result<std::int64_t> FreeBytes() const;

 private:
  // ---- Metadata records (bucket.cpp). Keys are cleaned.
  //
  // A record describes the object beside it when its modification time equals the
  // object's (both carry the version stamp of the write, durable.h). A record older
  // than the object belongs to an earlier version. A newer one was either written
  // before stamps existed or belongs to a version that replaced the caller's; it is
  // adopted (stamped) when the caller's version is still the one at the key.

  enum class RecordState {
    Describes,  // the record describes the caller's version
    Missing,    // there is no record
    Unusable,   // a record exists but cannot be read or parsed
    Stale,      // the record belongs to an earlier version
    Replaced,   // the caller's version was replaced by a newer one meanwhile
  };
  struct RecordLookup {
    RecordState state;
    ObjectMeta meta;  // set when Describes
  };
  // A record written to a temporary file beside its place, not yet published.
  struct RecordFile {
    std::string tempPath;
    std::string path;
    DirHandle dir;  // the record's directory, where it is published
  };
  // A temporary file and the directory that holds it.
  struct PlacedTemp {
    DirHandle dir;
    TempFile temp;
  };

  // The record of the version `obj` (its stat) of `key`, from `metaCache` or disk.
  // `held`, when set, is the caller's hold on the key's stripe.
  RecordLookup lookupMeta(const std::string& key, const struct stat& obj,
                          const KeyLocks::Held* held = nullptr);
  // Writes `m` stamped `stamp` to a temporary file beside the record `path` (synced
  // with `sync`).
  [[nodiscard]] util::Result<RecordFile> prepareRecord(const std::string& path, const ObjectMeta& m,
                                                       const timespec& stamp, bool sync);
  // Renames a prepared record into place and caches it. With `swapped`, a record file
  // already in place may be swapped out instead (DirHandle::replace): `*swapped` then
  // says whether it now sits at `rec.tempPath`, for the caller to remove. REQUIRES:
  // `held` covers `key`.
  [[nodiscard]] util::Status publishRecord(const std::string& key, const RecordFile& rec,
                                           const ObjectMeta& m, const timespec& stamp,
                                           const KeyLocks::Held& held, bool* swapped = nullptr);
  // Removes the record (a missing one is fine) and its cache entry; returns the
  // removal's failure. REQUIRES: `held` covers `key`.
  [[nodiscard]] util::Status dropRecord(const std::string& key, const KeyLocks::Held& held);
  // Under the key's stripe, before a new version of `key` is published: when `floor`
  // (the latest stamp of the object or record now at the key) is at or above `stamp`,
  // moves `stamp` just above it and sets it on `files` (the new version's temporary
  // files). REQUIRES: the caller holds the key's stripe.
  [[nodiscard]] util::Status stampAbove(timespec& stamp, const timespec& floor,
                                        std::initializer_list<std::string_view> files);
  // The modification time of `name` in `dir`, whose own status is `st`: a link's is
  // that of what it reaches (inside the bucket only; none when that is missing).
  std::optional<timespec> stampOf(const DirHandle& dir, std::string_view name,
                                  const struct stat& st);
  // The metadata of the version `obj` of `key`. Without a record that describes it, one
  // is derived from the content (MD5, no content type) and written if the version is
  // still current. With `open` (a descriptor of that version) the answer always
  // describes it; without, a version replaced meanwhile fails with an internal error
  // telling the caller to look again.
  [[nodiscard]] util::Result<ObjectMeta> metaFor(const std::string& key, const struct stat& obj,
                                                 const File* open);

  // A version of an object opened as the source of a copy: its cleaned key, the open
  // file and its description (Key as passed, size and time of the open file). A folder
  // marker has no file (not valid) and size 0.
  struct CopySource {
    std::string key;
    File file;
    ObjectInfo info;
  };
  [[nodiscard]] util::Result<CopySource> openCopySource(std::string_view key);

  // Removes the multipart uploads last active before `cutoff`; returns how many.
  [[nodiscard]] util::Result<int> sweepAbandonedUploads(util::TimePoint cutoff,
                                                        const std::function<bool()>& stop);

  // What putCleaned stores beside the body.
  struct PutSpec {
    std::string_view contentType;
    const MetaMap& userMetadata;
    // Replaces the content MD5 in the record; the body is then not hashed for it.
    const std::string* etag = nullptr;
    ObjectChecksum checksum;  // recorded unless `checks` computes one
    const UploadChecks& checks;
    const WriteCondition& condition;
    StandardHeaders headers{};
  };
  // Put with the cleaned key known.
  [[nodiscard]] util::Result<PutResult> putCleaned(std::string_view key, const std::string& clean,
                                                   util::Reader& body, const PutSpec& write);
  // The record a write stores: what `write` gives, with the digests of the body.
  static ObjectMeta recordOf(const PutSpec& write, const Spooled& spooled);
  // Creates the directories of `dir` (and missing parents) for the key `key`; a path
  // component that is not a directory fails with pathConflict.
  [[nodiscard]] util::Status makeDirs(std::string_view key, std::string_view dir, bool sync);
  // A temporary file for `target` in the directory `dir`, made first when missing (with
  // `key`, a path component that is not a directory fails as makeDirs does; records
  // pass no key). The directory is readable (syncable) with `sync`.
  [[nodiscard]] util::Result<PlacedTemp> tempIn(std::string_view key, std::string_view dir,
                                                std::string_view target, mode_t mode, bool sync);

  // ---- Folder markers (folder.cpp). `dir` is the cleaned key: the folder's directory.

  // The marker of the directory `dir` (not a link to one), described as key `key`;
  // nullopt when there is none.
  std::optional<ObjectInfo> folderMarker(const std::string& dir, std::string_view key) const;
  // True when the directory `dir`, known to exist, has a marker.
  bool hasFolderMarker(std::string_view dir) const;
  [[nodiscard]] util::Result<PutResult> putFolder(std::string_view key, const std::string& dir,
                                                  util::Reader& body, const PutSpec& write);
  [[nodiscard]] util::Status deleteFolder(const std::string& dir);
  [[nodiscard]] util::Status renameFolder(std::string_view src, std::string_view dst,
                                          const std::string& from, const std::string& to);
  // When `path` is a directory holding no files and no markers (its own included) at
  // any depth, removes it with the empty directories below it and returns true; false
  // when it holds something (then it may have lost empty subdirectories, nothing else).
  [[nodiscard]] util::Result<bool> removeEmptyTree(const std::string& path);
  // Before a file is put at `path` (the cleaned `key`): an empty directory there is
  // removed; one that holds anything fails with folderConflict. REQUIRES: the caller
  // holds the stripe of `path`.
  [[nodiscard]] util::Status clearForObject(std::string_view key, const std::string& path);
  // ErrKeyConflict naming the object that stands where `key` needs the folder `dir`.
  util::Error pathConflict(std::string_view key, std::string_view dir) const;
  // ErrKeyConflict for `key`, whose path `path` is a folder that is not empty.
  static util::Error folderConflict(std::string_view key, std::string_view path);
  // The object now at `key` (nullopt when there is none), described under the caller's
  // hold on its stripe. REQUIRES: `held` covers `key`.
  [[nodiscard]] util::Result<std::optional<ObjectInfo>> currentObject(const std::string& key,
                                                                      const KeyLocks::Held& held);

  // The lock file that extends keyLocks to other processes on this directory, opened
  // (and created) on first use; -1 while that fails (the locks then hold within this
  // process only, and the next lock tries again).
  int sharedLockFile();

  const BucketOptions options;
  Root root;
  std::mutex lockFileMu;
  File lockFile;                    // guarded by lockFileMu
  std::atomic<int> lockFileFd{-1};  // lockFile's descriptor once it is open
  // Whether writes replace objects by swapping entries (DirHandle::replace): only with
  // fsync off. A synced file has no write-back left for the rename to start, and there
  // the later unlink of the swapped-out file measured slower than renaming over it.
  std::atomic<bool> swapReplaces{true};
  // Whether the file system takes RENAME_NOREPLACE (DirHandle::renameNew).
  std::atomic<bool> renameNewWorks{true};
  KeyLocks keyLocks{[this] { return sharedLockFile(); }};

  // The last usage walk (Usage), and the lock one walk at a time holds.
  struct UsageWalk {
    std::chrono::steady_clock::time_point at;
    BucketUsage usage;
  };
  mutable std::mutex usageMu;
  mutable std::optional<UsageWalk> lastUsage;  // guarded by usageMu

  // Directories that writes placed files in lately, kept open (tempIn).
  DirCache dirCache;

  // A key below each directory the delimiter listing found one in (listing.cpp).
  ProbeHints probeHints;

  // Records by key, under this bucket's owner ID; a record read from disk enters it
  // only if no write raced it.
  const std::shared_ptr<MetaCache> metaCache;
  const std::uint64_t cacheOwner;

  std::atomic<std::int64_t> readBytes{0};
  std::atomic<std::int64_t> writtenBytes{0};
};

// Creates `dir` (and missing parents, mode 0755) and opens the bucket on it.
// Errors: "creating bucket dir <dir>: ...", "opening bucket root <dir>: ...".
[[nodiscard]] util::Result<std::unique_ptr<Bucket>> OpenBucket(std::string name, std::string dir,
                                                               BucketOptions options = {});

}  // namespace quarlo::storage
