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

// From the machine's order to big-endian (`Big`) or little-endian and back
// (the same swap).
template <bool Big, class T>
inline T ordered(T value) {
  constexpr bool nativeBig = std::endian::native == std::endian::big;
  if constexpr (Big == nativeBig) return value;
  return byteSwap(value);
}

template <bool Big>
inline std::uint64_t load(const std::uint8_t* at, std::size_t width) {
  switch (width) {
    case 1:
      return at[0];
    case 2:
      return ordered<Big>(loadRaw<std::uint16_t>(at));
    case 4:
      return ordered<Big>(loadRaw<std::uint32_t>(at));
    case 8:
      return ordered<Big>(loadRaw<std::uint64_t>(at));
    default: {
      std::uint64_t value = 0;
      for (std::size_t i = 0; i < width; ++i) {
        const std::uint64_t byte = at[i];
        value = Big ? (value << 8) | byte : value | byte << (8 * i);
      }
      return value;
    }
  }
}

template <bool Big>
inline void store(std::uint8_t* at, std::uint64_t value, std::size_t width) {
  switch (width) {
    case 1:
      at[0] = static_cast<std::uint8_t>(value);
      return;
    case 2:
      storeRaw(at, ordered<Big>(static_cast<std::uint16_t>(value)));
      return;
    case 4:
      storeRaw(at, ordered<Big>(static_cast<std::uint32_t>(value)));
      return;
    case 8:
      storeRaw(at, ordered<Big>(value));
      return;
    default:
      for (std::size_t i = 0; i < width; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * (Big ? width - 1 - i : i)));
  }
}

}  // namespace endian_detail

inline std::uint64_t loadBigEndian(const std::uint8_t* at, std::size_t width) {
  return endian_detail::load<true>(at, width);
}

inline void storeBigEndian(std::uint8_t* at, std::uint64_t value, std::size_t width) {
  endian_detail::store<true>(at, value, width);
}

inline void appendBigEndian(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t width) {
  for (std::size_t i = width; i-- > 0;) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline std::uint64_t loadLittleEndian(const std::uint8_t* at, std::size_t width) {
  return endian_detail::load<false>(at, width);
}

inline void storeLittleEndian(std::uint8_t* at, std::uint64_t value, std::size_t width) {
  endian_detail::store<false>(at, value, width);
}

}  // namespace platform
