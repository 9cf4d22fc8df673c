// The policy document of a browser form upload (POST Object): when it expires and
// which conditions the form must meet. Parsing and deciding are pure; thread-safe.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "s3api/errors.h"
#include "util/timefmt.h"

namespace quarlo::s3api {

struct policyCondition {
  enum class kind { Eq, StartsWith, LengthRange };
  kind Kind = kind::Eq;
  std::string Field;  // lower-case, without the "$" ("key", "content-type", "bucket")
  std::string Value;  // Eq, StartsWith
  std::int64_t Min = 0, Max = 0;  // LengthRange, bytes, both inclusive
  std::string Text;   // as messages quote it: ["eq", "$key", "a.txt"]
};

struct postPolicy {
  util::Timestamp Expiration;
  std::vector<policyCondition> Conditions;
};

// Parses the base64 text of the form's "policy" field. Failures are InvalidPolicyDocument
// with S3's messages ("Invalid Policy: Invalid JSON.", "... Policy missing expiration.",
// ...).
std::expected<postPolicy, apiError> parsePostPolicy(std::string_view base64);

// The form's values by lower-case field name, with "bucket" the bucket of the request
// and "key" the key after ${filename} was filled in.
using formValues = std::map<std::string, std::string>;

// Decides the policy at `now` for everything but the file's length: AccessDenied
// "Invalid according to Policy: ..." when it expired, a condition fails, or a field
// other than those exempt (x-amz-signature, signature, AWSAccessKeyId, file, policy,
// x-ignore-*) is named by no condition. nullopt when the form passes.
std::optional<apiError> checkPostPolicy(const postPolicy& p, const formValues& values,
                                        util::Timestamp now);

// The file lengths the policy allows (all its content-length-range conditions at once);
// nullopt when it sets none.
std::optional<std::pair<std::int64_t, std::int64_t>> allowedLength(const postPolicy& p);

}  // namespace quarlo::s3api
