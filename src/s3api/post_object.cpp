// PostObject: a browser form upload to POST /<bucket> (multipart/form-data with a
// Signature V4 policy). The fields before the file are checked against the signed
// policy before a byte of the file is stored; the file is streamed to storage as a
// PUT body is, within the policy's length range.
#include <fmt/format.h>

#include <map>
#include <string>

#include "auth/canonical.h"
#include "auth/errors.h"
#include "auth/post_signature.h"
#include "s3api/form_data.h"
#include "s3api/object_common.h"
#include "s3api/post_policy.h"
#include "s3api/respond.h"
#include "s3api/server.h"
#include "s3api/standard_headers.h"
#include "s3api/xml.h"
#include "storage/errors.h"
#include "storage/etag.h"
#include "storage/key.h"
#include "util/text.h"

namespace quarlo::s3api {

namespace {

// Turns one form upload into a storage Put. The handler finds the bucket, reads the fields ahead
// of the file, verifies the signature and the caller's access, then checks the policy against the
// final key. Only then does Put read the file, pulling it from the same FormData through a length
// limiter. The limiter and the closing size check share one optional error with the handler, which
// prefers it to the storage error when choosing the answer. The response is a redirect, an XML
// document or a bare status, as the fields ask.
const apiError kMalformedForm{
    errorCode::MalformedPOSTRequest,
    "The body of your POST request is not well-formed multipart/form-data."};
const apiError kFieldsTooLarge{errorCode::MaxPostPreDataLengthExceeded,
                               "Your POST request fields preceding the upload file was too large."};
const apiError kNoKey{errorCode::InvalidArgument,
                      "Bucket POST must contain a field named 'key'.  If it is specified, please "
                      "check the order of the fields."};
const apiError kNoFile{errorCode::InvalidArgument,
                       "POST requires exactly one file upload per request."};
const apiError kTooLarge{errorCode::EntityTooLarge,
                         "Your proposed upload exceeds the maximum allowed size"};
const apiError kTooSmall{errorCode::EntityTooSmall,
                         "Your proposed upload is smaller than the minimum allowed size"};

// Counts the file's bytes and fails as soon as they pass `max`, so that an upload
// beyond the policy's range is refused while it streams rather than after.
class lengthLimit : public util::Reader {
 public:
  // Keeps references only, so the source reader and the error slot must outlive this object; the
  // handler declares both before it.
  lengthLimit(util::Reader& in, std::int64_t max, std::optional<apiError>& rejected)
      : in_(in), max_(max), rejected_(rejected) {}
  // Public because the handler's verify step compares it with the policy's minimum.
  std::int64_t count = 0;

  // Interface util::Reader
  [[nodiscard]] util::Result<size_t> read(std::span<char> buf) override {
    auto n = in_.read(buf);
    if (!n) return n;
    // The bytes are counted before the test, and reaching the limit exactly is allowed: with max
    // 10, reads of 8 and 2 pass, while 8 and 3 make 11 and fail.
    count += static_cast<std::int64_t>(*n);
    if (count > max_) {
      rejected_ = kTooLarge;
      return util::Fail(util::Error("upload exceeds the policy's content-length-range"));
    }
    return n;
  }

