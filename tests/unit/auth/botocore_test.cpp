// Requests signed by botocore, an independent signer (botocore_vectors.json, written
// by gen_botocore_vectors.py): each verifies, and each fails with one signed byte
// changed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "auth/testutil.h"
#include "auth/verify.h"
#include "util/text.h"

namespace quarlo::auth {
namespace {

using testing::at;
using testing::TestRequest;

struct Vector {
  std::string name, kind, keyID, secret, now;
  TestRequest request;
};

std::vector<Vector> loadVectors() {
  const char* root = std::getenv("QUARLO_SOURCE_DIR");
  const std::string path = std::string(root ? root : ".") + "/tests/unit/auth/botocore_vectors.json";
  std::ifstream in(path);
  if (!in) return {};
  std::vector<Vector> out;
  for (const auto& j : nlohmann::json::parse(in)) {
    Vector v{j["name"], j["kind"], j["access_key"], j["secret"], j["now"], {}};
    v.request.method = j["method"];
    v.request.path = j["path"];
    v.request.query = j["query"];
    v.request.host = j["host"];
    for (const auto& h : j["headers"]) v.request.headers.add(h[0], h[1]);
    out.push_back(std::move(v));
  }
  return out;
}

// Changes one letter or digit of `s` at or after `from` (the first one found).
bool changeOneByte(std::string& s, size_t from = 0) {
  for (size_t i = from; i < s.size(); ++i) {
    char& c = s[i];
    if (std::isalnum(static_cast<unsigned char>(c))) {
      c = c == 'z' ? 'y' : c == 'Z' ? 'Y' : c == '9' ? '8' : static_cast<char>(c + 1);
      return true;
    }
  }
  return false;
}

TEST(Botocore, SignedRequestsVerify) {
  const auto vectors = loadVectors();
  ASSERT_GE(vectors.size(), 20u) << "botocore_vectors.json not found; is QUARLO_SOURCE_DIR set?";
  for (const auto& v : vectors) {
    auto id = Verify(v.request.view(), testing::keys({{v.keyID, v.secret}}), at(v.now));
    ASSERT_TRUE(id) << v.name << ": " << id.error().message();
    EXPECT_EQ(id->AccessKeyID, v.keyID) << v.name;
    if (v.kind == "header") {
      EXPECT_EQ(id->ContentSHA256, v.request.headers.get("X-Amz-Content-Sha256")) << v.name;
      EXPECT_EQ(id->SessionToken, v.request.headers.get("X-Amz-S3session-Token")) << v.name;
    } else {
      EXPECT_EQ(id->ContentSHA256, "") << v.name;
      EXPECT_TRUE(v.request.query.ends_with("X-Amz-Signature=" + id->Signature)) << v.name;
    }
  }
}

TEST(Botocore, OneChangedByteFails) {
  const auto vectors = loadVectors();
  ASSERT_FALSE(vectors.empty());
  for (const auto& v : vectors) {
    std::vector<std::pair<std::string, TestRequest>> changed;
    auto add = [&](std::string what, auto change) {
      TestRequest t = v.request;
      if (change(t)) changed.emplace_back(std::move(what), std::move(t));
    };
    add("method", [](TestRequest& t) { t.method = t.method == "GET" ? "HEAD" : "POST"; return true; });
    add("path", [](TestRequest& t) { return changeOneByte(t.path, t.path.rfind('/')); });
    add("host", [](TestRequest& t) { return changeOneByte(t.host); });
    add("query", [](TestRequest& t) {
      return !t.query.empty() && changeOneByte(t.query, t.query.find('=') + 1);
    });
    add("signature", [&](TestRequest& t) {
      if (v.kind == "presigned") return changeOneByte(t.query, t.query.rfind('=') + 1);
      std::string a = t.headers.get("Authorization");
      changeOneByte(a, a.find("Signature=") + 10);
      t.headers.set("Authorization", a);
      return true;
    });
    // Every header the client signed, except the host (covered above).
    if (v.kind == "header") {
      for (const auto& [name, value] : v.request.headers.fields()) {
        if (name == "Authorization" || !v.request.headers.get("Authorization").contains(
                                           util::toLowerASCII(name))) {
          continue;
        }
        add("header " + name, [&](TestRequest& t) {
          std::string changedValue = value;
          if (!changeOneByte(changedValue)) return false;
          t.headers.set(name, changedValue);
          return true;
        });
      }
    }
    ASSERT_GE(changed.size(), 4u) << v.name;
    for (const auto& [what, t] : changed) {
      auto id = Verify(t.view(), testing::keys({{v.keyID, v.secret}}), at(v.now));
      EXPECT_FALSE(id) << v.name << ": changed " << what << " still verifies";
    }
  }
}

}  // namespace
}  // namespace quarlo::auth
