/*
 * Checks that a usable bucket directory gives no problem, while a missing path or one that is not
 * a directory gives a message naming the bucket.
 */
#include "server/readiness.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "testing/tempdir.h"

namespace quarlo::server {
namespace {

TEST(Readiness, BucketDirectoryMustBeReachable) {
  quarlo::testing::TempDir dir;
  const std::string d = dir.path();
  ::mkdir((d + "/ok").c_str(), 0755);
  std::ofstream(d + "/file") << "x";
  // "not a directory" is the check's own text for a path that exists as a file; the capitalised
  // form is the system's error for a path that runs through a file.
  struct Case {
    std::string dir;
    std::optional<std::string> want;
  } cases[] = {
      {d + "/ok", std::nullopt},
      {d + "/gone", "bucket \"b\": directory unreachable: No such file or directory"},
      {d + "/file", "bucket \"b\": directory unreachable: not a directory"},
      {d + "/file/x", "bucket \"b\": directory unreachable: Not a directory"},
  };
  for (const auto& c : cases) EXPECT_EQ(bucketDirProblem("b", c.dir), c.want) << c.dir;
}

}  // namespace
}  // namespace quarlo::server
