#pragma once

#include <string>
#include <string_view>

#include "updatelib/bramble/retailer/contents_entry.h"

namespace QU {

class PHandle;

// Whether the pattern matches the whole path: '*' stands for any run of
// characters, everything else for itself. Each literal piece is taken at its
// first occurrence and never moved later, so "*.dat" does not match a path
// holding ".dat" twice (the product's filters have always matched so).
bool matchesPattern(std::string_view pattern, std::string_view path);

// Whether the product's filters let the file through: its target path, below
// the home folder unless that is empty or ".", the prefix taken off the
// front; the first filter whose pattern matches decides, none lets it pass.
bool filterContentEntry(const PHandle& product, const bramble::contents_entry& entry, const std::wstring& prefix,
                        const std::wstring& homeFolder);

}  // namespace QU
