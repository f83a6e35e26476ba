#pragma once

// Names the data load uses outside the engine.

#include <string_view>

namespace scanserver {

// Posted to every process when data files failed to load: {"idelist": the
// failed files joined by ", ", "version": the product version}.
inline constexpr std::string_view kCorruptedIDEEvent = "QAVCorruptedIDEEvent";
// The installation's product information ("ProductVersion").
inline constexpr std::string_view kProductInfoPath = "/Library/Quarix Anti-Virus/product-info.plist";

}  // namespace scanserver
