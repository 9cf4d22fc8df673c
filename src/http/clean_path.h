// Canonical request paths: the form the router matches and redirects to.
// Thread-safe (pure function).
#pragma once

#include <string>
#include <string_view>

namespace quarlo::http {

// Collapses repeated slashes, resolves "." and ".." segments (never above the
// root), keeps a trailing slash, and turns "" into "/". Works on the path as sent:
// escaped dots ("%2E") are ordinary characters.
std::string cleanPath(std::string_view p);
// cleanPath(p) == p, without building the cleaned path.
bool isCleanPath(std::string_view p);

}  // namespace quarlo::http
