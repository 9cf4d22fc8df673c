#include "logging/writer.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace quarlo::logging {

namespace {

// Writes all of `data`: normally one write(2); more only after a partial write or EINTR.
[[nodiscard]] util::Result<size_t> writeAll(int fd, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return util::Fail(util::Error::FromErrno(errno, "write"));
    }
    done += static_cast<size_t>(n);
  }
  return done;
}

}  // namespace

void FdSink::WriteRecord(std::string_view line) { (void)writeAll(fd_, line); }

// An open descriptor, closed when the last owner lets go of it.
struct ReopenableWriter::Handle {
  explicit Handle(int f) : fd(f) {}
  ~Handle() {
    if (fd >= 0) ::close(fd);  // errors are ignored: nothing useful can be done with them
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  int fd;
};

util::Result<std::shared_ptr<ReopenableWriter>> ReopenableWriter::Open(std::string path) {
  std::shared_ptr<ReopenableWriter> w(new ReopenableWriter(std::move(path)));
  if (auto st = w->Reopen(); !st) return util::Fail(st.error());
  return w;
}

util::Status ReopenableWriter::Reopen() {
  int fd;
  do {
    fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return util::Fail(util::Error::Wrap(fmt::format("opening log file {}", path_),
                                        util::Error::FromErrno(errno, "open " + path_)));
  }
  auto next = std::make_shared<Handle>(fd);
  std::shared_ptr<Handle> previous;
  {
    std::lock_guard lock(mu_);
    previous = std::exchange(f_, std::move(next));
  }
  // `previous` goes here: the descriptor closes now, or when the last write using it ends.
  return {};
}

util::Result<size_t> ReopenableWriter::Write(std::string_view bytes) {
  std::shared_ptr<Handle> h;
  {
    std::lock_guard lock(mu_);
    h = f_;
  }
  if (!h) return util::Fail(util::Error::FromErrno(EBADF, "write " + path_));
  return writeAll(h->fd, bytes);
}

util::Status ReopenableWriter::Close() {
  std::shared_ptr<Handle> h;
  {
    std::lock_guard lock(mu_);
    h = std::move(f_);
    f_.reset();
  }
  if (!h) return util::Fail(util::Error::FromErrno(EINVAL));
  if (h.use_count() > 1) return {};  // a write in flight closes it when it finishes
  int fd = std::exchange(h->fd, -1);
  if (::close(fd) != 0) return util::Fail(util::Error::FromErrno(errno, "close " + path_));
  return {};
}

void MemorySink::WriteRecord(std::string_view line) {
  std::lock_guard lock(mu_);
  text_.append(line);
}

std::vector<std::string> MemorySink::Lines() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text_.size()) {
    size_t nl = text_.find('\n', start);
    if (nl == std::string::npos) nl = text_.size();
    lines.emplace_back(text_, start, nl - start);
    start = nl + 1;
  }
  return lines;
}

std::string MemorySink::Text() const {
  std::lock_guard lock(mu_);
  return text_;
}

void MemorySink::Clear() {
  std::lock_guard lock(mu_);
  text_.clear();
}

}  // namespace quarlo::logging
