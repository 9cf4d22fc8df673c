// Identity: the record of a verified request. The zero Identity (all fields empty)
// stands for an unsigned request. A plain value; copies may be read from any thread.
#pragma once

#include <string>
#include <vector>

namespace quarlo::auth {

struct Identity {
  std::string AccessKeyID;   // first part of the credential
  std::string SessionToken;  // "X-Amz-S3session-Token" (header, or query when presigned)
  std::vector<std::string> SignedHeaders;  // names as the client wrote them
  std::string ContentSHA256;  // "X-Amz-Content-Sha256" as sent; always empty when presigned
  std::string Signature;      // the verified signature, 64 lower-case hex characters
  std::string AmzDate;        // the request date string exactly as sent
  std::string Date;           // scope date (second part of the credential)
  std::string Region;         // third part of the credential
  std::string Service;        // fourth part of the credential
};

}  // namespace quarlo::auth
