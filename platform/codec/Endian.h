#pragma once

// Unsigned integers of a fixed width (1 to 8 bytes) in a byte order: the one
// place for the wire and file formats that store them big- or little-endian.
// The widths 1, 2, 4 and 8 take one load or store each (decoders read every
// offset and reference through here); the others go byte by byte. Only the
// `width` bytes at `at` are touched.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace platform {

namespace endian_detail {

template <class T>
inline T loadRaw(const std::uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

template <class T>
inline void storeRaw(std::uint8_t* at, T value) {
  std::memcpy(at, &value, sizeof value);
}

template <class T>
inline T byteSwap(T value) {
  if constexpr (sizeof(T) == 1) {
    return value;
  } else if constexpr (sizeof(T) == 2) {
    return __builtin_bswap16(value);
  } else if constexpr (sizeof(T) == 4) {
    return __builtin_bswap32(value);
  } else {
    return __builtin_bswap64(value);
  }
}

// From the machine's order to the named one and back (the same swap).
template <class T>
inline T bigEndian(T value) {
  if constexpr (std::endian::native == std::endian::big) return value;
  return byteSwap(value);
}

template <class T>
inline T littleEndian(T value) {
  if constexpr (std::endian::native == std::endian::little) return value;
  return byteSwap(value);
}

}  // namespace endian_detail

inline std::uint64_t loadBigEndian(const std::uint8_t* at, std::size_t width) {
  using namespace endian_detail;
  switch (width) {
    case 1:
      return at[0];
    case 2:
      return bigEndian(loadRaw<std::uint16_t>(at));
    case 4:
      return bigEndian(loadRaw<std::uint32_t>(at));
    case 8:
      return bigEndian(loadRaw<std::uint64_t>(at));
    default: {
      std::uint64_t value = 0;
      for (std::size_t i = 0; i < width; ++i) value = (value << 8) | at[i];
      return value;
    }
  }
}

inline void storeBigEndian(std::uint8_t* at, std::uint64_t value, std::size_t width) {
  using namespace endian_detail;
  switch (width) {
    case 1:
      at[0] = static_cast<std::uint8_t>(value);
      return;
    case 2:
      storeRaw(at, bigEndian(static_cast<std::uint16_t>(value)));
      return;
    case 4:
      storeRaw(at, bigEndian(static_cast<std::uint32_t>(value)));
      return;
    case 8:
      storeRaw(at, bigEndian(value));
      return;
    default:
      for (std::size_t i = width; i-- > 0;) *at++ = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

inline void appendBigEndian(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t width) {
  for (std::size_t i = width; i-- > 0;) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline std::uint64_t loadLittleEndian(const std::uint8_t* at, std::size_t width) {
  using namespace endian_detail;
  switch (width) {
    case 1:
      return at[0];
    case 2:
      return littleEndian(loadRaw<std::uint16_t>(at));
    case 4:
      return littleEndian(loadRaw<std::uint32_t>(at));
    case 8:
      return littleEndian(loadRaw<std::uint64_t>(at));
    default: {
      std::uint64_t value = 0;
      for (std::size_t i = 0; i < width; ++i) value |= std::uint64_t{at[i]} << (8 * i);
      return value;
    }
  }
}

inline void storeLittleEndian(std::uint8_t* at, std::uint64_t value, std::size_t width) {
  using namespace endian_detail;
  switch (width) {
    case 1:
      at[0] = static_cast<std::uint8_t>(value);
      return;
    case 2:
      storeRaw(at, littleEndian(static_cast<std::uint16_t>(value)));
      return;
    case 4:
      storeRaw(at, littleEndian(static_cast<std::uint32_t>(value)));
      return;
    case 8:
      storeRaw(at, littleEndian(value));
      return;
    default:
      for (std::size_t i = 0; i < width; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

}  // namespace platform
