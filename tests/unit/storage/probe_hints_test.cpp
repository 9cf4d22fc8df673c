#include "storage/probe_hints.h"

#include <gtest/gtest.h>

#include <string>

namespace quarlo::storage::testing {
namespace {

TEST(ProbeHints, RemembersReplacesForgets) {
  ProbeHints h;
  EXPECT_FALSE(h.find("a/"));
  h.remember("a/", "a/x");
  EXPECT_EQ(h.find("a/"), "a/x");
  h.remember("a/", "a/b/very-long-name-past-the-short-string-buffer");
  EXPECT_EQ(h.find("a/"), "a/b/very-long-name-past-the-short-string-buffer");
  h.forget("a/");
  EXPECT_FALSE(h.find("a/"));
}

TEST(ProbeHints, StaysWithinItsBudgetKeepingWhatIsUsed) {
  ProbeHints h(8192);
  int found = 0;
  for (int i = 0; i < 2000; ++i) {
    const std::string dir = std::to_string(i) + "/";
    h.remember(dir, dir + "k");
    // The first entry is looked up all along, so it moves on with every generation.
    EXPECT_EQ(h.find("0/"), "0/k") << i;
  }
  for (int i = 0; i < 2000; ++i) {
    const std::string dir = std::to_string(i) + "/";
    found += h.find(dir).has_value();
  }
  EXPECT_TRUE(h.find("1999/"));
  EXPECT_FALSE(h.find("1/"));
  // Each entry costs at least two strings' worth: far fewer than 2000 fit in 8 KiB.
  EXPECT_LT(found, 8192 / int(2 * sizeof(std::string)));
  EXPECT_GT(found, 10);
}

}  // namespace
}  // namespace quarlo::storage::testing
