// Browser form uploads: the streaming multipart/form-data reader and the policy's
// conditions.
#include <gtest/gtest.h>

#include <algorithm>

#include "s3api/form_data.h"
#include "s3api/post_policy.h"
#include "util/base64.h"

namespace quarlo::s3api {
namespace {

// Hands out the body `step` bytes at a time, so that boundaries fall across reads.
class stepReader : public util::Reader {
 public:
  // The reader keeps its own copy of the data, so a test may pass a temporary string.
  stepReader(std::string data, size_t step) : data_(std::move(data)), step_(step) {}
  util::Result<size_t> read(std::span<char> buf) override {
    // The smallest of the step, the buffer and what is left decides the read, and pos_ cannot pass
    // the end, so the subtraction does not wrap. At the end n is 0, which readAll takes as the end
    // of the input.
    const size_t n = std::min({step_, buf.size(), data_.size() - pos_});
    std::copy_n(data_.data() + pos_, n, buf.data());
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  size_t step_, pos_ = 0;
};

// Drains `r` through a buffer of `chunk` bytes and returns what arrived before the end or the
// error. `st` is written on failure alone, so the caller must pass a fresh one. `chunk` must not
// be 0, because an empty buffer would look like the end of the input.
std::string readAll(util::Reader& r, size_t chunk, util::Status& st) {
  std::string out, buf(chunk, '\0');
  for (;;) {
    auto n = r.read(buf);
    if (!n) {
      st = util::Fail(n.error());
      return out;
    }
    if (*n == 0) return out;
    out.append(buf, 0, *n);
  }
}

TEST(FormBoundary, Table) {
  EXPECT_EQ(formBoundary("multipart/form-data; boundary=abc"), "abc");
  // The media type matches in any letter case, and a quoted value loses its quotes but keeps the
  // space inside.
  EXPECT_EQ(formBoundary("Multipart/Form-Data;boundary=\"a b\""), "a b");
  EXPECT_FALSE(formBoundary("application/x-www-form-urlencoded"));
  EXPECT_FALSE(formBoundary("multipart/form-data"));
  // 71 characters is one more than the longest boundary MIME allows.
  EXPECT_FALSE(formBoundary("multipart/form-data; boundary=" + std::string(71, 'x')));
}

TEST(FormData, FieldsThenTheFileAcrossEveryReadSize) {
  // File bytes that look like the start of a boundary must come through unchanged.
  const std::string file = "line\r\n--XY not it\r\n--X\r\n" + std::string(3000, 'z') + "\r\n-";
  // The body packs several edge cases together: text before the first boundary, spaces after a
  // boundary, an escaped quote in the file name and a field behind the file. The file itself ends
  // in "\r\n-", so the real delimiter comes right after a false start of one.
  const std::string body = "preamble\r\n--XYZ\r\nContent-Disposition: form-data; name=\"key\"\r\n\r\n"
                           "up/${filename}\r\n--XYZ\r\nContent-Disposition: form-data; name=\"Policy\"\r\n\r\n"
                           "p\r\n--XYZ  \r\nContent-Disposition: form-data; name=\"file\"; filename=\"a\\\"b.txt\"\r\n"
                           "Content-Type: text/plain\r\n\r\n" +
                           file + "\r\n--XYZ\r\nContent-Disposition: form-data; name=\"after\"\r\n\r\nx\r\n--XYZ--\r\n";
  // A step of 1 splits each delimiter at every byte, while 100000 exceeds the body and leaves the
  // reader's own buffer as the limit.
  for (size_t step : {1, 2, 7, 64, 100000}) {
    // The caller's buffer varies separately from the input step, since file bytes may also have to
    // be held back between two reads of the form.
    for (size_t chunk : {1, 5, 4096}) {
      stepReader in(body, step);
      FormData form(in, "XYZ");
      // This comes first: it consumes the fields and stops where the file's content starts, after
      // which the form itself reads as that content.
      auto head = form.readHead();
      ASSERT_TRUE(head) << step << ": " << head.error().message();
      // The field "after" stands behind the file, so the head does not list it.
      ASSERT_EQ(head->fields.size(), 2u);
      EXPECT_EQ(head->fields[0], (std::pair<std::string, std::string>{"key", "up/${filename}"}));
      EXPECT_EQ(head->fields[1].first, "Policy");
      EXPECT_TRUE(head->hasFile);
      EXPECT_EQ(head->fileName, "a\"b.txt");
      EXPECT_EQ(head->fileType, "text/plain");
      util::Status st;
      EXPECT_EQ(readAll(form, chunk, st), file) << step << "/" << chunk;
      // Reaching the end of the file is not an error, even though another part follows.
      EXPECT_TRUE(st) << step;
    }
  }
}

TEST(FormData, Failures) {
  const std::string part = "--B\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\n";
  struct Case {
    std::string name, body;
    // Tells where the error must surface: in readHead, or later while the file's content is read.
    bool headFails;
    const util::Error* want;
  } cases[] = {
      {"no boundary at all", "just text", true, &ErrFormMalformed},
      {"a part without a name", "--B\r\nContent-Type: x\r\n\r\nv\r\n--B--", true, &ErrFormMalformed},
      // Found by fuzzing: the header block was measured from before its own start.
      {"a part without headers", "--B\r\n\r\nv\r\n--B--", true, &ErrFormMalformed},
      {"not form-data", "--B\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\nv\r\n--B--", true,
       &ErrFormMalformed},
      {"a field that never ends", "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nvvv", true,
       &ErrFormMalformed},
      {"fields too large",
       "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n" + std::string(70000, 'v') + "\r\n--B--",
       true, &ErrFormTooLarge},
      {"a file cut off before its boundary", part + "data without an end", false, &ErrFormMalformed},
  };
  for (const auto& c : cases) {
    // With 1000 bytes a read, the 70000-byte field spans at least 70 reads, so its limit has to
    // hold across reads and not just within one.
    stepReader in(c.body, 1000);
    FormData form(in, "B");
    auto head = form.readHead();
    if (c.headFails) {
      ASSERT_FALSE(head) << c.name;
      EXPECT_TRUE(head.error().Is(*c.want)) << c.name << ": " << head.error().message();
      // Without a head there is no file content to go on with.
      continue;
    }
    ASSERT_TRUE(head) << c.name;
    util::Status st;
    // The returned bytes are dropped on purpose: part of the file may be delivered before the
    // missing boundary is noticed, and the status is what tells the caller.
    readAll(form, 100, st);
    ASSERT_FALSE(st) << c.name;
    EXPECT_TRUE(st.error().Is(*c.want)) << c.name;
  }
  // A form without a file ends the head cleanly.
  stepReader in("--B\r\nContent-Disposition: form-data; name=\"key\"\r\n\r\nk\r\n--B--\r\n", 3);
  FormData form(in, "B");
  auto head = form.readHead();
  ASSERT_TRUE(head);
  EXPECT_FALSE(head->hasFile);
}

// Lets the cases below be written as plain JSON, which a form carries in base64. The "not base64!"
// case goes without it to fail one stage earlier.
std::string policyOf(const std::string& json) { return util::base64Encode(json); }

TEST(PostPolicy, ParseFailures) {
  struct Case {
    std::string policy, message;
  } cases[] = {
      {"not base64!", "Invalid Policy: Invalid Base64 Encoding."},
      {policyOf("{"), "Invalid Policy: Invalid JSON."},
      {policyOf(R"({"conditions":[]})"), "Invalid Policy: Policy missing expiration."},
      {policyOf(R"({"expiration":"tomorrow","conditions":[]})"),
       "Invalid Policy: Invalid 'expiration' value: \"tomorrow\""},
      {policyOf(R"({"expiration":"2030-01-01T00:00:00.000Z"})"),
       "Invalid Policy: Policy missing conditions."},
      {policyOf(R"({"expiration":"2030-01-01T00:00:00Z","conditions":[["matches","$key","x"]]})"),
       "Invalid Policy: Invalid Condition: [\"matches\",\"$key\",\"x\"]"},
      {policyOf(R"({"expiration":"2030-01-01T00:00:00Z","conditions":[["content-length-range",-1,5]]})"),
       "Invalid Policy: Invalid Condition: [\"content-length-range\",-1,5]"},
  };
  for (const auto& c : cases) {
    auto p = parsePostPolicy(c.policy);
    ASSERT_FALSE(p) << c.policy;
    EXPECT_EQ(p.error().Code.name(), "InvalidPolicyDocument");
    // The full text is compared, so a refused condition must be echoed as compact JSON, without
    // spaces after the commas.
    EXPECT_EQ(p.error().Message, c.message);
  }
}

TEST(PostPolicy, Conditions) {
  auto p = parsePostPolicy(policyOf(R"({"expiration":"2030-01-01T00:00:00.000Z","conditions":[
      {"bucket":"data"}, ["starts-with","$key","uploads/"], ["eq","$Content-Type","image/png"],
      ["starts-with","$x-amz-meta-tag",""], ["content-length-range",1,"1000"],
      ["content-length-range",10,2000], {"x-amz-algorithm":"AWS4-HMAC-SHA256"}]})"));
  ASSERT_TRUE(p) << p.error().Message;
  // Two length ranges narrow each other: 1 to 1000 and 10 to 2000 leave max(1, 10) = 10 to
  // min(1000, 2000) = 1000. The bound given as the string "1000" counts as a number.
  EXPECT_EQ(allowedLength(*p), (std::pair<std::int64_t, std::int64_t>{10, 1000}));
  // Field names are in lower case here, yet the condition on $Content-Type finds its field. The
  // last three entries have no condition and must not be reported as extra. x-amz-meta-tag is
  // absent, which its empty prefix accepts.
  const formValues ok = {{"bucket", "data"},        {"key", "uploads/a.png"},
                         {"content-type", "image/png"}, {"x-amz-algorithm", "AWS4-HMAC-SHA256"},
                         {"policy", "p"},            {"x-amz-signature", "s"},
                         {"x-ignore-me", "1"}};
  const auto before = *util::parseRFC3339("2029-12-31T23:59:59Z");
  struct Case {
    std::string name;
    std::function<void(formValues&)> edit;
    // The instant to check at. The expiry itself still passes, and one millisecond later is
    // refused.
    util::Timestamp now;
    std::string message;  // empty: passes
  } cases[] = {
      {"all hold", [](formValues&) {}, before, ""},
      {"an optional field by prefix", [](formValues& v) { v["x-amz-meta-tag"] = "any"; }, before, ""},
      {"at the expiry instant", [](formValues&) {}, *util::parseRFC3339("2030-01-01T00:00:00Z"), ""},
      {"after it", [](formValues&) {}, *util::parseRFC3339("2030-01-01T00:00:00.001Z"),
       "Invalid according to Policy: Policy expired."},
      {"another bucket", [](formValues& v) { v["bucket"] = "other"; }, before,
       "Invalid according to Policy: Policy Condition failed: [\"eq\", \"$bucket\", \"data\"]"},
      {"key outside the prefix", [](formValues& v) { v["key"] = "x/uploads/a"; }, before,
       "Invalid according to Policy: Policy Condition failed: [\"starts-with\", \"$key\", \"uploads/\"]"},
      {"type missing", [](formValues& v) { v.erase("content-type"); }, before,
       "Invalid according to Policy: Policy Condition failed: [\"eq\", \"$Content-Type\", \"image/png\"]"},
      {"fields no condition names",
       [](formValues& v) {
         // Both fields are extra, and one message must name them together.
         v["acl"] = "public-read";
         v["success_action_status"] = "201";
       },
       before, "Invalid according to Policy: Extra input fields: acl, success_action_status"},
  };
  for (const auto& c : cases) {
    // Each case edits its own copy, so changes do not carry over to the next.
    formValues v = ok;
    c.edit(v);
    // The result reads the other way round from parsePostPolicy: a value is the refusal, and an
    // empty one means that the form passes.
    auto refused = checkPostPolicy(*p, v, c.now);
    if (c.message.empty()) {
      // The streamed text is evaluated only when the expectation fails, which is when `refused`
      // holds a value to read.
      EXPECT_FALSE(refused) << c.name << ": " << refused->Message;
    } else {
      ASSERT_TRUE(refused) << c.name;
      EXPECT_EQ(refused->Code.name(), "AccessDenied") << c.name;
      EXPECT_EQ(refused->Message, c.message) << c.name;
    }
  }
}

}  // namespace
}  // namespace quarlo::s3api
