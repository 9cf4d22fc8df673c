// The request documents (Delete and CompleteMultipartUpload): a document either fails
// to parse or yields keys and ETags that hold only XML characters, never a NUL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "s3api/request_xml.h"
#include "s3api/well_formed.h"
#include "util/text.h"

namespace {

void requireText(std::string_view s) {
  if (s.find('\0') != std::string_view::npos || !quarlo::util::validUTF8(s)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarlo::s3api;
  const std::string_view doc(reinterpret_cast<const char*>(data), size);
  (void)wellFormedXML(doc);
  if (auto del = parseDeleteRequest(doc)) {
    for (const auto& o : del->Objects) requireText(o.Key);
  }
  if (auto parts = parseCompleteMultipartUpload(doc)) {
    for (const auto& p : *parts) requireText(p.ETag);
  }
  return 0;
}
