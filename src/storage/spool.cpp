#include "storage/spool.h"

#include <cassert>
#include <memory>

#include "util/digest.h"

namespace quarlo::storage {

namespace {
// Large enough that hashing and write(2) dominate, small enough for many uploads at once.
constexpr size_t kBufferSize = 1 << 20;
}  // namespace

util::Result<Spooled> spool(const Root& root, TempFile tmp, util::Reader& body, bool hash) {
  Spooled s{std::move(tmp.path), {}, 0};
  // Per call, not per thread: a body read may suspend this request's coroutine while
  // another one runs on the same thread.
  std::unique_ptr<char[]> buf(new char[kBufferSize]);
  util::Digest md5(util::Digest::Kind::MD5);
  util::Status st;
  for (;;) {
    auto n = body.read(std::span<char>(buf.get(), kBufferSize));
    if (!n) {
      st = util::Fail(n.error());
      break;
    }
    if (*n == 0) break;
    if (hash) md5.update(buf.get(), *n);
    st = writeAll(tmp.file, std::string_view(buf.get(), *n), s.tempPath);
    if (!st) break;
    s.size += static_cast<std::int64_t>(*n);
  }
  util::Status closed = tmp.file.close(s.tempPath);
  if (st && !closed) st = closed;
  if (!st) {
    (void)root.remove(s.tempPath);
    return util::Fail(st.error());
  }
  if (hash) s.md5 = md5.finish();
  return s;
}

util::Status publish(const Root& root, const Spooled& s, std::string_view target) {
  assert(!s.tempPath.empty());
  if (auto st = root.rename(s.tempPath, target); !st) {
    (void)root.remove(s.tempPath);
    return st;
  }
  return {};
}

}  // namespace quarlo::storage
