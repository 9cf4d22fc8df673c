/*
 * Runs the start-up report over real pipes and forked children. The child opens a StartReport on
 * the pipe's write end and reports success, a failure or nothing, while the parent turns what it
 * reads, or the child's exit status, into its verdict.
 */
#include "cli/start_report.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace quarlo::cli {
namespace {

// A child process that reports through `send` (or not at all) and exits with `status`;
// the parent's verdict.
template <class Send>
util::Status startChild(Send send, int status) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  // The fork alone keeps both descriptors open in the child, as close-on-exec acts only on an
  // exec.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    StartReport report = StartReport::Open(true, std::to_string(fds[1]).c_str());
    send(report);
    ::_exit(status);
  }
  ::close(fds[1]);
  // The parent's own write end is closed by now. Otherwise a child that exits silently would never
  // bring the pipe to end of file.
  return awaitStartReport(fds[0], pid);
}

TEST(StartReport, ParentLearnsHowTheCopyStarted) {
  auto serving = startChild([](StartReport& r) { r.Serving(); }, 0);
  EXPECT_TRUE(serving);

  auto failed = startChild(
      [](StartReport& r) {
        r.Failed(util::Error("listening on :80: bind: Address already in use"));
        r.Serving();  // too late: one report only
      },
      1);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "listening on :80: bind: Address already in use");

  auto silent = startChild([](StartReport&) {}, 3);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().message(), "the server exited during start-up with status 3");

  // A failure whose message is "ok" must still come out as a failure, here with a prefix added.
  auto ok = startChild([](StartReport& r) { r.Failed(util::Error("ok")); }, 1);
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error().message(), "start-up failed: ok");
}

TEST(StartReport, OnlyAPipeOfADetachedCopyCounts) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  // Named strings keep the c_str() pointers in the table valid.
  const std::string w = std::to_string(fds[1]), r = std::to_string(fds[0]);
  const struct {
    bool detached;
    const char* var;
  } inert[] = {{false, w.c_str()}, {true, nullptr}, {true, "x"}, {true, r.c_str()}};
  for (const auto& c : inert) {
    StartReport report = StartReport::Open(c.detached, c.var);
    report.Serving();  // writes nothing
  }
  ::close(fds[1]);
  char buf[8];
  // With the write end closed, zero means end of file with no byte written by any case.
  EXPECT_EQ(::read(fds[0], buf, sizeof buf), 0);
  ::close(fds[0]);
}

}  // namespace
}  // namespace quarlo::cli
