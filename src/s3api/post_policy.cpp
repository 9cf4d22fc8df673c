/*
 * Decodes the base64 policy of a form upload into a flat list of conditions, then judges the
 * submitted fields against that list. parsePostPolicy stops at the first fault, taking the
 * expiration before the conditions, and parseCondition turns each entry into zero or more
 * policyCondition values. checkPostPolicy and allowedLength both read the list: the first skips
 * length ranges and the second uses nothing else, so a caller needs both to enforce a whole
 * policy.
 */
#include "s3api/post_policy.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "util/base64.h"
#include "util/text.h"

namespace quarlo::s3api {

namespace {

using Json = nlohmann::json;

apiError invalidPolicy(std::string_view what) {
  return {errorCode::InvalidPolicyDocument, fmt::format("Invalid Policy: {}", what)};
}

apiError notAccordingToPolicy(std::string_view what) {
  return {errorCode::AccessDenied, fmt::format("Invalid according to Policy: {}", what)};
}

// Dumping through the JSON library escapes quotes and backslashes, so the quoted condition text
// stays valid JSON whatever the value holds.
std::string jsonQuoted(std::string_view s) { return Json(std::string(s)).dump(); }

// A length bound: a non-negative integer, or a string of decimal digits.
std::optional<std::int64_t> lengthBound(const Json& v) {
  // The library counts unsigned numbers as integers too, so one above the int64 maximum wraps
  // here: 9223372036854775808 turns negative and fails the sign test.
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n >= 0) return n;
    return std::nullopt;
  }
  if (v.is_number_unsigned()) return std::nullopt;  // beyond int64
  if (!v.is_string()) return std::nullopt;
  const std::string& s = v.get_ref<const std::string&>();
  // Eighteen digits stay below the int64 maximum of about 9.2e18, so std::stoll cannot throw for
  // range. Leading zeros count toward the limit.
  if (s.empty() || s.size() > 18 || s.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::stoll(s);
}

// "$Key" names the field "key".
std::optional<std::string> fieldName(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  std::string_view s = v.get_ref<const std::string&>();
  if (!s.starts_with('$') || s.size() < 2) return std::nullopt;
  return util::toLowerASCII(s.substr(1));
}

// Returns a list because the object form may hold several members, each becoming its own
// condition; {} yields none. The array form yields one.
std::expected<std::vector<policyCondition>, apiError> parseCondition(const Json& c) {
  std::vector<policyCondition> out;
  if (c.is_object()) {
    // {"bucket": "photos"}: each member an exact match.
    for (const auto& [name, value] : c.items()) {
      if (!value.is_string()) return std::unexpected(invalidPolicy("Invalid Condition: " + c.dump()));
      policyCondition p;
      p.Field = util::toLowerASCII(name);
      p.Value = value.get<std::string>();
      // Field is lowered for lookup while the text keeps the client's spelling: {"Key": "a"} tests
      // field "key" and is quoted as ["eq", "$Key", "a"].
      p.Text = fmt::format("[\"eq\", {}, {}]", jsonQuoted("$" + name), jsonQuoted(p.Value));
      out.push_back(std::move(p));
    }
    return out;
  }
  if (!c.is_array() || c.size() != 3 || !c[0].is_string()) {
    return std::unexpected(invalidPolicy("Invalid Condition: " + c.dump()));
  }
  const std::string op = util::toLowerASCII(c[0].get<std::string>());
  policyCondition p;
  if (op == "content-length-range") {
    auto lo = lengthBound(c[1]), hi = lengthBound(c[2]);
    if (!lo || !hi) return std::unexpected(invalidPolicy("Invalid Condition: " + c.dump()));
    p.Kind = policyCondition::kind::LengthRange;
    p.Min = *lo;
    p.Max = *hi;
    // Built from the parsed numbers, so a bound sent as "010" is quoted as 10.
    p.Text = fmt::format("[\"content-length-range\", {}, {}]", *lo, *hi);
  } else if (op == "eq" || op == "starts-with") {
    auto field = fieldName(c[1]);
    if (!field || !c[2].is_string()) {
      return std::unexpected(invalidPolicy("Invalid Condition: " + c.dump()));
    }
    p.Kind = op == "eq" ? policyCondition::kind::Eq : policyCondition::kind::StartsWith;
    p.Field = std::move(*field);
    p.Value = c[2].get<std::string>();
    p.Text = fmt::format("[{}, {}, {}]", jsonQuoted(op), jsonQuoted(c[1].get<std::string>()),
                         jsonQuoted(p.Value));
  } else {
    return std::unexpected(invalidPolicy("Invalid Condition: " + c.dump()));
  }
  out.push_back(std::move(p));
  return out;
}

bool exempt(std::string_view field) {
  return field == "x-amz-signature" || field == "file" || field == "policy" ||
         field == "awsaccesskeyid" || field == "signature" || field.starts_with("x-ignore-");
}

}  // namespace

