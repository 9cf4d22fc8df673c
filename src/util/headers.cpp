/*
 * Fields sit in one vector in arrival order, and each lookup is a linear scan that compares names
 * with equalFold. Repeated names are allowed until set() or del() removes them. get() and values()
 * refer to the stored strings, so a later change to the fields can leave their results dangling.
 */
#include "util/headers.h"

#include <algorithm>

#include "util/text.h"

namespace quarlo::util {

namespace {
// Gives get() something to refer to on a miss; only has() tells an absent field from an empty one.
const std::string kNoHeader;
}

void Headers::add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

void Headers::set(std::string_view name, std::string value) {
  for (auto it = fields_.begin(); it != fields_.end(); ++it) {
    if (equalFold(it->first, name)) {
      it->second = std::move(value);
      // The first match keeps its place and spelling; only later duplicates go.
      fields_.erase(std::remove_if(it + 1, fields_.end(),
                                   [&](const Field& f) { return equalFold(f.first, name); }),
                    fields_.end());
      return;
    }
  }
  fields_.emplace_back(std::string(name), std::move(value));
}

void Headers::del(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return equalFold(f.first, name); });
}

bool Headers::has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const Field& f) { return equalFold(f.first, name); });
}

const std::string& Headers::get(std::string_view name) const {
  for (const auto& f : fields_) {
    if (equalFold(f.first, name)) return f.second;
  }
  return kNoHeader;
}

std::vector<std::string_view> Headers::values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& f : fields_) {
    if (equalFold(f.first, name)) out.emplace_back(f.second);
  }
  return out;
}

}  // namespace quarlo::util
