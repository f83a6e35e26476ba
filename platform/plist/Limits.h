#pragma once

#include <cstddef>

namespace platform::plist {

// Deeper nesting than this is refused in both directions and both formats.
inline constexpr std::size_t kMaxDepth = 512;

}  // namespace platform::plist