 private:
  util::Reader& in_;
  const std::int64_t max_;
  std::optional<apiError>& rejected_;
};

// The file name a browser gives, without any directory part (as older browsers sent it).
std::string_view baseName(std::string_view name) {
  // Either slash counts, whichever comes last: "C:\docs\a.txt" gives "a.txt", and a name ending in
  // a slash gives an empty string.
  const size_t slash = name.find_last_of("/\\");
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a file name that itself contains the
  // placeholder is not expanded again and the loop ends. For "up/${filename}" and "a.txt", the
  // match is at 3 and the search goes on from 8.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

std::string queryEscape(std::string_view s) { return auth::uriEncode(s, true); }

}  // namespace

void Server::handlePostObject(http::ResponseWriter& w, http::Request& r) {
  // Only the bucket is taken from the path; the key comes from the form.
  const std::string bucketName(splitBucketKey(r).first);
  bucketHandler* h = findBucket(bucketName);
  if (h == nullptr) return writeError(w, r, errNoSuchBucket);
  auto boundary = formBoundary(r.headers.get("Content-Type"));
  if (!boundary) return writeError(w, r, kMalformedForm);
  FormData form(r.body(), std::move(*boundary));
  auto head = form.readHead();
  if (!head) {
    if (head.error().Is(ErrFormTooLarge)) return writeError(w, r, kFieldsTooLarge);
    return writeError(w, r, kMalformedForm);
  }

  // Field names are matched without regard to case; each may be given once.
  formValues values;
  util::Headers asHeaders;  // the fields as the headers a PUT would carry
  for (const auto& [name, value] : head->fields) {
    std::string lower = util::toLowerASCII(name);
    // The lower-cased name is the map key, so "Key" and "key" count as duplicates. Refusing them
    // leaves one value per field for both the policy check and the upload.
    if (!values.emplace(lower, value).second) {
      return writeError(w, r, errorCode::InvalidArgument,
                        fmt::format("POST form field {} is given more than once", name));
    }
    asHeaders.add(lower, value);
  }
  // An absent field reads as an empty string, and the static gives that case something to refer
  // to. Where absent and empty need different answers, as for "key", the map is asked directly.
  auto field = [&](const char* name) -> const std::string& {
    static const std::string none;
    auto it = values.find(name);
    return it == values.end() ? none : it->second;
  };

  // Only a signed policy admits an upload: no bucket takes unsigned writes.
  const auth::PostFormSignature signature{
      field("x-amz-algorithm"), field("x-amz-credential"), field("x-amz-date"),
      field("x-amz-signature"), field("x-amz-security-token"), field("policy"),
      field("awsaccesskeyid"),  field("signature")};
  const bool v2 = auth::isV2PostForm(signature);
  // The signature that must be present depends on the form's version; the policy is needed for
  // both.
  if (signature.Policy.empty() || (v2 ? signature.SignatureV2 : signature.Signature).empty()) {
    return writeError(w, r, errAccessDenied);
  }
  auto caller = auth::VerifyPostForm(signature, *h->auth, now(), verifyOptions.SignatureV2);
  if (!caller) {
    const util::Error& e = caller.error();
    if (e.Is(auth::ErrSignatureMismatch)) return writeError(w, r, errSignatureDoesNotMatch);
    if (e.Is(auth::ErrInvalidSessionToken)) {
      return writeError(w, r, errorCode::ExpiredToken,
                        "The provided session token has expired or is invalid");
    }
    return writeError(w, r, errorCode::InvalidArgument, e.message());
  }
  // Noted before the access check, so a caller refused for lack of write access is still
  // identified in the request's notes.
  r.notes.accessKeyID = caller->Identity.AccessKeyID;
  if (caller->Access < auth::AccessReadWrite) return writeError(w, r, errAccessDenied);
  auto policy = parsePostPolicy(field("policy"));
  if (!policy) return writeError(w, r, policy.error());

  if (!values.contains("key")) return writeError(w, r, kNoKey);
  if (!head->hasFile) return writeError(w, r, kNoFile);
  const std::string key =
      replaceAll(field("key"), "${filename}", baseName(head->fileName));
  // Tested after the substitution, which can empty a key: "${filename}" alone with no file name
  // leaves nothing.
  if (key.empty()) {
    return writeError(w, r, errorCode::InvalidArgument, "User key must have a length greater than 0.");
  }
  if (const util::Error* e = storage::refusedKeyForm(key)) {
    return writeError(w, r, errorCode::InvalidArgument, e->message());
  }
  // The policy must see the key that will be stored and the bucket from the path, so these replace
  // what the form sent, including a "bucket" field of its own. The check therefore has to follow
  // the substitution.
  values["key"] = key;
  values["bucket"] = bucketName;
  if (auto refused = checkPostPolicy(*policy, values, now())) return writeError(w, r, *refused);

  const auto range = allowedLength(*policy);
  std::optional<apiError> rejected;
  // Without a length range the limit is INT64_MAX, which an int64 count cannot exceed.
  lengthLimit body(form, range ? range->second : INT64_MAX, rejected);
  storage::UploadChecks checks;
  // The minimum can only be judged once the file has been read through, unlike the maximum, which
  // the limiter enforces during the read.
  checks.verify = [&](const storage::BodyDigests&) -> util::Status {
    if (range && body.count < range->first) {
      rejected = kTooSmall;
      return util::Fail(util::Error("upload is below the policy's content-length-range"));
    }
    return {};
  };
  storage::Bucket& bucket = *h->storage;
  auto put = bucket.Put(key, body, field("content-type"), userMetaFromHeaders(asHeaders), checks, {},
                        standardHeadersFromRequest(asHeaders));
  if (!put) {
    // Comes first because both length refusals reach Put as plain errors, which the tests below
    // would answer as InternalError.
    if (rejected) return writeError(w, r, *rejected);
    const util::Error& e = put.error();
    if (e.Is(ErrFormMalformed)) return writeError(w, r, kMalformedForm);
    if (e.Is(storage::ErrInvalidKey))
      return writeError(w, r, errorCode::InvalidArgument, "invalid object key");
    return writeError(w, r, errorCode::InternalError, e.message());
  }
  bucket.AddWritten(put->size);

  const std::string etag = storage::quotedETag(put->info.ETag);
  const std::string location = fmt::format("{}://{}/{}/{}", r.tls ? "https" : "http", r.host,
                                           auth::uriEncode(bucketName, true),
                                           auth::uriEncode(key, false));
  w.header().set("ETag", etag);
  w.header().set("Location", location);
  // A redirect the signer allowed (every field is under the policy) to a web address.
  std::string_view redirect = field("success_action_redirect");
  if (redirect.empty()) redirect = field("redirect");
  // Any other scheme, or no redirect at all, falls through to the status answers below.
  if (redirect.starts_with("http://") || redirect.starts_with("https://")) {
    // Takes the place of the object's own Location. The separator depends on whether the target
    // already has a query: one ending in "?x=1" continues with "&bucket=".
    w.header().set("Location",
                   fmt::format("{}{}bucket={}&key={}&etag={}", redirect,
                               redirect.find('?') == std::string_view::npos ? "?" : "&",
                               queryEscape(bucketName), queryEscape(key), queryEscape(etag)));
    w.writeHeader(303);
    return;
  }
  const std::string& status = field("success_action_status");
  if (status == "201") {
    XmlWriter x;
    x.open("PostResponse")
        .element("Location", location)
        .element("Bucket", bucketName)
        .element("Key", key)
        .element("ETag", etag)
        .close();
    return writeXML(w, 201, x.str());
  }
  // An absent or unrecognised status field gets 204.
  w.writeHeader(status == "200" ? 200 : 204);
}

}  // namespace quarlo::s3api
