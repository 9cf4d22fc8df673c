// Destinations of log records: standard error (any descriptor), the reopenable log
// file (`reopenableWriter`), and an in-memory sink for tests.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace quarlo::logging {

// Where formatted records go. The logger calls WriteRecord with its own lock held, once
// per record, with the whole line (ending in '\n'). Failures are ignored.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void WriteRecord(std::string_view line) = 0;
};

// Writes to a descriptor it does not own (2 for standard error), with one write(2) per
// record (repeated only to finish a partial write or after EINTR).
class FdSink : public Sink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  void WriteRecord(std::string_view line) override;

 private:
  int fd_;
};

// The log file, reopenable in place for rotation. Thread-safe. A write that took the
// current handle keeps it open until it finishes, even if Reopen swapped it out and
// dropped its own reference meanwhile (the handle is shared), so no write can reach a
// file that later reused the descriptor.
class ReopenableWriter : public Sink {
 public:
  // Opens `path` (see Reopen). Fails with "opening log file %s: %w".
  [[nodiscard]] static util::Result<std::shared_ptr<ReopenableWriter>> Open(std::string path);

  // Opens the path again: write-only, appending, created with mode 0644 (before the
  // umask) when missing. On failure returns "opening log file %s: %w" and keeps the
  // current handle; on success the new handle replaces it and the old one is closed
  // once no write uses it any more.
  [[nodiscard]] util::Status Reopen();

  // Writes `bytes` to the current handle; returns the count written or the OS error.
  [[nodiscard]] util::Result<size_t> Write(std::string_view bytes);

  // Closes the current handle (returns the close result; "invalid argument" when there
  // is none). Later writes fail. The server never calls it.
  [[nodiscard]] util::Status Close();

  const std::string& path() const { return path_; }
  void WriteRecord(std::string_view line) override { (void)Write(line); }

 private:
  struct Handle;
  explicit ReopenableWriter(std::string path) : path_(std::move(path)) {}

  std::mutex mu_;  // guards f_
  const std::string path_;
  std::shared_ptr<Handle> f_;
};

// Keeps every record in memory; for tests (of this module and of its users).
class MemorySink : public Sink {
 public:
  void WriteRecord(std::string_view line) override;
  // The records so far, each without its final line feed.
  std::vector<std::string> Lines() const;
  // Everything written so far, exactly.
  std::string Text() const;
  void Clear();

 private:
  mutable std::mutex mu_;
  std::string text_;
};

}  // namespace quarlo::logging
