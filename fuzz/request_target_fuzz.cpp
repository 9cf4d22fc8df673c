// The request target as a connection receives it: its split into path and query, the
// path's percent-decoding and cleaning, the query's decoding, and the canonical forms
// signature verification rebuilds from them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "auth/canonical.h"
#include "http/clean_path.h"
#include "http/head_values.h"
#include "util/query.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarlo;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (auto target = http::detail::parseRequestTarget(input)) {
    (void)http::cleanPath(target->path);
    (void)auth::canonicalURI(target->rawPath);
    const util::Query query = util::Query::parse(target->rawQuery);
    (void)auth::canonicalQuery(query);
  }
  // The query decoders also see text that never passed the target parser.
  const util::Query query = util::Query::parse(input);
  (void)auth::canonicalQuery(query);
  for (bool plus : {false, true}) {
    auto decoded = util::percentDecode(input, plus);
    // Well-formed escapes are exactly what decodes.
    if (decoded.has_value() != util::validPercentEscapes(input)) std::abort();
  }
  (void)util::urlDecode(input);
  (void)http::detail::parseContentLength(input);
  (void)http::detail::hasToken(input, "close");
  return 0;
}
