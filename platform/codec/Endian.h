#pragma once

// Unsigned integers of a fixed width (1 to 8 bytes) in a byte order: the one
// place for the wire and file formats that store them big- or little-endian.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

inline std::uint64_t loadBigEndian(const std::uint8_t* at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value = (value << 8) | at[i];
  return value;
}

inline void storeBigEndian(std::uint8_t* at, std::uint64_t value, std::size_t width) {
  for (std::size_t i = width; i-- > 0;) *at++ = static_cast<std::uint8_t>(value >> (8 * i));
}

inline void appendBigEndian(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t width) {
  for (std::size_t i = width; i-- > 0;) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline std::uint64_t loadLittleEndian(const std::uint8_t* at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value |= std::uint64_t{at[i]} << (8 * i);
  return value;
}

inline void storeLittleEndian(std::uint8_t* at, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace platform
