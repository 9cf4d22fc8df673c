// Router and path cleaning, driven through ResponseRecorder (no sockets).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/clean_path.h"
#include "http/recorder.h"
#include "http/router.h"

namespace quarlo::http {
namespace {

// Checks path cleaning on plain strings, then routing by passing hand-built requests to a Router
// and reading status, headers and body back from a recorder. The fixture registers its routes
// before each test, and its handlers echo their name and path values, so one body comparison shows
// both which route ran and what it received. The last two tests build routers of their own, for
// precedence between patterns and for patterns that registration must refuse.
TEST(CleanPath, Table) {
  // Dot segments are resolved, and ".." at the root is dropped. A trailing slash survives, but a
  // trailing "." leaves none. Escapes are not decoded, so %2E%2E is an ordinary segment.
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "/"},          {"/", "/"},           {"//", "/"},
      {"/a", "/a"},       {"/a/", "/a/"},       {"//a//b", "/a/b"},
      {"/a/./b", "/a/b"}, {"/a/../b", "/b"},    {"/../a", "/a"},
      {"/a/b/..", "/a"},  {"/a/.", "/a"},       {"/a/b//", "/a/b/"},
      {"/a/%2E%2E/b", "/a/%2E%2E/b"},           {"a/b", "/a/b"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.want) << c.in;
}

// isCleanPath agrees with cleanPath on every path of up to 7 characters from '/', '.'
// and 'a'.
TEST(CleanPath, IsCleanPathAgrees) {
  std::vector<std::string> paths{""};
  // The list grows while it is walked, so the loop uses an index and rereads size(); push_back may
  // reallocate and would invalidate iterators. It ends with 1 + 3 + 9 + ... + 2187 = 3280 paths.
  for (size_t n = 0; n < paths.size(); ++n) {
    // Paths of full length are not extended, which is what ends the loop.
    if (paths[n].size() == 7) continue;
    for (char c : {'/', '.', 'a'}) paths.push_back(paths[n] + c);
  }
  // The empty path is included: cleanPath turns it into "/", so isCleanPath must say false for it.
  for (const auto& p : paths) EXPECT_EQ(isCleanPath(p), cleanPath(p) == p) << p;
}

// The route table the S3 front end registers, each handler answering with its name
// and the wildcard values it was given.
class S3ShapedRouter : public ::testing::Test {
 protected:
  void SetUp() override {
    auto add = [&](const char* method, const char* pattern, std::string name) {
      // The assertion returns from this lambda only, so later routes are still added after a
      // failure. The name is captured by value because the handler outlives this call.
      ASSERT_TRUE(router.handleFunc(method, pattern, [name](ResponseWriter& w, Request& r) {
        (void)w.write(name + " bucket=" + std::string(r.pathValue("bucket")) +
                      " key=" + std::string(r.pathValue("key")));
      }));
    };
    add("GET", "/", "listBuckets");
    add("HEAD", "/{bucket}", "headBucket");
    add("GET", "/{bucket}", "bucketGet");
    add("POST", "/{bucket}", "bucketPost");
    add("PUT", "/{bucket}", "denied");
    add("DELETE", "/{bucket}", "denied");
    // These exact patterns take "/photos/" ahead of the key patterns below, so a bucket with a
    // trailing slash is not handled as an object.
    for (const char* method : {"HEAD", "GET", "POST", "PUT", "DELETE"}) {
      add(method, "/{bucket}/", "slash" + std::string(method));
    }
    // The last wildcard takes the whole rest of the path, slashes included, as in key=a/b.jpg.
    add("GET", "/{bucket}/{key...}", "objectGet");
    add("HEAD", "/{bucket}/{key...}", "headObject");
    add("PUT", "/{bucket}/{key...}", "objectPut");
    add("POST", "/{bucket}/{key...}", "objectPost");
    add("DELETE", "/{bucket}/{key...}", "objectDelete");
  }

