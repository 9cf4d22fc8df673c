// Reason phrases of HTTP status codes ("Not Found" for 404); "" for unknown codes.
// Thread-safe.
#pragma once

#include <string_view>

namespace quarlo::http {

std::string_view statusText(int code);

}  // namespace quarlo::http
