// HTTP header fields: an ordered multimap with case-insensitive names.
// Names keep the spelling they arrived with (the signature code sorts by them).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarlo::util {

class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  // Appends a field (names as sent, values as sent).
  void add(std::string name, std::string value);
  // Replaces every field of that name with one field.
  void set(std::string_view name, std::string value);
  void del(std::string_view name);
  bool has(std::string_view name) const;
  // First value of the name, or "" when absent.
  const std::string& get(std::string_view name) const;
  // Every value of the name, in arrival order.
  std::vector<std::string_view> values(std::string_view name) const;
  const std::vector<Field>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }
  void clear() { fields_.clear(); }

 private:
  std::vector<Field> fields_;
};

}  // namespace quarlo::util
