// The log file: creation, reopening for rotation, failures.
#include "logging/writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "logging/logger.h"
#include "testing/tempdir.h"

namespace quarlo::logging {
namespace {

using quarlo::testing::readFile;
using quarlo::testing::TempDir;

// Sets the file-creation mask for the scope.
class Umask {
 public:
  // umask returns the mask it replaces, so old_ holds what the destructor puts back. The mask
  // belongs to the whole process, so files created by other threads meanwhile get it too.
  explicit Umask(mode_t m) : old_(::umask(m)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

// Returns the permission bits alone. st_mode also carries the file type, so a regular file shows
// 0100644, and masking with 07777 leaves 0644.
mode_t modeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Counts line feeds, so a last line without one is not counted: "a\nb" gives 1.
size_t countLines(const std::string& s) { return std::count(s.begin(), s.end(), '\n'); }

TEST(LogFile, NewWritesToFileWithMode0644) {
  TempDir dir;
  // With a mask of 0 the mode asked for at creation reaches the file unchanged. An inherited mask
  // such as 077 would turn 0644 into 0600 and fail the last check.
  Umask mask(0);
  const std::string path = dir / "quarlo.log";
  auto logger = Logger::New(Level::Info, path);
  ASSERT_TRUE(logger) << logger.error().message();
  EXPECT_TRUE((*logger)->HasFile());
  (*logger)->Info("hello", {{"n", 1}});
  (*logger)->Debug("hidden");
  const std::string text = readFile(path);
  EXPECT_EQ(countLines(text), 1u);
  // The text starts after the time, which varies, and runs to the line feed. It thus fixes the
  // field order, the unquoted number and that nothing follows n.
  EXPECT_NE(text.find("\"level\":\"INFO\",\"msg\":\"hello\",\"n\":1}\n"), std::string::npos);
  EXPECT_EQ(modeOf(path), 0644u);
}

TEST(LogFile, AppendsToAnExistingFile) {
  TempDir dir;
  const std::string path = dir.write("quarlo.log", "earlier\n");
  auto logger = Logger::New(Level::Info, path);
  ASSERT_TRUE(logger);
  (*logger)->Info("later");
  const std::string text = readFile(path);
  // rfind with position 0 can match only at the start, which makes this a "starts with" check: the
  // old line is untouched and the new record comes straight after it.
  EXPECT_EQ(text.rfind("earlier\n{\"time\":", 0), 0u) << text;
}

TEST(LogFile, ReopenAfterRename) {
  TempDir dir;
  Umask mask(0);
  const std::string path = dir / "quarlo.log";
  auto logger = Logger::New(Level::Info, path);
  ASSERT_TRUE(logger);
  (*logger)->Info("before");
  // A rename changes the directory entry, not the open file, so the logger's descriptor follows
  // the file to its new name until Reopen.
  ASSERT_EQ(std::rename(path.c_str(), (dir / "quarlo.log.1").c_str()), 0);
  (*logger)->Info("between");  // still the old handle: lands in the moved file
  ASSERT_TRUE((*logger)->Reopen());
  (*logger)->Info("after");

  const std::string moved = readFile(dir / "quarlo.log.1");
  const std::string fresh = readFile(path);
  EXPECT_EQ(countLines(moved), 2u);
  EXPECT_NE(moved.find("\"msg\":\"before\""), std::string::npos);
  EXPECT_NE(moved.find("\"msg\":\"between\""), std::string::npos);
  EXPECT_EQ(countLines(fresh), 1u);
  EXPECT_NE(fresh.find("\"msg\":\"after\""), std::string::npos);
  // The file at this path was created by Reopen, so this checks the mode on that route and not
  // only on first opening.
  EXPECT_EQ(modeOf(path), 0644u);
}

TEST(LogFile, ModeRespectsUmask) {
  TempDir dir;
  Umask mask(027);
  auto w = ReopenableWriter::Open(dir / "x.log");
  ASSERT_TRUE(w);
  // 0644 with the bits of 027 cleared is 0640: the group keeps read, others lose it.
  EXPECT_EQ(modeOf(dir / "x.log"), 0640u);
}

TEST(LogFile, OpenFailure) {
  TempDir dir;
  // The directory "missing" does not exist, and creating a file does not create its parent, so the
  // open fails with ENOENT.
  const std::string path = dir / "missing/quarlo.log";
  auto logger = Logger::New(Level::Info, path);
  ASSERT_FALSE(logger);
  EXPECT_EQ(logger.error().message(),
            "opening log file " + path + ": open " + path + ": No such file or directory");
  // The error number must survive the added "opening log file" context, so callers can still tell
  // causes apart.
  EXPECT_EQ(logger.error().errnum(), ENOENT);
}

TEST(LogFile, FailedReopenKeepsTheOldHandle) {
  TempDir dir;
  dir.mkdir("logs");
  const std::string path = dir / "logs/quarlo.log";
  auto logger = Logger::New(Level::Info, path);
  ASSERT_TRUE(logger);
  (*logger)->Info("one");
  // Move the whole directory away: the path can no longer be opened.
  ASSERT_EQ(std::rename((dir / "logs").c_str(), (dir / "old").c_str()), 0);
  auto st = (*logger)->Reopen();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "opening log file " + path + ": open " + path + ": No such file or directory");
  (*logger)->Info("two");
  const std::string text = readFile(dir / "old/quarlo.log");
  // Both records are in the moved file, so the failed Reopen left the earlier descriptor open and
  // in use.
  EXPECT_EQ(countLines(text), 2u);
  EXPECT_NE(text.find("\"msg\":\"two\""), std::string::npos);
}

TEST(LogFile, ReopenWithoutFileDoesNothing) {
  auto logger = Logger::New(Level::Info, "");
  ASSERT_TRUE(logger);
  EXPECT_FALSE((*logger)->HasFile());
  // Reopen succeeds when there is nothing to reopen, so a caller can ask for it without testing
  // HasFile first. The second logger checks the same for one built directly on a sink.
  EXPECT_TRUE((*logger)->Reopen());
  Logger memory(Level::Info, std::make_shared<MemorySink>());
  EXPECT_FALSE(memory.HasFile());
  EXPECT_TRUE(memory.Reopen());
}

TEST(LogFile, StandardErrorSinkWritesWholeLines) {
  // FdSink on a pipe: one record arrives as one complete line.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  Logger log(Level::Info, std::make_shared<FdSink>(fds[1]));
  log.Info("to the pipe", {{"k", "v"}});
  ::close(fds[1]);
  std::string got;
  char buf[512];
  // read returns 0 only when the pipe is drained and no write end is left open, so fds[1] has to
  // be closed before this loop or it would block forever.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, n);
  ::close(fds[0]);
  EXPECT_EQ(countLines(got), 1u);
  EXPECT_NE(got.find("\"msg\":\"to the pipe\",\"k\":\"v\"}\n"), std::string::npos) << got;
}

TEST(ReopenableWriter, WriteAndClose) {
  TempDir dir;
  auto w = ReopenableWriter::Open(dir / "w.log");
  ASSERT_TRUE(w);
  EXPECT_EQ((*w)->path(), dir / "w.log");
  auto n = (*w)->Write("abc\n");
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 4u);
  EXPECT_TRUE((*w)->Close());
  // Closing twice is reported as EINVAL, not ignored. A write after Close also fails and leaves no
  // bytes in the file.
  auto again = (*w)->Close();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().errnum(), EINVAL);
  EXPECT_FALSE((*w)->Write("lost\n"));
  EXPECT_EQ(readFile(dir / "w.log"), "abc\n");
  // Reopen brings it back.
  ASSERT_TRUE((*w)->Reopen());
  EXPECT_TRUE((*w)->Write("def\n"));
  // "abc\n" is still there, so Reopen appends to an existing file and does not truncate it.
  EXPECT_EQ(readFile(dir / "w.log"), "abc\ndef\n");
}

TEST(ReopenableWriter, RotationUnderConcurrentWrites) {
  // Writers log continuously while the file is renamed and reopened again and again:
  // every record lands whole in exactly one of the files.
  TempDir dir;
  const std::string path = dir / "q.log";
  auto logger = Logger::New(Level::Info, path);
  ASSERT_TRUE(logger);
  std::shared_ptr<Logger> log = *logger;
  constexpr int kThreads = 4, kRecords = 2000;
  // Set to the full count before any thread starts. Counting up inside the threads could let the
  // rotation loop see 0 and stop at once.
  std::atomic<int> running{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop variable changes while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRecords; ++i) log->Info("rec", {{"t", t}, {"i", i}});
      --running;
    });
  }
  int rotations = 0;
  while (running.load() > 0) {
    // The growing number gives each moved file its own name (q.log.1, q.log.2), since rename would
    // silently replace an existing target and lose its records. The rename can succeed on every
    // pass because Reopen has created the path again.
    const std::string moved = path + "." + std::to_string(++rotations);
    ASSERT_EQ(std::rename(path.c_str(), moved.c_str()), 0);
    ASSERT_TRUE(log->Reopen());
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // Joining comes before the files are read, so no record is still on its way.
  for (auto& th : threads) th.join();

  size_t total = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string text = readFile(entry.path());
    size_t start = 0;
    while (start < text.size()) {
      // A record cut by a rotation would show up as a missing line feed here, or as a wrong start
      // or end below.
      size_t nl = text.find('\n', start);
      ASSERT_NE(nl, std::string::npos) << "a record without its line feed";
      const std::string l = text.substr(start, nl - start);
      EXPECT_EQ(l.rfind("{\"time\":\"", 0), 0u) << l;
      EXPECT_EQ(l.back(), '}') << l;
      ++total;
      start = nl + 1;
    }
  }
  // 4 threads of 2000 records make 8000 lines over all files: fewer means lost records, more means
  // split or repeated ones.
  EXPECT_EQ(total, static_cast<size_t>(kThreads * kRecords));
  EXPECT_GT(rotations, 0);
}

}  // namespace
}  // namespace quarlo::logging
