// Shared fixture of the storage tests: a bucket on a fresh temporary directory, with
// helpers that place and inspect files by host path.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "storage/bucket.h"
#include "util/digest.h"
#include "util/reader.h"

namespace quarlo::storage::testing {

namespace fs = std::filesystem;

// Yields `data`, then fails with `err`.
class FailingReader : public util::Reader {
 public:
  FailingReader(std::string data, util::Error err) : data_(std::move(data)), err_(std::move(err)) {}
  // Hands the data out in pieces no longer than buf: 10 bytes read into a buffer of 4 come as 4, 4
  // and 2, and later calls fail. With empty data the first call fails already.
  util::Result<size_t> read(std::span<char> buf) override {
    if (pos_ < data_.size()) {
      size_t n = std::min(buf.size(), data_.size() - pos_);
      std::copy_n(data_.data() + pos_, n, buf.data());
      pos_ += n;
      return n;
    }
    return util::Fail(err_);
  }

 private:
  std::string data_;
  util::Error err_;
  size_t pos_ = 0;
};

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "quarlo-storage-XXXXXX").string();
    // mkdtemp writes the final name over the X's in tmpl, so it needs a writable buffer, not a
    // literal.
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class BucketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = tmp.path() + "/bucket";
    auto b = OpenBucket("test", dir);
    ASSERT_TRUE(b) << b.error().message();
    bucket = std::move(*b);
  }

  std::string host(const std::string& rel) const { return dir + "/" + rel; }

  // Bypasses the bucket, so the file gets no record. The stream is a temporary that closes with
  // the statement, so the content is written out on return.
  void place(const std::string& rel, const std::string& content) const {
    fs::create_directories(fs::path(host(rel)).parent_path());
    std::ofstream(host(rel), std::ios::binary) << content;
  }

  std::string slurp(const std::string& rel) const {
    std::ifstream in(host(rel), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  bool present(const std::string& rel) const {
    // symlink_status looks at the link itself, so a dangling link counts as present.
    return fs::exists(fs::symlink_status(host(rel)));
  }

  // Files whose names mark them as temporary, anywhere in the bucket.
  int tempFiles() const {
    int n = 0;
    for (auto& e : fs::recursive_directory_iterator(dir)) {
      if (isTempName(e.path().filename().string())) ++n;
    }
    return n;
  }

  PutResult put(const std::string& key, const std::string& body, const std::string& ct = "",
                const MetaMap& um = {}) {
    util::StringReader r(body);
    auto res = bucket->Put(key, r, ct, um);
    // Not an ASSERT, which cannot be used in a function that returns a value; a failed Put is
    // recorded and yields a default PutResult.
    EXPECT_TRUE(res) << key << ": " << res.error().message();
    return res ? std::move(*res) : PutResult{};
  }

  // Declared before bucket, so it is destroyed after it and the directory outlives the open
  // bucket.
  TempDir tmp;
  std::string dir;
  std::unique_ptr<Bucket> bucket;
};

}  // namespace quarlo::storage::testing
