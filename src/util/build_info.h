// What this executable is: the release version and the source commit it was built from,
// both fixed when it was built.
//
// Thread-safe: constant data.
#pragma once

#include <string_view>

namespace quarlo::util {

// The release version, "MAJOR.MINOR.PATCH" (the project version in CMakeLists.txt).
std::string_view buildVersion();

// The abbreviated hash of the commit the sources were checked out at, with "-dirty"
// appended when they had uncommitted changes; "unknown" when they were not in a git
// checkout (a source tarball, say).
std::string_view buildCommit();

}  // namespace quarlo::util
