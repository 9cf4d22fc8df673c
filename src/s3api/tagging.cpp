// GetObjectTagging: objects carry no tags here, so an existing object answers with an
// empty tag set. Clients that copy an object's tags with it (the AWS CLI's s3 cp and
// mv of large objects) read them first and go on when there are none; setting or
// removing tags stays refused.
#include "s3api/object_common.h"
#include "s3api/respond.h"
#include "s3api/server.h"
#include "s3api/xml.h"

namespace quarlo::s3api {

void Server::handleGetObjectTagging(http::ResponseWriter& w, http::Request& r) {
  auto obj = resolveObject(w, r, auth::AccessRead, false);
  if (!obj) return;
  if (!obj->handler->storage->Stat(obj->key)) return writeError(w, r, errNoSuchKey);
  XmlWriter x;
  x.open("Tagging", s3Namespace).open("TagSet").close().close();
  writeXML(w, 200, x.str());
}

}  // namespace quarlo::s3api
