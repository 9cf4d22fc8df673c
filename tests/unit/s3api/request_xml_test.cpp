// The request documents: Delete and CompleteMultipartUpload, as tables.
#include "s3api/request_xml.h"

#include <gtest/gtest.h>

#include <climits>

namespace quarlo::s3api {
namespace {

// Feeds request bodies to the two parsers and compares either the extracted values or the fact of
// rejection. Small builders wrap raw fragments in the expected root element, and rows that need a
// wrong, cut or differently named root spell out the whole document. Both parsers return an
// optional, so a malformed document yields nothing at all, not the part read so far. The tables
// also fix what is tolerated: namespaces and unknown elements are ignored, while root names must
// match in case.
constexpr std::string_view kNS = " xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"";

// Puts the optional Quiet element first and then the fragment as given, with no escaping, so that
// rows can pass broken markup through. For example, an inner "<Object/>" with quiet "1" gives
// "<Delete><Quiet>1</Quiet><Object/></Delete>".
std::string deleteDoc(std::string_view inner,
                      std::optional<std::string_view> quiet = std::nullopt) {
  // Tests whether a value is present, not whether it has text: an empty string still produces an
  // empty Quiet element, which is a case of its own below.
  std::string q = quiet ? "<Quiet>" + std::string(*quiet) + "</Quiet>" : "";
  return "<Delete>" + q + std::string(inner) + "</Delete>";
}

// Covers how keys are extracted and which XML errors reject the request. Keys decide what gets
// deleted, so their text must survive exactly: white space is kept, and references and CDATA are
// resolved into the key.
TEST(DeleteRequest, Documents) {
  // An Object without a Key, or with an empty one, still yields an entry with an empty key, so it
  // is not silently dropped. Only the direct text of Key counts: "a<b>x</b>c" gives "ac". Parsing
  // stops at the root's end tag, so anything after it is ignored, whereas text before the root is
  // an error. Character references must name a character XML allows: D7FF and E000 pass on either
  // side of the surrogates, D800 fails, and 10FFFF passes where 110000 fails.
  struct Case {
    std::string name, doc;
    bool ok;
    std::vector<std::string> keys;
  } cases[] = {
      {"two keys",
       deleteDoc("<Object><Key>a</Key></Object><Object><Key>b/c</Key></Object>"),
       true,
       {"a", "b/c"}},
      {"s3 namespace",
       "<Delete" + std::string(kNS) + "><Object><Key>a</Key></Object></Delete>",
       true,
       {"a"}},
      {"prefixed names",
       "<s3:Delete xmlns:s3=\"urn:x\"><s3:Object><s3:Key>a</s3:Key></s3:Object></s3:Delete>",
       true,
       {"a"}},
      {"other namespace",
       "<Delete xmlns=\"urn:other\"><Object><Key>a</Key></Object></Delete>",
       true,
       {"a"}},
      {"declaration and comments",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- c --><Delete>\n  "
       "<Object><Key>a</Key></Object>\n</Delete>\n",
       true,
       {"a"}},
      {"entities",
       deleteDoc("<Object><Key>a&amp;b&lt;&gt;&#x41;&#65;&quot;&apos;</Key></Object>"),
       true,
       {"a&b<>AA\"'"}},
      {"cdata", deleteDoc("<Object><Key><![CDATA[x<y]]>z</Key></Object>"), true, {"x<yz"}},
      {"white space kept", deleteDoc("<Object><Key> a b \n</Key></Object>"), true, {" a b \n"}},
      {"white space only key", deleteDoc("<Object><Key>  </Key></Object>"), true, {"  "}},
      {"no Key element", deleteDoc("<Object><VersionId>v</VersionId></Object>"), true, {""}},
      {"empty Key",
       deleteDoc("<Object><Key></Key></Object><Object><Key/></Object>"),
       true,
       {"", ""}},
      {"other elements ignored",
       deleteDoc(
           "<Foo><Key>x</Key></Foo><Object id=\"1\"><Key>a</Key><VersionId>3</VersionId></Object>"),
       true,
       {"a"}},
      {"nested text ignored", deleteDoc("<Object><Key>a<b>x</b>c</Key></Object>"), true, {"ac"}},
      {"no objects", "<Delete/>", true, {}},
      {"no objects, open and close", "<Delete" + std::string(kNS) + "></Delete>", true, {}},
      {"after the end tag", deleteDoc("<Object><Key>a</Key></Object>") + "<<garbage&", true, {"a"}},
      {"element after the end",
       deleteDoc("<Object><Key>a</Key></Object>") + "<Delete><Object>",
       true,
       {"a"}},
      {"root in lower case", "<delete><Object><Key>a</Key></Object></delete>", false, {}},
      {"other root", "<DeleteObjects><Object><Key>a</Key></Object></DeleteObjects>", false, {}},
      {"cut off", "<Delete><Object><Key>a</Key></Object>", false, {}},
      {"cut in a tag", "<Delete><Object><Key>a</Ke", false, {}},
      {"mismatched tags", "<Delete><Object><Key>a</Object></Key></Delete>", false, {}},
      {"empty body", "", false, {}},
      {"white space only", " \n", false, {}},
      {"not XML", "hello", false, {}},
      {"invalid UTF-8", deleteDoc("<Object><Key>a\xff</Key></Object>"), false, {}},
      {"NUL byte", deleteDoc(std::string("<Object><Key>a\0b</Key></Object>", 30)), false, {}},
      {"undefined entity", deleteDoc("<Object><Key>a&foo;b</Key></Object>"), false, {}},
      {"bare ampersand", deleteDoc("<Object><Key>a&b</Key></Object>"), false, {}},
      {"reference without a name", deleteDoc("<Object><Key>a&;b</Key></Object>"), false, {}},
      {"control character", deleteDoc("<Object><Key>a\x01b</Key></Object>"), false, {}},
      {"U+FFFE", deleteDoc("<Object><Key>a\xEF\xBF\xBE</Key></Object>"), false, {}},
      {"reference to NUL", deleteDoc("<Object><Key>victim&#0;other</Key></Object>"), false, {}},
      {"reference to U+0001", deleteDoc("<Object><Key>a&#1;</Key></Object>"), false, {}},
      {"hex reference to U+0001", deleteDoc("<Object><Key>a&#x01;</Key></Object>"), false, {}},
      {"reference to a surrogate", deleteDoc("<Object><Key>&#xD800;</Key></Object>"), false, {}},
      {"reference past Unicode", deleteDoc("<Object><Key>&#x110000;</Key></Object>"), false, {}},
      {"huge reference",
       deleteDoc("<Object><Key>&#99999999999999999999;</Key></Object>"),
       false,
       {}},
      {"reference with bad digits", deleteDoc("<Object><Key>&#12a;</Key></Object>"), false, {}},
      {"undefined entity in an attribute",
       deleteDoc("<Object a=\"&foo;\"><Key>a</Key></Object>"),
       false,
       {}},
      {"'<' in an attribute", deleteDoc("<Object a=\"<\"><Key>a</Key></Object>"), false, {}},
      {"']]>' in text", deleteDoc("<Object><Key>a]]>b</Key></Object>"), false, {}},
      {"'--' in a comment", deleteDoc("<!-- a -- b --><Object><Key>a</Key></Object>"), false, {}},
      {"comment not closed", deleteDoc("<!-- a <Object><Key>a</Key></Object>"), false, {}},
      {"cdata not closed", deleteDoc("<Object><Key><![CDATA[a</Key></Object>"), false, {}},
      {"unknown markup", deleteDoc("<!ENTITY x \"y\"><Object><Key>a</Key></Object>"), false, {}},
      {"internal subset",
       "<!DOCTYPE Delete [<!ENTITY foo \"x\">]>" + deleteDoc("<Object><Key>&foo;</Key></Object>"),
       false,
       {}},
      {"text before the root", "x" + deleteDoc("<Object><Key>a</Key></Object>"), false, {}},
      {"cdata before the root",
       "<![CDATA[x]]>" + deleteDoc("<Object><Key>a</Key></Object>"),
       false,
       {}},
      {"control character in a comment",
       "<!--\x02-->" + deleteDoc("<Object><Key>a</Key></Object>"),
       false,
       {}},
      {"allowed references",
       deleteDoc(
           "<Object><Key>&#9;&#xA;&#xd;&#x20;&#xD7FF;&#xE000;&#xFFFD;&#x10FFFF;</Key></Object>"),
       true,
       {"\t\n\r \xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD\xF4\x8F\xBF\xBF"}},
      {"'>' and ']]' in text", deleteDoc("<Object><Key>a>b]]c</Key></Object>"), true, {"a>b]]c"}},
      {"document type without a subset",
       "<!DOCTYPE Delete>" + deleteDoc("<Object><Key>a</Key></Object>"),
       true,
       {"a"}},
      {"byte order mark", "\xEF\xBB\xBF" + deleteDoc("<Object><Key>a</Key></Object>"), true, {"a"}},
      {"quoted '>' and '/' in an attribute",
       deleteDoc("<Object a='>/' b=\"&amp;\"><Key>a</Key></Object>"),
       true,
       {"a"}},
  };
  for (const auto& c : cases) {
    auto got = parseDeleteRequest(c.doc);
    // Ends the whole test on the first mismatch, because the lines below read the result and would
    // have nothing to read if a valid document had been refused.
    ASSERT_EQ(got.has_value(), c.ok) << c.name;
    // Rows that expect rejection are done at this point; their key list is never compared.
    if (!got) continue;
    std::vector<std::string> keys;
    // Copies the keys out in document order, so the comparison catches a wrong order, a lost
    // duplicate or an extra entry.
    for (const auto& o : got->Objects) keys.push_back(o.Key);
    EXPECT_EQ(keys, c.keys) << c.name;
    // None of the rows contains a Quiet element, so this pins down the default.
    EXPECT_FALSE(got->Quiet) << c.name;
  }
}

// The accepted words form a fixed list, not a case-insensitive match: "true", "True" and "TRUE"
// pass but "tRUE" does not. Surrounding white space is trimmed, so " 0 " is false. An empty
// element also means false, while one holding only a space is rejected, so emptiness has to be
// judged before trimming.
TEST(DeleteRequest, QuietSpellings) {
  struct Case {
    std::string quiet;
    // A value outside the list makes the whole request invalid; it does not fall back to false.
    std::optional<bool> want;  // nullopt: not a Delete document
  } cases[] = {
      {"true", true},      {"True", true},        {"TRUE", true},
      {"t", true},         {"T", true},           {"1", true},
      {" true\n", true},   {"\ttrue ", true},     {"false", false},
      {"False", false},    {"FALSE", false},      {"f", false},
      {"F", false},        {"0", false},          {" 0 ", false},
      {"", false},         {"yes", std::nullopt}, {"tRUE", std::nullopt},
      {"2", std::nullopt}, {" ", std::nullopt},   {"true false", std::nullopt},
  };
  for (const auto& c : cases) {
    // The object part is the same valid fragment in each row, so a rejection can only come from
    // the Quiet text.
    auto got = parseDeleteRequest(deleteDoc("<Object><Key>k</Key></Object>", c.quiet));
    // The brackets in the message make leading and trailing white space visible when a row fails.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << "[" << c.quiet << "]";
    if (got) {
      EXPECT_EQ(got->Quiet, *c.want) << "[" << c.quiet << "]";
    }
  }
  // A namespaced Quiet counts; without one the request is loud.
  auto ns = parseDeleteRequest("<a:Delete xmlns:a=\"u\"><a:Quiet>true</a:Quiet></a:Delete>");
  // The document has no Object at all, which is still valid, so the check on Quiet below has a
  // result to read.
  ASSERT_TRUE(ns);
  EXPECT_TRUE(ns->Quiet);
}

// Always adds the S3 namespace to the root and, like the Delete builder, leaves its argument
// unescaped. Passing an empty string gives a document with no parts, which parses to an empty
// list.
std::string completeDoc(std::string_view parts) {
  return "<CompleteMultipartUpload" + std::string(kNS) + ">" + std::string(parts) +
         "</CompleteMultipartUpload>";
}

// Emits both child elements even when an argument is empty, so an empty number is a different case
// from a missing PartNumber. Rows that leave an element out write the Part by hand. The quotes of
// an ETag are not added here: a row that wants them passes them in.
std::string part(std::string_view number, std::string_view etag) {
  return "<Part><PartNumber>" + std::string(number) + "</PartNumber><ETag>" + std::string(etag) +
         "</ETag></Part>";
}

// The parser only reads the document and does not judge the part list: numbers may be out of
// order, zero or negative and are returned as they stand. Any check on their order or range has to
// happen after this step.
TEST(CompleteRequest, Documents) {
  using P = std::vector<std::pair<int, std::string>>;
  // One pair of quotes is removed from an ETag, and only when both ends have one: "\"\"aa\"\""
  // keeps its inner pair, and a lone quote stays. References are resolved first, so &quot; counts
  // as a quote. A number that fits 64 bits but not an int is clamped, as 99999999999 becomes
  // INT_MAX, while the 20-digit one does not fit 64 bits and is rejected. An empty number reads as
  // 0, but one of only white space is an error.
  struct Case {
    std::string name, doc;
    bool ok;
    P parts;
  } cases[] = {
      {"quoted, in document order",
       completeDoc(part("2", "\"bb\"") + part("1", "\"aa\"")),
       true,
       {{2, "bb"}, {1, "aa"}}},
      {"quotes as entities",
       completeDoc(part("1", "&quot;aa&quot;") + part("2", "&#34;bb&#34;")),
       true,
       {{1, "aa"}, {2, "bb"}}},
      {"no quotes", completeDoc(part("1", "aa")), true, {{1, "aa"}}},
      {"only one pair removed", completeDoc(part("1", "\"\"aa\"\"")), true, {{1, "\"aa\""}}},
      {"lone quote kept", completeDoc(part("1", "\"")), true, {{1, "\""}}},
      {"two quotes give empty", completeDoc(part("1", "\"\"")), true, {{1, ""}}},
      {"leading quote only", completeDoc(part("1", "\"aa")), true, {{1, "\"aa"}}},
      {"white space around the number", completeDoc(part(" \n3\t", "a")), true, {{3, "a"}}},
      {"empty number is 0", completeDoc(part("", "a")), true, {{0, "a"}}},
      {"sign", completeDoc(part("+2", "a") + part("-1", "b")), true, {{2, "a"}, {-1, "b"}}},
      {"huge number clamped", completeDoc(part("99999999999", "a")), true, {{INT_MAX, "a"}}},
      {"no PartNumber", completeDoc("<Part><ETag>a</ETag></Part>"), true, {{0, "a"}}},
      {"no ETag", completeDoc("<Part><PartNumber>1</PartNumber></Part>"), true, {{1, ""}}},
      {"any namespace",
       "<m:CompleteMultipartUpload "
       "xmlns:m=\"urn:x\"><m:Part><m:PartNumber>1</m:PartNumber><m:ETag>a</m:ETag>"
       "</m:Part></m:CompleteMultipartUpload>",
       true,
       {{1, "a"}}},
      {"other elements ignored",
       completeDoc("<Foo/><Part><Size>3</Size><PartNumber>1</PartNumber>"
                   "<ETag>a</ETag><ChecksumCRC32>x</ChecksumCRC32></Part>"),
       true,
       {{1, "a"}}},
      {"no Part", completeDoc(""), true, {}},
      {"number not an integer", completeDoc(part("x", "a")), false, {}},
      {"number a fraction", completeDoc(part("1.5", "a")), false, {}},
      {"number only white space", completeDoc(part(" ", "a")), false, {}},
      {"number beyond 64 bits", completeDoc(part("99999999999999999999", "a")), false, {}},
      {"other root", "<CompleteUpload>" + part("1", "a") + "</CompleteUpload>", false, {}},
      {"root in lower case",
       "<completemultipartupload>" + part("1", "a") + "</completemultipartupload>",
       false,
       {}},
      {"cut off", "<CompleteMultipartUpload>" + part("1", "a"), false, {}},
      {"empty body", "", false, {}},
      {"not XML", "{\"Parts\":[]}", false, {}},
      {"undefined entity in an ETag", completeDoc(part("1", "&etag;")), false, {}},
      {"control character in a number", completeDoc(part("1\x01", "a")), false, {}},
      {"reference to NUL in an ETag", completeDoc(part("1", "a&#0;")), false, {}},
  };
  for (const auto& c : cases) {
    auto got = parseCompleteMultipartUpload(c.doc);
    // One bad part fails the whole document, so a caller can never complete an upload with a
    // shortened list.
    ASSERT_EQ(got.has_value(), c.ok) << c.name;
    if (!got) continue;
    P parts;
    // Turns the parsed parts into plain pairs that can be compared with the expected list.
    // Position matters in that comparison, so a parser that sorted by number would fail the first
    // row, which lists part 2 before part 1.
    for (const auto& p : *got) parts.emplace_back(p.PartNumber, p.ETag);
    EXPECT_EQ(parts, c.parts) << c.name;
  }
}

}  // namespace
}  // namespace quarlo::s3api
