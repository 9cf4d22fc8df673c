#include <gtest/gtest.h>

#include "s3api/errors.h"
#include "s3api/xml.h"

namespace quarlo::s3api {
namespace {

TEST(Xml, TextEscaping) {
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
  EXPECT_EQ(xmlDeclaration.size(), 39u);
}

TEST(Errors, StatusTableAndDocument) {
  struct Case {
    const char* code;
    int status;
  } cases[] = {{"AccessDenied", 403}, {"NoSuchKey", 404},     {"MissingContentLength", 411},
               {"PreconditionFailed", 412}, {"BucketAlreadyExists", 409}, {"MethodNotAllowed", 405},
               {"InternalError", 500}, {"NotImplemented", 501}, {"SlowDown", 400}};
  for (const auto& c : cases) EXPECT_EQ(errorStatus(c.code), c.status) << c.code;

  EXPECT_EQ(errorDocument("NoSuchKey", "a & <b>", "/", "0123456789abcdef"),
            "<Error><Code>NoSuchKey</Code><Message>a &amp; &lt;b&gt;</Message>"
            "<Resource>/</Resource><RequestId>0123456789abcdef</RequestId></Error>");
  EXPECT_EQ(errorDocument("X", "m", "", ""), "<Error><Code>X</Code><Message>m</Message></Error>");
}

TEST(Errors, FormatTimeTruncatesMilliseconds) {
  using namespace std::chrono;
  util::TimePoint t{seconds(1748959509) + nanoseconds(999'900'000)};
  EXPECT_EQ(formatTime(t), "2025-06-03T14:05:09.999Z");
}

}  // namespace
}  // namespace quarlo::s3api
