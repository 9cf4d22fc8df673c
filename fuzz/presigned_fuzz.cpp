// Presigned URLs: the whole query string of a request, decoded and verified (Signature
// V4: algorithm, credential, date, lifetime, signed headers, signature; Signature V2:
// key ID, expiry, signature), with and without an operator's limit on the lifetime.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "auth/errors.h"
#include "auth/verify.h"
#include "util/headers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarlo;
  const std::string_view query(reinterpret_cast<const char*>(data), size);
  util::Headers headers;
  headers.add("Host", "example.com");
  const auth::RequestView view{"GET", "/b/k", query, headers, "example.com"};
  const auth::CredentialLookup lookup = [](std::string_view,
                                           std::string_view) -> util::Result<std::string> {
    return std::string("secret");
  };
  const util::TimePoint now{std::chrono::seconds(1369353600)};
  for (std::int64_t limit : {std::int64_t{0}, std::int64_t{604800}}) {
    auto id = auth::Verify(view, lookup, now, auth::VerifyOptions{limit, true});
    (void)id;
  }
  // Extremes of the clock: a window's end is compared with both.
  (void)auth::Verify(view, lookup, util::TimePoint::min());
  (void)auth::Verify(view, lookup, util::TimePoint::max());
  return 0;
}
