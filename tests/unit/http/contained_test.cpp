// runContained: what a handler throws comes back as text; forced unwinding passes.
#include <gtest/gtest.h>

#include <boost/context/fiber.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "http/contained.h"

namespace quarlo::http {
namespace {

TEST(RunContained, DescribesWhatEscapes) {
  int calls = 0;
  EXPECT_EQ(runContained([&] { ++calls; }), std::nullopt);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(runContained([] { throw std::runtime_error("boom"); }), "boom");
  EXPECT_EQ(runContained([] { throw 42; }), "unknown exception");
}

TEST(RunContained, LetsForcedUnwindingPass) {
  EXPECT_THROW((void)runContained([] { throw boost::context::detail::forced_unwind(); }),
               boost::context::detail::forced_unwind);
}

}  // namespace
}  // namespace quarlo::http
