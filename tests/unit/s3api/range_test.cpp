#include "s3api/range.h"

#include <gtest/gtest.h>

namespace quarlo::s3api {
namespace {

TEST(ParseRange, Table) {
  constexpr std::int64_t kNone = -1;
  struct Case {
    const char* value;
    std::int64_t size;
    std::int64_t first, last;  // kNone: ignored
  } cases[] = {
      {"bytes=0-0", 10, 0, 0},
      {"bytes=0-9", 10, 0, 9},
      {"bytes=2-4", 10, 2, 4},
      {"bytes=5-", 10, 5, 9},
      {"bytes=5-100", 10, 5, 9},
      {"bytes=5-9", 10, 5, 9},
      {"bytes=5-x", 10, 5, 9},    // unparsable end: to the end
      {"bytes=5- 7", 10, 5, 9},   // spaces do not parse
      {"bytes=+5-+6", 10, 5, 6},  // a leading plus sign parses
      {"bytes=9-9", 10, 9, 9},
      {"bytes=-3", 10, 7, 9},
      {"bytes=-10", 10, 0, 9},
      {"bytes=-20", 10, 0, 9},  // suffix longer than the object: all of it
      {"bytes=-+3", 10, 7, 9},
      {"bytes=-9223372036854775807", 10, 0, 9},
      {"bytes=0-9223372036854775807", 10, 0, 9},
      {"bytes=0-", 1, 0, 0},
      // Ignored: the whole object is served.
      {"bytes=10-", 10, kNone, kNone},  // first byte past the end
      {"bytes=10-12", 10, kNone, kNone},
      {"bytes=-0", 10, kNone, kNone},  // empty suffix
      {"bytes=--3", 10, kNone, kNone},
      {"bytes=-", 10, kNone, kNone},
      {"bytes=-x", 10, kNone, kNone},
      {"bytes=0-1,3-4", 10, kNone, kNone},  // several ranges
      {"bytes=0-1,", 10, kNone, kNone},
      {"Bytes=0-1", 10, kNone, kNone},  // unit is case-sensitive
      {"bytes 0-1", 10, kNone, kNone},
      {"items=0-1", 10, kNone, kNone},
      {"bytes=abc", 10, kNone, kNone},  // no dash
      {"bytes=5", 10, kNone, kNone},
      {"bytes=5-3", 10, kNone, kNone},   // last before first
      {"bytes=-1-3", 10, kNone, kNone},  // first part empty: suffix "1-3" does not parse
      {"bytes= 1-3", 10, kNone, kNone},
      {"bytes=0x1-3", 10, kNone, kNone},
      {"bytes=99999999999999999999-", 10, kNone, kNone},  // beyond 64 bits
      {"bytes=0-0", 0, kNone, kNone},                     // empty object
      {"bytes=-1", 0, kNone, kNone},
      {"", 10, kNone, kNone},
  };
  for (const auto& c : cases) {
    auto got = parseRange(c.value, c.size);
    if (c.first == kNone) {
      EXPECT_FALSE(got) << c.value << " size " << c.size << " gave " << got->first << "-"
                        << got->last;
      continue;
    }
    ASSERT_TRUE(got) << c.value << " size " << c.size;
    EXPECT_EQ(got->first, c.first) << c.value;
    EXPECT_EQ(got->last, c.last) << c.value;
  }
}

}  // namespace
}  // namespace quarlo::s3api
