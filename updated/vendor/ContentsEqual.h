#pragma once

#include <string>

namespace refresh::vendor {

// Whether two paths hold the same tree: the same names, of the same types,
// links with the same targets (never followed), files with the same bytes.
// False when either cannot be read.
bool contentsEqualAtPath(const std::string& first, const std::string& second);

}  // namespace refresh::vendor
