// ListBuckets and HeadBucket: the operations on buckets as a whole.
#include <sys/stat.h>

#include <algorithm>

#include "auth/errors.h"
#include "auth/verify.h"
#include "s3api/respond.h"
#include "s3api/server.h"
#include "s3api/xml.h"

namespace quarlo::s3api {

void Server::handleListBuckets(http::ResponseWriter& w, http::Request& r) {
  const util::TimePoint t = now();
  // ListBuckets is tied to no bucket: any bucket's signing credential verifies it.
  // Session tokens play no part here.
  auth::CredentialLookup lookup = [this](std::string_view keyID,
                                         std::string_view) -> util::Result<std::string> {
    for (const auto& name : bucketOrder) {
      if (auto secret = buckets.at(name).auth->Lookup(keyID)) return std::move(*secret);
    }
    return util::Fail(auth::ErrSignatureMismatch);
  };
  auto id = auth::Verify(requestView(r), lookup, t, verifyOptions);
  if (!id) return writeError(w, r, errAccessDenied);

  struct entry {
    std::string name, created;
  };
  std::vector<entry> listed;
  for (const auto& name : bucketOrder) {
    const bucketHandler& h = buckets.at(name);
    if (h.auth->AccessForKey(id->AccessKeyID) == auth::AccessNone) continue;
    struct stat st {};
    util::Timestamp created = t;
    if (::stat(h.storage->Dir.c_str(), &st) == 0) {
      created = util::Timestamp::FromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    }
    listed.push_back({name, formatTime(created)});
  }
  std::sort(listed.begin(), listed.end(),
            [](const entry& a, const entry& b) { return a.name < b.name; });

  XmlWriter x;
  x.open("ListAllMyBucketsResult", s3Namespace).open("Buckets");
  for (const auto& e : listed) {
    x.open("Bucket").element("Name", e.name).element("CreationDate", e.created).close();
  }
  x.close().close();
  writeXML(w, 200, x.str());
}

void Server::handleHeadBucket(http::ResponseWriter& w, http::Request& r) {
  // Any level will do: authenticate grants none below AccessRead.
  auto a = authorizeBucket(r, auth::AccessRead);
  if (!a) return writeStatusOnly(w, r, a.error());
  w.writeHeader(200);
}

}  // namespace quarlo::s3api
