// A browser form upload: the boundary of its Content-Type, the multipart/form-data body
// read as a stream in pieces of varying size, and the policy document of its "policy"
// field with its conditions checked against the fields.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "s3api/form_data.h"
#include "s3api/post_policy.h"
#include "util/reader.h"
#include "util/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarlo;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // "<content type>\n<body>"; the body's first byte, when there is one, also sets the
  // size of the reads (1 to 256 bytes), so that delimiters fall across read boundaries.
  const size_t nl = input.find('\n');
  const std::string_view contentType = input.substr(0, nl);
  const std::string_view body = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);
  const size_t step = body.empty() ? 1 : static_cast<unsigned char>(body[0]) % 256 + 1;

  auto boundary = s3api::formBoundary(contentType);
  if (!boundary) return 0;
  util::StringReader reader(body);
  s3api::FormData form(reader, *boundary);
  auto head = form.readHead();
  if (!head) return 0;

  s3api::formValues values;
  for (const auto& [name, value] : head->fields) values.emplace(util::toLowerASCII(name), value);
  if (auto it = values.find("policy"); it != values.end()) {
    if (auto policy = s3api::parsePostPolicy(it->second)) {
      util::Timestamp now;
      now.Seconds = 1700000000;
      (void)s3api::checkPostPolicy(*policy, values, now);
      (void)s3api::allowedLength(*policy);
    }
  }
  if (head->hasFile) {
    std::string buf(step, '\0');
    for (int i = 0; i < 1 << 16; ++i) {
      auto n = form.read(std::span<char>(buf.data(), buf.size()));
      if (!n || *n == 0) break;
    }
  }
  return 0;
}
