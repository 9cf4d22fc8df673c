// Attribute values of log records.
//
// Attr and Value are *views*: they refer to the strings, errors and lists they were
// built from and never allocate. Build them inside the logging call, where every
// temporary lives until the call returns:
//
//   logger.Info("listening", {{"address", addr}, {"tls", true}});
//   logger.Error("server error", {{"error", err}});
//   logger.Warn("changed", {{"listen", cfg.Network.Listen}, {"metrics_port", port}});
//
// Never store an Attr or a Value beyond the statement that made it.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/error.h"
#include "util/timefmt.h"

namespace quarlo::logging {

struct Attr;

// Already-encoded JSON, written as it is (for values of no other kind).
struct RawJSON {
  std::string_view json;
};

// How each kind is written:
//   null -> null; string -> JSON string; signed/unsigned integer -> number;
//   floating point -> number (the shortest form that reads back; NaN and infinities as
//   the string "!ERROR:json: unsupported value: NaN" etc.); bool -> true/false;
//   duration -> integer count of nanoseconds; time point -> RFC 3339 string in the
//   local zone; util::Error -> JSON string of its message; list of strings -> JSON
//   array of strings; group -> nested object (see Group); RawJSON -> as it is.
class Value {
 public:
  using GroupView = std::span<const Attr>;

  Value() noexcept = default;
  Value(std::nullptr_t) noexcept {}
  Value(const char* s) noexcept {  // a null pointer is a null value
    if (s != nullptr) v_ = std::string_view(s);
  }
  Value(std::string_view s) noexcept : v_(s) {}
  Value(const std::string& s) noexcept : v_(std::string_view(s)) {}
  Value(bool b) noexcept : v_(b) {}
  template <std::signed_integral T>
  requires(!std::same_as<T, char>) Value(T i)
  noexcept : v_(static_cast<std::int64_t>(i)) {}
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, char8_t> &&
           !std::same_as<T, char16_t> && !std::same_as<T, char32_t>) Value(T u)
  noexcept : v_(static_cast<std::uint64_t>(u)) {}
  Value(double d) noexcept : v_(d) {}
  Value(float f) noexcept : v_(static_cast<double>(f)) {}
  template <typename Rep, typename Period>
  Value(std::chrono::duration<Rep, Period> d) noexcept
      : v_(std::chrono::duration_cast<std::chrono::nanoseconds>(d)) {}
  template <typename Dur>
  Value(std::chrono::time_point<std::chrono::system_clock, Dur> t) noexcept
      : v_(std::chrono::time_point_cast<std::chrono::nanoseconds>(t)) {}
  Value(const util::Error& e) noexcept : v_(&e) {}
  Value(const std::vector<std::string>& list) noexcept : v_(std::span<const std::string>(list)) {}
  Value(std::span<const std::string> list) noexcept : v_(list) {}
  Value(std::span<const std::string_view> list) noexcept : v_(list) {}
  Value(RawJSON raw) noexcept : v_(raw) {}

  // A group of attributes (see Group below).
  static Value GroupOf(GroupView attrs) noexcept {
    Value v;
    v.v_ = GroupRef{attrs};
    return v;
  }

  bool isNull() const noexcept { return std::holds_alternative<std::monostate>(v_); }
  bool isGroup() const noexcept { return std::holds_alternative<GroupRef>(v_); }
  GroupView group() const noexcept {
    return isGroup() ? std::get<GroupRef>(v_).attrs : GroupView{};
  }

  // Appends the JSON encoding of the value (not of a group) to `out`.
  void appendJSON(std::string& out) const;

 private:
  struct GroupRef {
    GroupView attrs;
  };
  std::variant<std::monostate, std::string_view, std::int64_t, std::uint64_t, double, bool,
               std::chrono::nanoseconds, util::TimePoint, const util::Error*,
               std::span<const std::string>, std::span<const std::string_view>, RawJSON, GroupRef>
      v_;
};

// A key and its value. An Attr with an empty key and a null value is left out.
struct Attr {
  std::string_view key;
  Value value;
};

// A group attribute: written as "key":{...attrs...}; with an empty key its attributes
// are written inline; a group without (written) attributes is left out.
// The initializer list lives until the end of the full expression that contains the call.
inline Attr Group(std::string_view key, std::initializer_list<Attr> attrs) noexcept {
  return Attr{key, Value::GroupOf(Value::GroupView(attrs.begin(), attrs.size()))};
}

}  // namespace quarlo::logging
