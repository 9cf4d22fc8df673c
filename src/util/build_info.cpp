#include "util/build_info.h"

// Only this file sees the generated values, so a new commit recompiles one file.
#include "util/build_info_values.h"

namespace quarlo::util {

std::string_view buildVersion() { return QUARLO_BUILD_VERSION; }

std::string_view buildCommit() { return QUARLO_BUILD_COMMIT; }

}  // namespace quarlo::util