  ResponseRecorder serve(const std::string& method, const std::string& target) {
    Request r;
    r.method = method;
    r.target = target;
    // The asterisk target has no path, so rawPath and rawQuery stay empty.
    if (target != "*") {
      size_t q = target.find('?');
      r.rawPath = target.substr(0, q);
      // Without the check, npos + 1 would wrap to 0 and copy the whole target into the query. For
      // "/photos?delete" q is 7, giving the path "/photos" and the query "delete".
      if (q != std::string::npos) r.rawQuery = target.substr(q + 1);
    }
    ResponseRecorder w;
    router.serveHTTP(w, r);
    return w;
  }

  Router router;
};

// Escapes are decoded only after the path is split: %2F ends up as a slash inside the key and does
// not start a new segment. A plus sign stays a plus sign.
TEST_F(S3ShapedRouter, Dispatch) {
  struct Case {
    const char* method;
    const char* target;
    const char* body;
  } cases[] = {
      {"GET", "/", "listBuckets bucket= key="},
      {"HEAD", "/", "listBuckets bucket= key="},  // HEAD falls back to GET
      {"GET", "/photos", "bucketGet bucket=photos key="},
      {"HEAD", "/photos", "headBucket bucket=photos key="},
      {"POST", "/photos?delete", "bucketPost bucket=photos key="},
      {"PUT", "/photos", "denied bucket=photos key="},
      {"GET", "/photos/", "slashGET bucket=photos key="},  // the bucket, not an empty key
      {"HEAD", "/photos/", "slashHEAD bucket=photos key="},
      {"POST", "/photos/?delete", "slashPOST bucket=photos key="},
      {"DELETE", "/photos/", "slashDELETE bucket=photos key="},
      {"PUT", "/photos/dir/", "objectPut bucket=photos key=dir/"},
      {"GET", "/photos/a/b.jpg", "objectGet bucket=photos key=a/b.jpg"},
      {"GET", "/photos/dir/", "objectGet bucket=photos key=dir/"},
      {"HEAD", "/photos/k?acl", "headObject bucket=photos key=k"},
      {"DELETE", "/photos/k", "objectDelete bucket=photos key=k"},
      {"GET", "/my%20photos/a%2Fb%20c+d%25", "objectGet bucket=my photos key=a/b c+d%"},
      {"PUT", "/b/%E2%82%AC", "objectPut bucket=b key=\xE2\x82\xAC"},
  };
  for (const auto& c : cases) {
    auto w = serve(c.method, c.target);
    EXPECT_EQ(w.code(), 200) << c.method << " " << c.target;
    EXPECT_EQ(w.body(), c.body) << c.method << " " << c.target;
  }
}

// The query must reach Location unchanged, since a redirected part upload would otherwise lose its
// partNumber and uploadId.
TEST_F(S3ShapedRouter, RedirectsUncleanPaths) {
  struct Case {
    const char* method;
    const char* target;
    const char* location;
  } cases[] = {
      {"GET", "//b/k", "/b/k"},
      {"GET", "/b/./k", "/b/k"},
      {"PUT", "/b/x/../k?partNumber=1&uploadId=u", "/b/k?partNumber=1&uploadId=u"},
      {"GET", "/b//k/", "/b/k/"},
      {"HEAD", "/b/../..", "/"},
  };
  for (const auto& c : cases) {
    auto w = serve(c.method, c.target);
    EXPECT_EQ(w.code(), 301) << c.target;
    EXPECT_EQ(w.sentHeader().get("Location"), c.location) << c.target;
  }
  // GET gets a short link body; other methods none.
  EXPECT_EQ(serve("GET", "//b/k").body(), "<a href=\"/b/k\">Moved Permanently</a>.\n\n");
  EXPECT_EQ(serve("PUT", "//b/k").body(), "");
}

// Allow lists the methods of every route matching the path, in alphabetical order. HEAD appears
// for "/" although only GET is registered there, because GET also answers HEAD.
TEST_F(S3ShapedRouter, MethodNotAllowed) {
  struct Case {
    const char* method;
    const char* target;
    const char* allow;
  } cases[] = {
      {"PUT", "/", "GET, HEAD"},
      {"DELETE", "/", "GET, HEAD"},
      {"PATCH", "/b", "DELETE, GET, HEAD, POST, PUT"},
      {"PATCH", "/b/k", "DELETE, GET, HEAD, POST, PUT"},
      {"OPTIONS", "/b/", "DELETE, GET, HEAD, POST, PUT"},
  };
  for (const auto& c : cases) {
    auto w = serve(c.method, c.target);
    EXPECT_EQ(w.code(), 405) << c.method << " " << c.target;
    EXPECT_EQ(w.sentHeader().get("Allow"), c.allow) << c.method << " " << c.target;
    EXPECT_EQ(w.body(), "Method Not Allowed\n");
    EXPECT_EQ(w.sentHeader().get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(w.sentHeader().get("X-Content-Type-Options"), "nosniff");
  }
}

// Must not be treated as an empty path, which would clean to "/" and give a 405 for OPTIONS.
TEST_F(S3ShapedRouter, AsteriskTargetIsBadRequest) {
  auto w = serve("OPTIONS", "*");
  EXPECT_EQ(w.code(), 400);
  EXPECT_EQ(w.body(), "");
  EXPECT_EQ(w.sentHeader().get("Connection"), "close");
}

TEST(Router, NotFoundAndMostSpecificWins) {
  Router router;
  auto reply = [](std::string text) {
    return [text](ResponseWriter& w, Request&) { (void)w.write(text); };
  };
  ASSERT_TRUE(router.handleFunc("", "/metrics", reply("metrics")));
  // Also matches /x/y and is registered before the literal pattern, so the test shows that the
  // more specific pattern wins, not the earlier one.
  ASSERT_TRUE(router.handleFunc("GET", "/{a}/{rest...}", reply("wild")));
  ASSERT_TRUE(router.handleFunc("GET", "/x/{rest...}", reply("literal")));
  auto serve = [&](const char* method, const char* path) {
    Request r;
    r.method = method;
    r.target = r.rawPath = path;
    ResponseRecorder w;
    router.serveHTTP(w, r);
    return w;
  };
  EXPECT_EQ(serve("POST", "/metrics").body(), "metrics");  // any method
  EXPECT_EQ(serve("GET", "/x/y").body(), "literal");
  EXPECT_EQ(serve("GET", "/z/y").body(), "wild");
  // A single segment fits neither /metrics nor the two-part patterns. With no pattern for the path
  // under any method, the answer is 404 and not 405.
  auto nf = serve("GET", "/other");
  EXPECT_EQ(nf.code(), 404);
  EXPECT_EQ(nf.body(), "404 page not found\n");
  EXPECT_EQ(nf.sentHeader().get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(nf.sentHeader().get("X-Content-Type-Options"), "nosniff");
}

TEST(Router, RejectsMalformedPatterns) {
  Router router;
  auto h = std::make_shared<HandlerFunc>([](ResponseWriter&, Request&) {});
  // In order: empty, no leading slash, a wildcard that is only part of a segment, one without a
  // name, a rest wildcard that is not last, and a name used twice.
  for (const char* p : {"", "noslash", "/a{b}", "/{}", "/{rest...}/x", "/{a}/{a}"}) {
    EXPECT_FALSE(router.handle("GET", p, h)) << p;
  }
  // Has to succeed, so that the refusal below can only come from the repeated registration.
  ASSERT_TRUE(router.handle("GET", "/{a}", h));
  EXPECT_FALSE(router.handle("GET", "/{a}", h));  // duplicate
}

}  // namespace
}  // namespace quarlo::http
