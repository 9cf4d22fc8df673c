/*
 * Finds path values by linear search over name and value pairs, and gives a new request an empty
 * body until setBody replaces it.
 */
#include "http/request.h"

namespace quarlo::http {

namespace {
// The body of a request that has none.
class EmptyReader : public util::Reader {
 public:
  util::Result<size_t> read(std::span<char>) override { return 0; }
};
// Holds no state, so requests on different threads can share it.
EmptyReader emptyBody;
}  // namespace

Request::Request() : body_(&emptyBody) {}

std::string_view Request::pathValue(std::string_view name) const {
  for (const auto& [k, v] : pathValues_) {
    if (k == name) return v;
  }
  return {};
}

void Request::setPathValue(std::string name, std::string value) {
  for (auto& [k, v] : pathValues_) {
    if (k == name) {
      // Overwriting keeps one entry per name.
      v = std::move(value);
      return;
    }
  }
  pathValues_.emplace_back(std::move(name), std::move(value));
}

}  // namespace quarlo::http
