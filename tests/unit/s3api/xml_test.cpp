/*
 * Checks the pieces that XML replies are made of: escaped text, elements written by chained calls,
 * error codes with their names and statuses, and timestamps. Expected documents are compared as
 * whole strings, so a change in element order, spacing or escape form fails here. The tests call
 * the functions directly and need no server.
 */
#include "s3api/xml.h"

#include <gtest/gtest.h>

#include "s3api/errors.h"

namespace quarlo::s3api {
namespace {

TEST(Xml, TextEscaping) {
  // The characters &, < and > get named escapes, while quotes and white space get numeric ones. A
  // raw carriage return would be turned into a newline by an XML parser, so it has to be escaped
  // to survive. Control bytes and invalid UTF-8 become EF BF BD, which is U+FFFD, but a valid
  // sequence such as C3 A9 passes unchanged.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a&b<c>d", "a&amp;b&lt;c&gt;d"},
      {"\"etag\"", "&#34;etag&#34;"},
      {"it's", "it&#39;s"},
      {"t\tl\nc\r", "t&#x9;l&#xA;c&#xD;"},
      {"bell\x07", "bell\xEF\xBF\xBD"},
      {"bad\xff", "bad\xEF\xBF\xBD"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"\xef\xbf\xbe", "\xEF\xBF\xBD"},  // U+FFFE is not an XML character
  };
  for (const auto& c : cases) {
    std::string out;
    appendXMLText(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(Xml, WriterShapes) {
  // An empty string still writes a start and an end tag with element(), whereas elementOmitEmpty()
  // drops both the empty string and the number zero. The first close() ends Buckets and the second
  // ends Root, so opens and closes must balance.
  XmlWriter x;
  x.open("Root", s3Namespace)
      .element("Empty", "")
      .elementOmitEmpty("Skipped", "")
      .elementOmitEmpty("Zero", std::int64_t{0})
      .element("N", std::int64_t{-5})
      .elementBool("B", false)
      .open("Buckets")
      .close()
      .close();
  EXPECT_EQ(x.str(),
            "<Root xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Empty></Empty><N>-5</N>"
            "<B>false</B><Buckets></Buckets></Root>");
  // The declaration is not part of str(), whose text starts at the root element.
  EXPECT_EQ(xmlDeclaration.size(), 39u);
}

TEST(Errors, EveryCodeCarriesItsStatus) {
  // The reference is the table of code names and statuses that errors were answered
  // from before codes were typed: every code keeps its spelling and its status.
  struct Case {
    errorCode code;
    std::string_view name;
    int status;
  } cases[] = {
      {errorCode::AccessDenied, "AccessDenied", 403},
      {errorCode::SignatureDoesNotMatch, "SignatureDoesNotMatch", 403},
      {errorCode::InvalidAccessKeyId, "InvalidAccessKeyId", 403},
      {errorCode::RequestTimeTooSkewed, "RequestTimeTooSkewed", 403},
      {errorCode::ExpiredToken, "ExpiredToken", 403},
      {errorCode::NoSuchBucket, "NoSuchBucket", 404},
      {errorCode::NoSuchKey, "NoSuchKey", 404},
      {errorCode::NoSuchUpload, "NoSuchUpload", 404},
      {errorCode::NoSuchVersion, "NoSuchVersion", 404},
      {errorCode::InvalidRequest, "InvalidRequest", 400},
      {errorCode::InvalidArgument, "InvalidArgument", 400},
      {errorCode::InvalidPart, "InvalidPart", 400},
      {errorCode::InvalidPartOrder, "InvalidPartOrder", 400},
      {errorCode::MalformedXML, "MalformedXML", 400},
      {errorCode::MissingContentLength, "MissingContentLength", 411},
      {errorCode::EntityTooSmall, "EntityTooSmall", 400},
      {errorCode::PreconditionFailed, "PreconditionFailed", 412},
      {errorCode::BucketAlreadyExists, "BucketAlreadyExists", 409},
      {errorCode::MethodNotAllowed, "MethodNotAllowed", 405},
      {errorCode::InternalError, "InternalError", 500},
      {errorCode::NotImplemented, "NotImplemented", 501},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.code.name(), c.name);
    // The name is printed on failure because a bare status number would not tell which row is
    // wrong: several codes share 403, 404 and 400.
    EXPECT_EQ(c.code.status(), c.status) << c.name;
  }
  // The shared errors carry the codes their names say.
  EXPECT_EQ(errAccessDenied.Code.name(), "AccessDenied");
  EXPECT_EQ(errNoSuchBucket.Code.name(), "NoSuchBucket");
  EXPECT_EQ(errSignatureDoesNotMatch.Code.name(), "SignatureDoesNotMatch");
  EXPECT_EQ(errRequestTimeTooSkewed.Code.name(), "RequestTimeTooSkewed");
}

TEST(Errors, Document) {
  EXPECT_EQ(errorDocument(errorCode::NoSuchKey, "a & <b>", "/", "0123456789abcdef"),
            "<Error><Code>NoSuchKey</Code><Message>a &amp; &lt;b&gt;</Message>"
            "<Resource>/</Resource><RequestId>0123456789abcdef</RequestId></Error>");
  // An empty resource and an empty request ID leave their elements out altogether.
  EXPECT_EQ(errorDocument(errorCode::InternalError, "m", "", ""),
            "<Error><Code>InternalError</Code><Message>m</Message></Error>");
}

TEST(Errors, FormatTimeTruncatesMilliseconds) {
  using namespace std::chrono;
  // The fraction is 999.9 milliseconds. Rounding would carry into the next second and give
  // 14:05:10.000; truncation keeps 14:05:09.999.
  util::TimePoint t{seconds(1748959509) + nanoseconds(999'900'000)};
  EXPECT_EQ(formatTime(t), "2025-06-03T14:05:09.999Z");
}

}  // namespace
}  // namespace quarlo::s3api