std::expected<postPolicy, apiError> parsePostPolicy(std::string_view base64) {
  auto text = util::base64Decode(base64);
  if (!text) return std::unexpected(invalidPolicy("Invalid Base64 Encoding."));
  // With exceptions turned off, malformed text comes back as a discarded value, which the next
  // test reports together with a root that is not an object.
  Json j = Json::parse(*text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::unexpected(invalidPolicy("Invalid JSON."));
  postPolicy p;
  const auto exp = j.find("expiration");
  if (exp == j.end()) return std::unexpected(invalidPolicy("Policy missing expiration."));
  std::optional<util::Timestamp> when;
  if (exp->is_string()) when = util::parseRFC3339(exp->get_ref<const std::string&>());
  if (!when) {
    return std::unexpected(invalidPolicy(fmt::format("Invalid 'expiration' value: {}", exp->dump())));
  }
  p.Expiration = *when;
  const auto conds = j.find("conditions");
  if (conds == j.end()) return std::unexpected(invalidPolicy("Policy missing conditions."));
  if (!conds->is_array()) return std::unexpected(invalidPolicy("Invalid JSON."));
  for (const Json& c : *conds) {
    auto parsed = parseCondition(c);
    if (!parsed) return std::unexpected(parsed.error());
    for (auto& pc : *parsed) p.Conditions.push_back(std::move(pc));
  }
  return p;
}

std::optional<apiError> checkPostPolicy(const postPolicy& p, const formValues& values,
                                        util::Timestamp now) {
  // Strictly later: a form judged at the exact expiration instant still passes.
  if (now > p.Expiration) return notAccordingToPolicy("Policy expired.");
  for (const auto& c : p.Conditions) {
    if (c.Kind == policyCondition::kind::LengthRange) continue;
    const auto it = values.find(c.Field);
    // A missing field counts as empty, so it fails ["eq", "$key", "a"] but satisfies a starts-with
    // condition whose prefix is empty.
    const std::string_view v = it == values.end() ? std::string_view{} : it->second;
    const bool holds = c.Kind == policyCondition::kind::Eq ? v == c.Value : v.starts_with(c.Value);
    if (!holds) return notAccordingToPolicy("Policy Condition failed: " + c.Text);
  }
  std::vector<std::string> extra;
  for (const auto& [name, value] : values) {
    // This waives only the need to be named; a condition on "bucket" or on an exempt field was
    // still tested by the loop above.
    if (name == "bucket" || exempt(name)) continue;
    const bool named = std::any_of(p.Conditions.begin(), p.Conditions.end(),
                                   [&](const policyCondition& c) { return c.Field == name; });
    if (!named) extra.push_back(name);
  }
  if (!extra.empty()) {
    return notAccordingToPolicy(fmt::format("Extra input fields: {}", fmt::join(extra, ", ")));
  }
  return std::nullopt;
}

// Intersects the ranges: 1 to 100 and 50 to 200 give 50 to 100. Ranges that do not overlap, such
// as 0 to 10 and 20 to 30, give 20 to 10, which no length meets.
std::optional<std::pair<std::int64_t, std::int64_t>> allowedLength(const postPolicy& p) {
  std::optional<std::pair<std::int64_t, std::int64_t>> range;
  for (const auto& c : p.Conditions) {
    if (c.Kind != policyCondition::kind::LengthRange) continue;
    if (!range) {
      range = {c.Min, c.Max};
    } else {
      range->first = std::max(range->first, c.Min);
      range->second = std::min(range->second, c.Max);
    }
  }
  return range;
}

}  // namespace quarlo::s3api
