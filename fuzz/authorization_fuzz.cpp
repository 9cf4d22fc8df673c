// The Authorization header of a signed request: its parsers (Signature V4 and V2), then
// the whole header verification with the parsed credential, the request date and the
// signed headers taken from the input; the V2 string to sign over a path and query of
// the input.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "auth/amz_time.h"
#include "auth/canonical.h"
#include "auth/header_verify.h"
#include "auth/sigv2.h"
#include "auth/verify.h"
#include "util/query.h"
#include "util/headers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarlo;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // "<authorization>\n<x-amz-date>\n<x-amz-content-sha256>": one line each.
  const size_t a = input.find('\n');
  const std::string_view authorization = input.substr(0, a);
  std::string_view amzDate, contentSHA256;
  if (a != std::string_view::npos) {
    const std::string_view rest = input.substr(a + 1);
    const size_t b = rest.find('\n');
    amzDate = rest.substr(0, b);
    if (b != std::string_view::npos) contentSHA256 = rest.substr(b + 1);
  }

  (void)auth::parseAuthorizationHeader(authorization);
  (void)auth::parseAmzDate(amzDate);
  (void)auth::splitCredential(authorization);
  (void)auth::collapseSpaces(authorization);
  (void)auth::parseV2Authorization(authorization);
  (void)auth::parseV2Date(amzDate);

  util::Headers headers;
  headers.add("Authorization", std::string(authorization));
  headers.add("X-Amz-Date", std::string(amzDate));
  headers.add("X-Amz-Content-Sha256", std::string(contentSHA256));
  headers.add("Range", std::string(contentSHA256));
  const auth::RequestView view{"GET", "/b/k", "", headers, "example.com"};
  const auth::CredentialLookup lookup = [](std::string_view,
                                           std::string_view) -> util::Result<std::string> {
    return std::string("secret");
  };
  // Close to the dates seeds carry, so the window checks are passed now and then.
  const util::TimePoint now{std::chrono::seconds(1369353600)};
  (void)auth::Verify(view, lookup, now);
  // The same head read as Signature V2, dated by Date instead of x-amz-date.
  headers.add("Date", std::string(amzDate));
  const std::string query(contentSHA256);
  const auth::RequestView v2view{"PUT", "/b/k", query, headers, "example.com"};
  (void)auth::buildStringToSignV2(v2view, util::Query::parse(query), auth::V2Form::Header);
  (void)auth::buildStringToSignV2(v2view, util::Query::parse(query), auth::V2Form::Query);
  (void)auth::Verify(v2view, lookup, now);
  return 0;
}
