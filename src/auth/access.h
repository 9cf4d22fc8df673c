// Access levels and BucketAuth: the credentials of one configured bucket, and the
// questions verification and access control ask of them.
// A BucketAuth is built once from the configuration and never changed; any number of
// threads may read it without locks.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"

namespace quarlo::auth {

// Ordered: callers compare levels with < and >.
enum Access : int {
  AccessNone = 0,
  AccessRead = 1,       // mode "read-only"; unsigned readers of a readable bucket
  AccessReadWrite = 2,  // mode "read-write"
};

class BucketAuth {
 public:
  explicit BucketAuth(const config::Bucket& bucket);

  // The secret of the first non-"public" entry, in configuration order, whose access
  // key ID equals `accessKeyID` (byte for byte); nullopt when there is none.
  [[nodiscard]] std::optional<std::string> Lookup(std::string_view accessKeyID) const;
  // The level of the first "read-only" (AccessRead) or "read-write" (AccessReadWrite)
  // entry with that key ID; entries of other modes are passed over. AccessNone if none.
  [[nodiscard]] Access AccessForKey(std::string_view accessKeyID) const;
  // AccessRead if any entry has mode "public", otherwise AccessNone.
  [[nodiscard]] Access PublicAccess() const;
  // WebAccess is set or PublicAccess() is above AccessNone.
  [[nodiscard]] bool AnonymousReadAllowed() const;

  std::string Name;
  bool WebAccess = false;

 private:
  std::vector<config::AuthEntry> entries;  // configuration order; modes compared exactly
};

}  // namespace quarlo::auth
