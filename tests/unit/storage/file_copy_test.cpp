// copyFileRange and FileRangeReader: the bytes of a range land at the output's offset,
// the source's offset stays, a source that ends early is reported, and the copy between
// file systems (where copy_file_range refuses) falls back to an ordinary one.
#include "storage/file_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fixture.h"

namespace quarlo::storage::testing {
namespace {

File openFile(const std::string& path, int flags) {
  // The mode 0644 matters when the flags create the file and is ignored by the plain O_RDONLY
  // opens. A failed open is recorded without stopping the test, so the caller still gets a File
  // back, an invalid one.
  File f(::open(path.c_str(), flags | O_CLOEXEC, 0644));
  EXPECT_TRUE(f.valid()) << path;
  return f;
}

std::string readBack(const std::string& path) {
  std::string out;
  File f = openFile(path, O_RDONLY);
  char buf[4096];
  // Stops at the end of the file (0) and also on a read error (-1), which then shows up as a
  // string too short for the caller's comparison.
  for (ssize_t n; (n = ::read(f.fd(), buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<size_t>(n));
  return out;
}

// The directories to copy between: within one file system, and from a tmpfs into the
// temporary directory's file system when they differ (copy_file_range answers EXDEV).
std::vector<std::string> sourceDirs(const std::string& tmp) {
  std::vector<std::string> dirs{tmp};
  struct stat a, b;
  // The order of the checks matters: a and b can be compared once both stat calls have succeeded.
  // Without a writable /dev/shm on another device, the copy is tried within the temporary
  // directory alone.
  if (::stat("/dev/shm", &a) == 0 && ::stat(tmp.c_str(), &b) == 0 && a.st_dev != b.st_dev &&
      ::access("/dev/shm", W_OK) == 0) {
    dirs.push_back("/dev/shm");
  }
  return dirs;
}

class FileCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The size, 3 MiB and 17 bytes, is no multiple of a power-of-two buffer. The pattern repeats
    // every 251 bytes, a prime, so a block landing 4096 bytes off does not match by chance (4096 %
    // 251 is 80).
    for (int i = 0; i < (3 << 20) + 17; ++i) content.push_back(static_cast<char>(i * 7 % 251));
  }
  TempDir tmp;
  std::string content;
};

TEST_F(FileCopyTest, Ranges) {
  const std::int64_t size = static_cast<std::int64_t>(content.size());
  struct Case {
    off_t offset;
    std::int64_t length;  // negative: to the end
    std::int64_t want;    // bytes copied
  } cases[] = {
      {0, -1, size},     {0, size, size},  {0, 0, 0},
      {5, 10, 10},       {size - 1, 1, 1}, {1 << 20, -1, size - (1 << 20)},
      {size - 3, 10, 3},  // the source ends first
      {size, 5, 0},
  };
  for (const std::string& srcDir : sourceDirs(tmp.path())) {
    // The process id keeps concurrent runs apart, since /dev/shm is shared by the whole machine.
    const std::string srcPath = srcDir + "/quarlo-copy-src-" + std::to_string(::getpid());
    {
      File f = openFile(srcPath, O_WRONLY | O_CREAT | O_TRUNC);
      ASSERT_TRUE(writeAll(f, content, "src"));
    }
    File src = openFile(srcPath, O_RDONLY);
    for (const auto& c : cases) {
      const std::string outPath = tmp.path() + "/out";
      File out = openFile(outPath, O_WRONLY | O_CREAT | O_TRUNC);
      // Leaves the output's offset at 5, so a copy that wrote from 0 would destroy "head:" and
      // fail the comparison below.
      ASSERT_TRUE(writeAll(out, "head:", "out"));  // appended after what is there
      auto n = copyFileRange(src, c.offset, c.length, out.fd(), "src");
      ASSERT_TRUE(n) << n.error().message();
      EXPECT_EQ(static_cast<std::int64_t>(*n), c.want) << srcDir << " " << c.offset;
      // substr accepts an offset equal to the size and gives "", which the case {size, 5, 0}
      // relies on; a larger offset would throw.
      EXPECT_EQ(readBack(outPath), "head:" + content.substr(c.offset, c.want)) << srcDir;
      EXPECT_EQ(::lseek(src.fd(), 0, SEEK_CUR), 0) << "the source's offset moved";
    }
    ::unlink(srcPath.c_str());
  }
}

TEST_F(FileCopyTest, RangeReaderReadsOrCopiesExactlyItsRange) {
  const std::string srcPath = tmp.path() + "/src";
  {
    File f = openFile(srcPath, O_WRONLY | O_CREAT | O_TRUNC);
    ASSERT_TRUE(writeAll(f, content, "src"));
  }
  File src = openFile(srcPath, O_RDONLY);
  const std::int64_t size = static_cast<std::int64_t>(content.size());
  struct Case {
    off_t offset;
    std::int64_t length;
    bool endsEarly;
  } cases[] = {
      {0, size, false}, {100, 1000, false},    {size - 1, 1, false},
      {7, 0, false},    {size - 10, 11, true}, {size + 1, 1, true},
  };
  for (const auto& c : cases) {
    // Each range goes through a fresh reader twice, first by read() into a buffer and then by
    // writeTo() straight to the descriptor, and both ways must end alike.
    for (bool kernel : {false, true}) {
      FileRangeReader r(src, c.offset, c.length, "src");
      const std::string outPath = tmp.path() + "/out";
      File out = openFile(outPath, O_WRONLY | O_CREAT | O_TRUNC);
      util::Status st;
      if (kernel) {
        auto n = r.writeTo(out.fd());
        st = n ? util::Status{} : util::Fail(n.error());
      } else {
        // Smaller than the content, so the full range takes at least 49 reads and the reader has
        // to keep its place between them.
        char buf[64 << 10];
        for (;;) {
          auto n = r.read(buf);
          if (!n) {
            st = util::Fail(n.error());
            break;
          }
          // Zero means the range is used up; the case {7, 0} gets here on its first read.
          if (*n == 0) break;
          ASSERT_TRUE(writeAll(out, std::string_view(buf, *n), "out"));
        }
      }
      const std::string name = std::to_string(c.offset) + "+" + std::to_string(c.length) +
                               (kernel ? " kernel" : " read");
      // Unlike copyFileRange, which just returns a smaller count, the reader must fail when even
      // one byte is lacking, as in {size - 10, 11}. The continue is needed: substr below would
      // throw for the offset size + 1.
      if (c.endsEarly) {
        ASSERT_FALSE(st) << name;
        EXPECT_NE(st.error().message().find("ended before the copied range"), std::string::npos)
            << st.error().message();
        continue;
      }
      ASSERT_TRUE(st) << name << ": " << st.error().message();
      EXPECT_EQ(readBack(outPath), content.substr(c.offset, c.length)) << name;
    }
  }
  EXPECT_EQ(::lseek(src.fd(), 0, SEEK_CUR), 0);
}

}  // namespace
}  // namespace quarlo::storage::testing
