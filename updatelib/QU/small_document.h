#pragma once

#include <optional>
#include <string>

#include "updatelib/bramble/retailer/package_source.h"

namespace QU {

// Customer files read from a warehouse are small; anything longer than this
// is not one.
inline constexpr std::size_t kMaxCustomerFileBytes = 1024 * 1024;

// The whole file when the source gives a stream for it and it holds at most
// kMaxCustomerFileBytes; nothing otherwise. The source's failures pass on.
std::optional<std::string> readSmallDocument(const bramble::package_source& source, const std::wstring& name);

}  // namespace QU
