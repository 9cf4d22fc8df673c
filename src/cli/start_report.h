// The start-up report of a detached copy (-d): one line the copy sends its parent
// through a pipe, so that the parent exits 0 only once the copy serves, and otherwise
// with the copy's own start-up failure.
//
// The parent makes the pipe, gives the copy its write end as file descriptor
// kStartReportFd and names it in QUARLO_START_REPORT_FD; the copy writes "ok" once
// every listener is open, or the message of the failure that ends its start-up, then
// closes the pipe. A copy that ends without writing (killed, crashed) is reported by
// its exit status.
// Thread-safety: a StartReport belongs to the thread that runs start-up; the reader
// runs once, in the parent.
#pragma once

#include <sys/types.h>

#include <string_view>

#include "util/error.h"

namespace quarlo::cli {

inline constexpr std::string_view kStartReportFdVar = "QUARLO_START_REPORT_FD";
inline constexpr int kStartReportFd = 3;

// The copy's side. Inert when the process was not started as a reporting copy.
class StartReport {
 public:
  // The report pipe named by `fdVar` (the value of QUARLO_START_REPORT_FD, nullptr when
  // unset) in a detached copy (`detached`). Only a descriptor that is the write end of
  // a pipe counts, so that a stray variable cannot make the server write elsewhere.
  static StartReport Open(bool detached, const char* fdVar);
  StartReport() = default;
  ~StartReport();
  StartReport(StartReport&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  StartReport& operator=(StartReport&&) = delete;
  StartReport(const StartReport&) = delete;
  StartReport& operator=(const StartReport&) = delete;

  // Each sends its line once and closes the pipe; later calls do nothing.
  void Serving();
  void Failed(const util::Error& err);

 private:
  void send(std::string_view line);
  int fd_ = -1;
};

// The parent's side: reads the copy's report from `fd` (closing it) and, when the copy
// ended without one, its exit status from `pid`. Success when it reported "ok";
// otherwise the copy's message, or "the server exited during start-up with status N"
// ("... was killed by signal N").
[[nodiscard]] util::Status awaitStartReport(int fd, pid_t pid);

}  // namespace quarlo::cli
