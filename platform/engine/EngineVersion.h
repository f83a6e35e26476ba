#pragma once

// This engine's version, as GetVirusEngineVersion reports it and as the
// threat data's "products" ranges are matched against.
#include <cstdint>

namespace qavi {

inline constexpr uint16_t kEngineMajor = 1;
inline constexpr uint16_t kEngineMinor = 0;
inline constexpr uint16_t kEngineRevision = 3;
inline constexpr uint16_t kEngineBuild = 33;

inline constexpr uint32_t kEngineVersionWord = uint32_t(kEngineMajor) << 16 | kEngineMinor;
inline constexpr uint32_t kEngineExtendedVersionWord = uint32_t(kEngineRevision) << 16 | kEngineBuild;

}  // namespace qavi
