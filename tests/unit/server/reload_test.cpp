/*
 * Starts a server from a config file on disk, rewrites the file and checks what Reload takes over.
 * The server and the test share one logger, so the test reads the level from it and the outcome of
 * a reload from the last line in the memory sink. A reload either swaps in the whole new config or
 * leaves the old one in place.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "logging/logger.h"
#include "logging/writer.h"
#include "server/server.h"
#include "testing/tempdir.h"

namespace quarlo::server {
namespace {

class ReloadTest : public ::testing::Test {
 protected:
  // The temporary stream truncates the file and closes it at the end of the statement, so the text
  // is complete before the server reads it. Port 0 lets the system pick a free port.
  void writeConfig(const std::string& level, const std::string& bucketPath) {
    std::ofstream(path_) << "[general]\nloglevel = \"" << level << "\"\n"
                         << "[network]\nlisten = [\"127.0.0.1:0\"]\n"
                         << "[[bucket]]\nname = \"a\"\npath = \"" << bucketPath << "\"\n"
                         << "[[bucket.authentication]]\nmode = \"public\"\n";
  }
  // Records the load error and returns null if the server cannot be made, so tests that use the
  // pointer depend on a config that loads.
  std::unique_ptr<Server> start() {
    auto s = Server::New(path_, logger_);
    EXPECT_TRUE(s.has_value()) << s.error().message();
    return s ? std::move(*s) : nullptr;
  }
  std::vector<std::string> lines() const { return sink_->Lines(); }

  // The order of these members matters: path_ is built from dir_, and logger_ from sink_.
  testing::TempDir dir_;
  std::string path_ = dir_.path() + "/quarlo.toml";
  std::shared_ptr<logging::MemorySink> sink_ = std::make_shared<logging::MemorySink>();
  std::shared_ptr<logging::Logger> logger_ =
      std::make_shared<logging::Logger>(logging::Level::Info, sink_);
};

TEST_F(ReloadTest, FirstLoadSetsTheLevel) {
  writeConfig("error", dir_.path() + "/a");
  auto s = start();
  // The logger began at Info, so Error can only have come from the file.
  EXPECT_EQ(logger_->GetLevel(), logging::Level::Error);
  EXPECT_EQ(s->config()->Buckets.at(0).Name, "a");
}

TEST_F(ReloadTest, FailureChangesNothing) {
  writeConfig("info", dir_.path() + "/a");
  auto s = start();
  auto before = s->config();
  std::ofstream(dir_.path() + "/file") << "x";
  writeConfig("debug", dir_.path() + "/file/a");  // level would change; bucket cannot open
  s->Reload();
  // The server must still hold the very config it had before the reload.
  EXPECT_EQ(s->config(), before);
  EXPECT_EQ(logger_->GetLevel(), logging::Level::Info);
  ASSERT_FALSE(lines().empty());
  EXPECT_NE(lines().back().find("config reload failed; continuing with previous configuration"),
            std::string::npos);
  // Log lines escape the quotes inside a message, so the text to find holds a backslash before
  // each quote.
  EXPECT_NE(lines().back().find("initializing S3 API: opening bucket \\\"a\\\": "), std::string::npos);
}

TEST_F(ReloadTest, SuccessSwapsConfigAndLevel) {
  writeConfig("info", dir_.path() + "/a");
  auto s = start();
  auto before = s->config();
  writeConfig("warn", dir_.path() + "/b");
  s->Reload();
  EXPECT_NE(s->config(), before);
  EXPECT_EQ(s->config()->Buckets.at(0).Path, dir_.path() + "/b");
  EXPECT_EQ(logger_->GetLevel(), logging::Level::Warn);
}

TEST_F(ReloadTest, LockedLevelSurvivesReloadsButTheFileMustStillParse) {
  writeConfig("error", dir_.path() + "/a");
  auto s = start();
  s->LockLogLevel(logging::Level::Trace);
  EXPECT_EQ(logger_->GetLevel(), logging::Level::Trace);
  // The file still says "error" here, so Trace remains only because of the lock.
  s->Reload();
  EXPECT_EQ(logger_->GetLevel(), logging::Level::Trace);
  EXPECT_NE(lines().back().find("configuration reloaded"), std::string::npos);
  writeConfig("loud", dir_.path() + "/a");
  s->Reload();
  EXPECT_NE(lines().back().find("unknown log level \\\"loud\\\""), std::string::npos);
}

TEST_F(ReloadTest, NewFailsWithTheLoadError) {
  auto s = Server::New(dir_.path() + "/missing.toml", logger_);
  ASSERT_FALSE(s.has_value());
  // rfind from position 0 tests for a prefix; what follows it is left open.
  EXPECT_EQ(s.error().message().rfind("loading config: reading config ", 0), 0u);
}

}  // namespace
}  // namespace quarlo::server
