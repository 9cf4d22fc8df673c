/*
 * Passes the outcome of start-up from the copy to its parent as one line on a pipe, with the
 * closing of the pipe as the end of the message. StartReport gives up its descriptor after the
 * first send; awaitStartReport reads to the end of the pipe and asks waitpid only when nothing
 * arrived.
 */
#include "cli/start_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "util/number.h"

namespace quarlo::cli {
namespace {

constexpr std::string_view kServing = "ok";

}  // namespace

// Each rejected case returns a report whose fd_ is still -1, which turns send and the destructor
// into no-ops.
StartReport StartReport::Open(bool detached, const char* fdVar) {
  StartReport r;
  if (!detached || fdVar == nullptr) return r;
  auto fd = util::parseDigits(fdVar);
  if (!fd || *fd > 1024) return r;
  const int n = static_cast<int>(*fd);
  struct stat st;
  if (::fstat(n, &st) != 0 || !S_ISFIFO(st.st_mode)) return r;
  if ((::fcntl(n, F_GETFL) & O_ACCMODE) != O_WRONLY) return r;
  ::fcntl(n, F_SETFD, FD_CLOEXEC);  // never handed on to anything the server starts
  r.fd_ = n;
  return r;
}

StartReport::~StartReport() {
  if (fd_ >= 0) ::close(fd_);
}

void StartReport::Serving() { send(kServing); }

void StartReport::Failed(const util::Error& err) {
  // A message of "ok" must not read as success.
  const std::string& m = err.message();
  send(m == kServing ? "start-up failed: " + m : m);
}

void StartReport::send(std::string_view line) {
  if (fd_ < 0) return;
  std::string out(line);
  out.push_back('\n');
  size_t done = 0;
  while (done < out.size()) {
    // A write may take only part of the line, so `done` tracks where to resume.
    ssize_t n = ::write(fd_, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the parent is gone; nobody is left to tell
    done += static_cast<size_t>(n);
  }
  ::close(fd_);
  // Marks the report as sent, so that a later call or the destructor cannot close a reused
  // descriptor number.
  fd_ = -1;
}

util::Status awaitStartReport(int fd, pid_t pid) {
  std::string report;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    report.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // Strips only the line feed that send appended; those inside a message stay.
  if (!report.empty() && report.back() == '\n') report.pop_back();
  if (report == kServing) return {};
  if (!report.empty()) return util::Fail(util::Error(report));

  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited == pid && WIFSIGNALED(status)) {
    return util::Fail(util::Error("the server was killed by signal " +
                                  std::to_string(WTERMSIG(status)) + " during start-up"));
  }
  // -1 stands for an exit status that could not be obtained, as when waitpid fails.
  const int code = waited == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return util::Fail(
      util::Error("the server exited during start-up with status " + std::to_string(code)));
}

}  // namespace quarlo::cli
