#include "util/random.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace quarlo::util {
namespace {

TEST(Random, LengthsAndNoRepeatsAcrossPoolRefills) {
  for (size_t n : {0, 1, 8, 31, 32, 33, 5000}) {
    EXPECT_EQ(randomBytes(n).size(), n) << n;
    EXPECT_EQ(randomHex(n).size(), 2 * n) << n;
  }
  // Short draws come from a per-thread block; many blocks' worth must never repeat a
  // value or hand out a wiped (all-zero) slot.
  std::set<std::string> seen;
  const std::string zero(8, '\0');
  for (int i = 0; i < 5000; ++i) {
    std::string b = randomBytes(8);
    ASSERT_NE(b, zero);
    ASSERT_TRUE(seen.insert(b).second) << "repeated draw " << i;
  }
  std::string hex = randomHex(8);
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
}

}  // namespace
}  // namespace quarlo::util
